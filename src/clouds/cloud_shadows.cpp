/*
 * Computes how much sunlight the cloud layer lets through, as a shadow map for the sun light and
 * as one eased number for the camera. Both march the same density function along the sun ray and
 * turn the summed optical depth into exp(-tau). cloud_shadows runs on the world: it collects a
 * finished map, hands it to the light together with the pose it was baked for, then starts the
 * next bake on a thread. The busy flag and timer in CloudShadows keep that to one job at a time.
 * sun_visibility needs no map and marches its single ray directly.
 */
#include "clouds/cloud_shadows.hpp"

#include <algorithm>
#include <cmath>

#include "engine/log.hpp"
#include "engine/time.hpp"
#include "engine/transform.hpp"
#include "render/camera.hpp"
#include "render/light.hpp"
#include "render/scene.hpp"
#include "world/geo.hpp"
#include "world/sky.hpp"

namespace torvane::clouds {

namespace {

constexpr float kLightScale = float(kShadowHalfWidth);  // the light's local ±1 is ±15 km

std::optional<engine::Entity> single_camera(engine::World& world) {
  return world.query<render::Camera3d, geo::GeoPos>().single();
}

// The map as the sun light's texture: red (and grey) is the fraction of light let through.
render::Handle<render::Image> light_image(const Bytes& map) {
  auto image = std::make_shared<render::Image>();
  image->width = image->height = kShadowMapSize;
  image->pixels.resize(map.size() * 4);
  for (size_t i = 0; i < map.size(); ++i) {
    std::uint8_t* px = &image->pixels[4 * i];
    px[0] = px[1] = px[2] = map[i];
    px[3] = 255;
  }
  // Receivers beyond the map's border take its edge texels rather than the opposite side's clouds.
  image->sampler.clamp_to_edge = true;
  image->sampler.linear = true;
  image->sampler.max_anisotropy = 1.0f;
  return image;
}

// Light-local plane above which receivers are out of the cloud shadow: the layer top.
glm::vec4 top_plane(const ShadowJob& job) {
  // The plane's dot product with a light-local point gives metres above the layer top. Local units
  // are kLightScale metres long, hence the factor on the normal. With the camera at 500 m and the
  // top at 3000 m, w is -2500, so the sign turns positive 2500 m above the camera.
  const glm::dvec3 up_local = glm::inverse(job.rotation) * job.up * double(kLightScale);
  const double h = geo::ecef_to_geodetic(job.position).height_m;
  return glm::vec4(glm::vec3(up_local), float(h - job.params.top));
}

// Undoes what cloud_shadows put on the light, including the scale that stretched the texture over
// the map's width. The transform is looked up only when the queued command runs, and a light
// without one is left alone.
void remove_map(engine::SystemContext& ctx, engine::Entity light) {
  ctx.commands.remove<render::LightTexture>(light);
  ctx.commands.add([light](engine::World& w) {
    if (auto* t = w.get<engine::Transform>(light)) t->scale = glm::vec3(1.0f);
  });
}

}  // namespace

// Metres from the map centre along the light's x and y axes, taken at texel centres. Columns run
// against x: column 0 lies near +kShadowHalfWidth, while row 0 lies near -kShadowHalfWidth.
glm::dvec2 shadow_texel_offset(std::uint32_t row, std::uint32_t column) {
  const double n = kShadowMapSize;
  return {(1.0 - (column + 0.5) / n * 2.0) * kShadowHalfWidth, ((row + 0.5) / n * 2.0 - 1.0) * kShadowHalfWidth};
}

Bytes bake_cloud_shadow_map(const ShadowJob& job) {
  Bytes map(size_t(kShadowMapSize) * kShadowMapSize, 255);
  const double mu = glm::dot(job.sun, job.up);
  // Written as a negated >= so that a NaN also returns the map still filled with 255, which is
  // full light.
  if (!(mu >= kLowestShadowSun) || !job.weather || !job.shape) return map;
  const glm::dvec3 x_axis = job.rotation * glm::dvec3(1.0, 0.0, 0.0), y_axis = job.rotation * glm::dvec3(0.0, 1.0, 0.0);
  const double h = geo::ecef_to_geodetic(job.position).height_m;
  const CloudParams& p = job.params;
  for (std::uint32_t i = 0; i < kShadowMapSize; ++i)
    for (std::uint32_t j = 0; j < kShadowMapSize; ++j) {
      const glm::dvec2 o = shadow_texel_offset(i, j);
      const glm::dvec3 offset = x_axis * o.x + y_axis * o.y;
      // Height is taken along the camera's up direction, so the ground counts as flat across the
      // map.
      const double w = h + glm::dot(job.up, offset);
      // The whole crossing of the layer along the sun ray through the point.
      const double t0 = (p.base - w) / mu, t1 = (p.top - w) / mu;
      // Dividing by mu lengthens the path under a low sun: a layer 2000 m thick at mu 0.5 is
      // crossed in 4000 m. t0 may be negative here, since the map holds the full crossing wherever
      // the point lies; top_plane supplies the height limit.
      const double step = (t1 - t0) / kShadowSamples;
      double tau = 0.0;
      for (int k = 0; k < kShadowSamples; ++k) {
        const double t = t0 + (k + 0.5) * step;
        const glm::dvec3 q = offset + job.sun * t;
        tau += double(sample_cloud_density(*job.weather, *job.shape, job.cloud_position.x + glm::dot(job.east, q),
                                           job.cloud_position.y + glm::dot(job.north, q), w + mu * t, p)) *
               kExtinction * step;
      }
      // The cast truncates: tau 0 gives 255 and tau 1 gives 93.
      map[size_t(i) * kShadowMapSize + j] = std::uint8_t(std::clamp(std::exp(-tau), 0.0, 1.0) * 255.0);
    }
  return map;
}

// The job travels back with its map because the receiver needs the position and rotation it was
// baked with.
void cloud_shadow_thread(engine::Sender<ShadowResult> sender, ShadowJob job) {
  Bytes map = bake_cloud_shadow_map(job);
  sender.send(ShadowResult{std::move(job), std::move(map)});
}

// Fraction of sunlight reaching the point, or nothing when there is no anchor or field, the sun is
// too low, or no cloud layer lies ahead on the ray.
std::optional<float> sun_path_transmittance(const CloudFields& fields, const CloudSettings& settings, glm::dvec3 point,
                                            glm::dvec3 sun) {
  if (!settings.anchor || !fields.weather || !fields.shape) return std::nullopt;
  const geo::Geodetic g = geo::ecef_to_geodetic(point);
  const double lat = g.lat_deg * geo::rad_per_deg, lon = g.lon_deg * geo::rad_per_deg;
  const double mu = glm::dot(geo::up_at(lat, lon), sun);
  if (!(mu >= kLowestVisibleSun)) return std::nullopt;
  const CloudParams p = cloud_params_from_settings(settings);
  const double h = g.height_m;
  const glm::dvec2 start = cloud_frame_position(settings.drift, *settings.anchor, point);
  // Unlike the map, this counts only cloud between the point and the sun. With a layer from 1500
  // to 3500 m and mu 0.5, a point at 2500 m starts at 0 instead of -2000 and marches 2000 m. Above
  // the top t1 is negative, so the interval is empty.
  const double t0 = std::fmax((p.base - h) / mu, 0.0), t1 = (p.top - h) / mu;
  if (!(t0 < t1)) return std::nullopt;
  // The sun's east and north in the point's own local frame.
  const double se = std::cos(lon) * sun.y - std::sin(lon) * sun.x;
  const double sn = -std::sin(lat) * std::cos(lon) * sun.x - std::sin(lat) * std::sin(lon) * sun.y + std::cos(lat) * sun.z;
  const double step = (t1 - t0) / kVisibilitySamples;
  double tau = 0.0;
  for (int i = 0; i < kVisibilitySamples; ++i) {
    const double t = t0 + (i + 0.5) * step;
    tau += double(sample_cloud_density(*fields.weather, *fields.shape, start.x + se * t, start.y + sn * t, h + mu * t, p)) *
           kExtinction * step;
  }
  return float(std::exp(-tau));
}

void cloud_shadows(engine::SystemContext& ctx) {
  auto& world = ctx.world;
  CloudShadows* shadows = world.resource<CloudShadows>();
  CloudSettings* settings = world.resource<CloudSettings>();
  SunPose* pose = world.resource<SunPose>();
  if (!shadows || !settings || !pose) return;
  const auto light = world.query<render::SunLight>().single();
  if (!light) return;

  if (auto result = shadows->rx.try_recv()) {
    // Cleared even when clouds are off and the result is dropped; otherwise no job could start
    // after they are switched on again.
    shadows->busy = false;
    if (settings->enabled) {
      engine::Transform transform;
      transform.scale = glm::vec3(kLightScale);
      ctx.commands.insert(*light, render::LightTexture{light_image(result->map), 2.0f, top_plane(result->job)});
      ctx.commands.insert(*light, transform);
      *pose = SunPose{result->job.position, result->job.rotation, true};
    }
  }
  if (!settings->enabled) {
    // The applied flag makes the removal happen once, not on every run while clouds are off.
    if (pose->applied) {
      pose->applied = false;
      remove_map(ctx, *light);
    }
    return;
  }

  const auto* time = world.resource<engine::Time>();
  // The timer keeps falling while a job runs or an input is absent, so the next bake starts as
  // soon as those conditions clear. The interval counts from the start of a job, not its end.
  shadows->timer -= time ? float(time->delta()) : 0.0f;
  const auto* fields = world.resource<CloudFields>();
  const auto* sun_time = world.resource<sky::SunTime>();
  const auto camera = single_camera(world);
  if (!fields || !camera || !settings->anchor || !sun_time || shadows->timer > 0.0f || shadows->busy) return;

  shadows->timer = kShadowInterval;
  // Everything the bake needs is gathered here, so the thread does not touch the world.
  ShadowJob job;
  job.weather = fields->weather;
  job.shape = fields->shape;
  job.position = world.get<geo::GeoPos>(*camera)->ecef;
  const glm::dmat3 enu = geo::enu_matrix_at(job.position);
  job.east = enu[0];
  job.north = enu[1];
  job.up = enu[2];
  job.sun = sky::sun_direction(*sun_time);
  job.rotation = geo::look_rotation(-job.sun, job.up);
  job.cloud_position = cloud_frame_position(settings->drift, *settings->anchor, job.position);
  job.params = cloud_params_from_settings(*settings);
  shadows->busy = true;
  if (!shadows->start_thread([tx = shadows->tx, job = std::move(job)]() mutable { cloud_shadow_thread(tx, std::move(job)); })) {
    // Try again with the next interval.
    shadows->busy = false;
    engine::logger("torvane::clouds")->warn("could not start a cloud shadow job; retrying in {} s", kShadowInterval);
  }
}

void sun_visibility(engine::SystemContext& ctx) {
  auto& world = ctx.world;
  SunVisibility* visibility = world.resource<SunVisibility>();
  if (!visibility) return;
  const auto* settings = world.resource<CloudSettings>();
  const auto* fields = world.resource<CloudFields>();
  const auto* sun_time = world.resource<sky::SunTime>();
  const auto camera = single_camera(world);
  std::optional<float> transmittance;
  if (settings && settings->enabled && fields && camera && sun_time)
    transmittance = sun_path_transmittance(*fields, *settings, world.get<geo::GeoPos>(*camera)->ecef, sky::sun_direction(*sun_time));
  // Moves a fixed share of the remaining gap on each run, which softens jumps as clouds pass.
  // Without a transmittance the value goes straight to 1, unobstructed sun, with no easing.
  visibility->value = transmittance ? visibility->value + (*transmittance - visibility->value) * kVisibilityEasing : 1.0f;
}

}  // namespace torvane::clouds
