#include "render/shadow_pass.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <glm/gtc/type_ptr.hpp>

#include "engine/transform.hpp"
#include "render/camera.hpp"
#include "render/log.hpp"
#include "render/scene.hpp"
#include "render/scene_gpu.hpp"
#include "render/scene_pass.hpp"

namespace torvane::render {

using engine::Entity;
using engine::GlobalTransform;
using engine::World;

namespace {

constexpr GLint kClipFromLocalLocation = 0;
constexpr GLint kMaskLocation = 4;
constexpr GLuint kBaseColorUnit = 0;

struct Caster {
  GLuint vertex_array = 0, texture = 0, sampler = 0;
  GLsizei count = 0;
  GLuint first = 0;
  bool indexed = false, masked = false;
  float alpha = 1.0f, cutoff = 0.5f;
  glm::dmat4 world_from_local{1.0};
  glm::dvec3 center{0.0};  // bounding sphere, render space
  double radius = 0.0;
};

// A surface in view that may look up the maps: its bounding sphere in render space and the view
// depths it spans.
struct Receiver {
  glm::dvec3 center{0.0};
  double radius = 0.0;
  double nearest = 0.0, farthest = 0.0;
};

// The drawn entities in the camera's view frustum (what the scene passes draw, every one of which may
// read the maps).
std::vector<Receiver> receivers_in_view(World& world, const glm::dmat4& view, const FrustumPlanes& planes) {
  std::vector<Receiver> receivers;
  world.query<Mesh3d, GlobalTransform>().each([&](Entity e, Mesh3d& mesh3d, GlobalTransform& transform) {
    if (const auto* visibility = world.get<engine::InheritedVisibility>(e); visibility && !visibility->visible) return;
    if (!mesh3d.mesh || !base_material(world, e)) return;
    const GpuMesh& mesh = upload(*mesh3d.mesh);
    if (!mesh.valid() || mesh.count == 0) return;
    const glm::dmat4 world_from_local(transform.matrix);
    const glm::dmat4 view_from_local = view * world_from_local;
    const double view_radius = double(mesh.radius) * largest_axis_scale(glm::dmat3(view_from_local));
    const glm::dvec3 view_center = glm::dvec3(view_from_local * glm::dvec4(glm::dvec3(mesh.center), 1.0));
    if (outside_frustum(planes, view_center, view_radius)) return;
    Receiver r;
    r.center = glm::dvec3(world_from_local * glm::dvec4(glm::dvec3(mesh.center), 1.0));
    r.radius = double(mesh.radius) * largest_axis_scale(glm::dmat3(world_from_local));
    r.nearest = -view_center.z - view_radius;
    r.farthest = -view_center.z + view_radius;
    receivers.push_back(r);
  });
  return receivers;
}

// Whether a caster's shadow may reach a receiver whose lookups use cascade `i`: the receiver's depths
// meet the cascade's slice, and its sphere, widened by `margin`, meets the cylinder the caster's sphere
// sweeps away from the sun (`travel`: unit, the way the light goes). Non-finite values always reach.
bool shadow_reaches(const Caster& c, const Receiver& r, const CascadeRange& range, bool first, const glm::dvec3& travel,
                    double margin) {
  if (r.nearest > range.far || (!first && r.farthest < range.near)) return false;
  const glm::dvec3 d = r.center - c.center;
  const double along = glm::dot(d, travel);
  const double reach = c.radius + r.radius + margin;
  const double across2 = glm::dot(d, d) - along * along;
  if (!std::isfinite(along + across2 + reach)) return true;
  return along >= -reach && across2 <= reach * reach;
}

}  // namespace

std::optional<std::string> ShadowPipeline::init() {
  if (auto error = gl::load_program("shadow_caster", program_)) return error;
  if (auto error = gl::load_program("shadow_caster", depth_only_program_, "#define MASKED 0\n")) return error;
  framebuffer_ = gl::create_framebuffer();
  glNamedFramebufferDrawBuffer(framebuffer_.id(), GL_NONE);
  glNamedFramebufferReadBuffer(framebuffer_.id(), GL_NONE);
  return std::nullopt;
}

TexelRect caster_texels(glm::dvec2 center, double radius) {
  // Map texels from NDC, with a texel of room for rasterisation and filtering on every side.
  const double half = 0.5 * double(kShadowMapSize);
  auto texel = [&](double ndc) { return std::clamp(int(std::floor((ndc + 1.0) * half)), 0, int(kShadowMapSize)); };
  TexelRect r{texel(center.x - radius) - 2, texel(center.y - radius) - 2, texel(center.x + radius) + 2,
              texel(center.y + radius) + 2};
  r.x0 = std::max(r.x0, 0);
  r.y0 = std::max(r.y0, 0);
  r.x1 = std::min(r.x1, int(kShadowMapSize));
  r.y1 = std::min(r.y1, int(kShadowMapSize));
  return r;
}

void TexelRect::add(const TexelRect& other) {
  if (other.empty()) return;
  if (empty()) {
    *this = other;
    return;
  }
  x0 = std::min(x0, other.x0);
  y0 = std::min(y0, other.y0);
  x1 = std::max(x1, other.x1);
  y1 = std::max(y1, other.y1);
}

void ShadowPipeline::ensure_texture(uint32_t layers) {
  if (depth_ && layers_ == layers) return;
  // A new texture holds nothing defined yet: every layer is cleared whole at first.
  written_.fill(TexelRect{0, 0, int(kShadowMapSize), int(kShadowMapSize)});
  depth_ = gl::create_texture(GL_TEXTURE_2D_ARRAY);
  glTextureStorage3D(depth_.id(), 1, GL_DEPTH_COMPONENT32F, GLsizei(kShadowMapSize), GLsizei(kShadowMapSize), GLsizei(layers));
  glTextureParameteri(depth_.id(), GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTextureParameteri(depth_.id(), GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTextureParameteri(depth_.id(), GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTextureParameteri(depth_.id(), GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTextureParameteri(depth_.id(), GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
  glTextureParameteri(depth_.id(), GL_TEXTURE_COMPARE_FUNC, GL_GEQUAL);
  layers_ = layers;
}

void ShadowPipeline::record(PassContext& ctx) {
  maps_ = ShadowMaps{};
  World& world = ctx.world;
  const auto sun = find_sun(world);
  if (!sun || !sun->light.shadows_enabled) return;
  const Entity camera = ctx.camera;
  if (camera.is_null()) return;
  const Projection& projection = *world.get<Projection>(camera);
  if (!usable_projection(projection) || ctx.target.width() == 0 || ctx.target.height() == 0) return;
  // The cascades are fitted to a symmetric frustum; an off-axis one is enclosed in the smallest such.
  const FrustumTangents t = frustum_tangents(projection, double(ctx.target.width()) / double(ctx.target.height()));
  const double tan_y = std::max(std::abs(t.down), std::abs(t.up));
  const double fov_y = 2.0 * std::atan(tan_y);
  const double aspect = std::max(std::abs(t.left), std::abs(t.right)) / tan_y;

  const auto ranges = cascade_ranges(sun->cascades, projection.near, projection.far);
  if (ranges.empty()) {
    if (!warned_config_) log().warn("sun shadows are on, but the cascade settings give no cascade");
    warned_config_ = true;
    return;
  }
  warned_config_ = false;

  const glm::dmat4 world_from_view(world.get<GlobalTransform>(camera)->matrix);
  maps_.count = uint32_t(ranges.size());
  maps_.depth_bias = sun->light.shadow_depth_bias;
  maps_.normal_bias = sun->light.shadow_normal_bias;
  for (size_t i = 0; i < ranges.size(); ++i) {
    maps_.ranges[i] = ranges[i];
    maps_.fits[i] = fit_cascade(world_from_view, fov_y, aspect, ranges[i], sun->axes, kShadowMapSize);
  }

  // What may receive a shadow: a caster is drawn only into the cascades through which its shadow can
  // fall on one of these, since nothing else looks it up.
  const glm::dmat4 view = glm::inverse(world_from_view);
  const std::vector<Receiver> receivers =
      receivers_in_view(world, view, frustum_planes(projection_matrix(projection, double(ctx.target.width()) / double(ctx.target.height()))));
  // Lookups reach the filter's texels around the point (and the rasterisation's), offset along the
  // normal by the normal bias.
  const double margin_texels = 4.0 + std::ceil(std::fmax(double(sun->light.shadow_normal_bias), 0.0));

  // The casters.
  std::vector<Caster> casters;
  world.query<Mesh3d, GlobalTransform>().without<NotShadowCaster>().each(
      [&](Entity e, Mesh3d& mesh3d, GlobalTransform& transform) {
        if (const auto* visibility = world.get<engine::InheritedVisibility>(e); visibility && !visibility->visible) return;
        const StandardMaterial* drawn = base_material(world, e);
        if (!mesh3d.mesh || !drawn) return;
        const StandardMaterial& material = *drawn;
        if (material.alpha_mode == AlphaMode::Blend) return;
        const GpuMesh& mesh = upload(*mesh3d.mesh);
        if (!mesh.valid() || mesh.count == 0) return;
        Caster c;
        c.vertex_array = mesh.vertex_array.id();
        const IndexRange range = draw_range(mesh, world.get<MeshLod>(e));
        c.first = range.first;
        c.count = GLsizei(range.count);
        c.indexed = mesh.indexed;
        c.world_from_local = glm::dmat4(transform.matrix);
        c.center = glm::dvec3(c.world_from_local * glm::dvec4(glm::dvec3(mesh.center), 1.0));
        c.radius = double(mesh.radius) * largest_axis_scale(glm::dmat3(c.world_from_local));
        if (material.alpha_mode == AlphaMode::Mask) {
          c.masked = true;
          c.alpha = material.base_color.a;
          c.cutoff = material.alpha_cutoff;
          if (material.base_color_texture) {
            const GpuImage& image = upload(*material.base_color_texture);
            if (image.valid()) {
              c.texture = image.texture.id();
              c.sampler = image.sampler.id();
            }
          }
        }
        casters.push_back(c);
      });

  ensure_texture(maps_.count);
  maps_.texture = depth_.id();

  GLuint current = 0;
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_.id());
  glViewport(0, 0, GLsizei(kShadowMapSize), GLsizei(kShadowMapSize));
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  glDisable(GL_CULL_FACE);
  glDisable(GL_POLYGON_OFFSET_FILL);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_GREATER);
  glDepthMask(GL_TRUE);
  glEnable(GL_DEPTH_CLAMP);  // casters between the cascade and the sun land on the near side

  for (uint32_t i = 0; i < maps_.count; ++i) {
    glNamedFramebufferTextureLayer(framebuffer_.id(), GL_DEPTH_ATTACHMENT, depth_.id(), 0, GLint(i));
    // Only what casters covered since the last clear needs clearing; the rest still holds the far side.
    if (!written_[i].empty()) {
      const TexelRect& w = written_[i];
      glEnable(GL_SCISSOR_TEST);
      glScissor(w.x0, w.y0, w.x1 - w.x0, w.y1 - w.y0);
      const float far_side = kFarDepth;
      glClearNamedFramebufferfv(framebuffer_.id(), GL_DEPTH, 0, &far_side);
      glDisable(GL_SCISSOR_TEST);
    }
    written_[i] = TexelRect{};
    const CascadeFit& fit = maps_.fits[i];
    for (const Caster& c : casters) {
      // Skip casters that miss the map or lie wholly on the far side of it.
      const glm::dvec3 p = glm::dvec3(fit.clip_from_world * glm::dvec4(c.center, 1.0));
      const double r_xy = c.radius * (2.0 / (fit.texel_size * double(kShadowMapSize)));
      const double r_z = c.radius * fit.depth_per_metre;
      if (std::abs(p.x) > 1.0 + r_xy || std::abs(p.y) > 1.0 + r_xy || p.z < -r_z) continue;
      const double margin = margin_texels * fit.texel_size;
      if (std::none_of(receivers.begin(), receivers.end(), [&](const Receiver& r) {
            return shadow_reaches(c, r, maps_.ranges[i], i == 0, sun->direction, margin);
          }))
        continue;
      written_[i].add(caster_texels(glm::dvec2(p), r_xy));

      const GLuint program = c.masked ? program_.id() : depth_only_program_.id();
      if (program != current) {
        glUseProgram(program);
        current = program;
      }
      const glm::mat4 clip_from_local(fit.clip_from_world * c.world_from_local);
      glProgramUniformMatrix4fv(program, kClipFromLocalLocation, 1, GL_FALSE, glm::value_ptr(clip_from_local));
      if (c.masked) glProgramUniform4f(program, kMaskLocation, c.alpha, c.cutoff, 1.0f, c.texture ? 1.0f : 0.0f);
      if (c.texture) {
        glBindTextureUnit(kBaseColorUnit, c.texture);
        glBindSampler(kBaseColorUnit, c.sampler);
      }
      glBindVertexArray(c.vertex_array);
      draw_triangles(c.indexed, c.first, c.count);
      counts_.add(c.count);
    }
    maps_.cast[i] = written_[i];
  }

  glDisable(GL_DEPTH_CLAMP);
  glBindVertexArray(0);
  glBindSampler(kBaseColorUnit, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glUseProgram(0);
}

}  // namespace torvane::render
