#include "render/sun.hpp"

#include <algorithm>
#include <cmath>

#include "engine/transform.hpp"

namespace torvane::render {

using engine::Entity;
using engine::GlobalTransform;

namespace {

bool finite(const glm::dvec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The light's frame from its transform: z first (it sets the direction), then x made orthogonal to it.
std::optional<glm::dmat3> light_frame(const glm::dmat4& m) {
  const glm::dvec3 z_axis(m[2]), x_axis(m[0]);
  const double z_length = glm::length(z_axis);
  if (!(z_length > 0.0) || !std::isfinite(z_length)) return std::nullopt;
  const glm::dvec3 z = z_axis / z_length;
  glm::dvec3 x = x_axis - z * glm::dot(x_axis, z);
  if (!(glm::length(x) > 1e-9 * glm::length(x_axis)) || !finite(x)) {
    // A degenerate x axis: any axis across the light will do.
    x = glm::cross(std::abs(z.y) < 0.9 ? glm::dvec3(0, 1, 0) : glm::dvec3(1, 0, 0), z);
  }
  x = glm::normalize(x);
  return glm::dmat3(x, glm::cross(z, x), z);
}

}  // namespace

std::optional<FrameSun> find_sun(engine::World& world, uint32_t* count) {
  std::optional<FrameSun> found;
  uint32_t n = 0;
  world.query<SunLight, GlobalTransform>().each([&](Entity e, SunLight& light, GlobalTransform& transform) {
    ++n;
    const glm::dmat4 matrix(transform.matrix);
    const auto axes = light_frame(matrix);
    const glm::vec3 illuminance = light.color * light.illuminance;
    if (!axes || !std::isfinite(illuminance.r + illuminance.g + illuminance.b)) return;
    FrameSun sun;
    sun.entity = e;
    sun.world_from_light = matrix;
    sun.axes = *axes;
    sun.direction = -(*axes)[2];
    sun.illuminance = illuminance;
    sun.light = light;
    if (const auto* config = world.get<CascadeShadowConfig>(e)) sun.cascades = *config;
    if (const auto* texture = world.get<LightTexture>(e)) sun.texture = *texture;
    found = std::move(sun);
  });
  if (count) *count = n;
  if (n != 1) return std::nullopt;
  return found;
}

std::vector<CascadeRange> cascade_ranges(const CascadeShadowConfig& config, double camera_near, double camera_far) {
  const uint32_t n = std::min(config.num_cascades, kMaxCascades);
  const double lo = std::fmax(config.minimum_distance, camera_near);
  const double hi = std::fmin(config.maximum_distance, camera_far);
  const bool finite_config = std::isfinite(config.minimum_distance) && std::isfinite(config.maximum_distance) &&
                             std::isfinite(config.first_cascade_far_bound) && std::isfinite(config.overlap_proportion);
  if (n == 0 || !finite_config || !std::isfinite(lo) || !std::isfinite(hi) || !(lo >= 0.0) || !(hi > lo))
    return {};
  const double first = std::clamp(double(config.first_cascade_far_bound), lo, hi);
  const double overlap = std::clamp(double(config.overlap_proportion), 0.0, 1.0);
  if (!(first > 0.0)) return {};
  std::vector<CascadeRange> ranges(n);
  for (uint32_t i = 0; i < n; ++i) {
    ranges[i].far = (n == 1 || i + 1 == n) ? hi : first * std::pow(hi / first, double(i) / double(n - 1));
    ranges[i].near = i == 0 ? lo : std::fmax(lo, (1.0 - overlap) * ranges[i - 1].far);
  }
  return ranges;
}

CascadeFit fit_cascade(const glm::dmat4& world_from_view, double fov_y, double aspect, const CascadeRange& range,
                       const glm::dmat3& light_axes, uint32_t resolution) {
  // The smallest sphere around the slice has its centre on the view axis, at the depth where the near
  // and the far corners are equally far away, or at the far plane's centre when that lies beyond it.
  const double t = std::tan(0.5 * fov_y);
  const double k2 = t * t * (1.0 + aspect * aspect);  // (corner's distance from the axis / depth)²
  const double n = range.near, f = range.far;
  const double z = std::fmin(0.5 * (f + n) * (1.0 + k2), f);
  const glm::dmat3 linear(world_from_view);
  const double scale = std::sqrt(std::fmax(std::fmax(glm::dot(linear[0], linear[0]), glm::dot(linear[1], linear[1])),
                                           glm::dot(linear[2], linear[2])));
  const double radius = std::sqrt((f - z) * (f - z) + f * f * k2) * scale;
  const glm::dvec3 center = glm::dvec3(world_from_view * glm::dvec4(0.0, 0.0, -z, 1.0));

  // The map: a margin of one texel on each side leaves room for the snap.
  const double side = double(std::max<uint32_t>(resolution, 4));
  const double half = radius * side / (side - 2.0);
  const double texel = 2.0 * half / side;
  const glm::dmat3 light_from_world = glm::transpose(light_axes);
  const glm::dvec3 c = light_from_world * center;
  const double cx = std::floor(c.x / texel) * texel, cy = std::floor(c.y / texel) * texel;
  const double bottom = c.z - radius;  // the receivers' side away from the light

  glm::dmat4 clip_from_light(0.0);
  clip_from_light[0][0] = 1.0 / half;
  clip_from_light[1][1] = 1.0 / half;
  clip_from_light[2][2] = 1.0 / (2.0 * radius);
  clip_from_light[3] = glm::dvec4(-cx / half, -cy / half, -bottom / (2.0 * radius), 1.0);

  CascadeFit fit;
  fit.clip_from_world = clip_from_light * glm::dmat4(light_from_world);
  fit.texel_size = texel;
  fit.depth_per_metre = 1.0 / (2.0 * radius);
  return fit;
}

}  // namespace torvane::render
