/*
 * Turns the camera pose, the cloud settings and the sun into the CloudFrame the cloud shaders
 * read. Each run of update_cloud_frame moves the wind drift and the weather offset in
 * CloudSettings, then either takes the CloudFrame off the camera, when clouds are disabled or
 * their textures are absent, or fills a new one. What passes from frame to frame is the drift, the
 * offset and the CloudFrameHistory local to the system. The history has to be read for
 * reprojection before this frame's pose overwrites it.
 */
#include "clouds/cloud_frame.hpp"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "clouds/cloud_density.hpp"
#include "clouds/cloud_render.hpp"
#include "engine/env.hpp"
#include "engine/time.hpp"
#include "render/camera.hpp"
#include "render/prepass.hpp"
#include "render/scene.hpp"
#include "render/scene_pass.hpp"
#include "render/window.hpp"
#include "world/geo.hpp"
#include "world/sky.hpp"

namespace torvane::clouds {

namespace {

using cloud_render::CloudFrame;

constexpr std::uint32_t kDefaultWidth = 1920;
// The formula applied to a camera that has an Exposure, worked out for 9.7: 2^9.7 is about 831.75,
// and 1.2 times that is 998.1.
constexpr float kExposureWithout = 1.0f / 998.0956f;  // EV100 9.7
constexpr float kNearWithout = 0.1f;
constexpr float kSunIlluminance = 130'000.0f;
constexpr glm::vec2 kWeatherOffsetRate{-0.25f, 0.15f};  // m/s, east and north

glm::mat4 camera_matrix(const glm::dquat& rotation, glm::vec3 translation) {
  glm::mat4 m = glm::mat4_cast(glm::quat(rotation));
  m[3] = glm::vec4(translation, 1.0f);
  return m;
}

}  // namespace

Divisor resolution_divisor(CloudResolution resolution, std::uint32_t width) {
  std::uint32_t minimum = 2, base = 960, steps = 128;
  if (resolution == CloudResolution::Low) minimum = 4, base = 480, steps = 64;
  else if (resolution == CloudResolution::Medium) minimum = 3, base = 640, steps = 96;
  // The division rounds up, so the image stays within the base width. High at 2560 gives (2560 +
  // 959) / 960 = 3, an image 854 pixels wide.
  return {std::max(minimum, (width + base - 1) / base), steps};
}

bool temporal_allowed(const std::optional<std::string>& value) { return !(value && *value == "0"); }

void update_cloud_frame(engine::SystemContext& ctx) {
  auto& world = ctx.world;
  CloudSettings* settings = world.resource<CloudSettings>();
  const geo::WorldOrigin* origin = world.resource<geo::WorldOrigin>();
  if (!settings || !origin) return;
  const auto cameras = world.query<render::Camera3d, geo::GeoPos, geo::GeoRot, render::Projection>().entities();
  // With no matching camera, or several, nothing below runs, so the drift stands still as well.
  if (cameras.size() != 1) return;
  const engine::Entity camera = cameras.front();
  const glm::dvec3 position = world.get<geo::GeoPos>(camera)->ecef;
  const glm::dquat rotation = world.get<geo::GeoRot>(camera)->q;
  const render::Projection& projection = *world.get<render::Projection>(camera);
  CloudFrameHistory& history = ctx.local<CloudFrameHistory>();

  const auto* window = world.resource<render::WindowState>();
  // 1920 gives each setting its minimum divisor: 4, 3 or 2.
  const std::uint32_t width = window && window->width > 0 ? window->width : kDefaultWidth;
  const Divisor divisor = resolution_divisor(settings->resolution, width);

  const geo::Geodetic g = geo::ecef_to_geodetic(position);
  // Set only while empty, so the cloud frame stays put when the camera travels.
  // cloud_frame_position below dereferences it.
  if (!settings->anchor) settings->anchor = geo::ellipsoid_point(g.lat_deg * geo::rad_per_deg, g.lon_deg * geo::rad_per_deg);

  const auto* time = world.resource<engine::Time>();
  const double dt = time ? time->delta() : 0.0;
  // Advanced before the enabled check, so the field keeps moving while clouds are switched off.
  settings->drift += settings->wind * dt;
  settings->weather_offset += glm::dvec2(kWeatherOffsetRate) * dt;
  world.set_resource_changed<CloudSettings>();

  if (!settings->enabled || !world.has_resource<cloud_render::CloudTextures>()) {
    ctx.commands.remove<CloudFrame>(camera);
    history.valid = false;
    // Nothing reads the prepass for the clouds: without another reader it is not drawn.
    world.remove_resource<render::PrepassRead>();
    return;
  }
  // The cloud passes read the scene's depth and motion vectors.
  if (!world.has_resource<render::PrepassRead>()) world.insert_resource(render::PrepassRead{});
  ++history.frame_index;

  // This frame's matrices (the projection without temporal jitter).
  const glm::mat4 clip_from_view(render::projection_matrix(projection, projection.aspect));
  const glm::dquat render_rotation = glm::normalize(origin->ecef_to_render * rotation);
  const glm::mat4 world_from_camera = camera_matrix(render_rotation, geo::ecef_to_render(*origin, position));
  const glm::mat4 clip_from_world = clip_from_view * glm::inverse(world_from_camera);

  // Positions are compared in ECEF, so a move of the render origin does not count as a jump.
  const bool usable = history.valid && glm::distance(position, history.prev_position) < kHistoryJump &&
                      history.prev_divisor == divisor.divisor;
  CloudFrame frame;
  if (usable) {
    // The previous pose, expressed with this frame's origin: reprojection survives an origin move.
    const glm::mat4 previous = camera_matrix(glm::normalize(origin->ecef_to_render * history.prev_rotation),
                                             geo::ecef_to_render(*origin, history.prev_position));
    frame.prev_clip_from_world = history.prev_clip_from_view * glm::inverse(previous);
  } else {
    // Without a history the previous matrix equals the current one, which reprojects to no camera
    // motion.
    frame.prev_clip_from_world = clip_from_world;
  }
  // The braces build a whole new value before the assignment, so the count raised above survives.
  history = {rotation, clip_from_view, position, divisor.divisor, true, history.frame_index};

  const glm::dvec2 en = cloud_frame_position(settings->drift, *settings->anchor, position);
  const CoveragePreset& preset = coverage_preset(settings->preset);
  const auto* exposure = world.get<render::Exposure>(camera);
  const glm::dvec3 forward = rotation * glm::dvec3(0.0, 0.0, -1.0);
  const glm::dvec2 wind = wind_direction(settings->wind);
  const bool temporal = usable && temporal_allowed(engine::env_var("TORVANE_CLOUD_TEMPORAL"));

  // The camera sits at zero here, so unprojected points are offsets from it and floats lose no
  // precision to a large translation.
  frame.world_from_clip = glm::inverse(clip_from_view * glm::inverse(camera_matrix(render_rotation, glm::vec3(0.0f))));
  frame.camera = glm::vec4(geo::ecef_to_render(*origin, position),
                           exposure ? 1.0f / (1.2f * std::exp2(exposure->ev100)) : kExposureWithout);
  frame.view_dir = glm::vec4(glm::normalize(geo::ecef_dir_to_render(*origin, forward)), projection.near);
  const auto* sun_time = world.resource<sky::SunTime>();
  const glm::vec3 sun = geo::ecef_dir_to_render(*origin, sky::sun_direction(sun_time ? *sun_time : sky::SunTime{}));
  frame.sun = glm::vec4(glm::normalize(sun), kSunIlluminance);
  frame.cloud_pos = glm::vec4(float(en.x), float(en.y), float(g.height_m), float(history.frame_index % 64));
  frame.layer = glm::vec4(float(settings->base), float(settings->top), preset.coverage, kBottomRamp);
  frame.scales = glm::vec4(float(kWeatherScale), float(kShapeScale), float(kDetailScale), float(kShear));
  frame.wind = glm::vec4(float(wind.x), float(wind.y), float(divisor.steps), 1200.0f);
  frame.planet = glm::vec4(6'360'000.0f, 6'460'000.0f, 6'371'000.0f, 70'000.0f);
  frame.shading = glm::vec4(256.0f, 128.0f, 400.0f, 200.0f);
  // With a history, half of the texels are marched each frame (a checkerboard whose phase alternates).
  const float checkerboard = temporal ? float(1 + history.frame_index % 2) : 0.0f;
  // Frame 8 gives phase 1 and frame 9 phase 2; 0 marches every texel. CloudRenderer::prepare
  // zeroes x and w when a history texture is new, and sizes the cloud textures from z.
  frame.temporal = glm::vec4(temporal ? 1.0f : 0.0f, 0.3f, float(divisor.divisor), checkerboard);
  frame.weather = glm::vec4(float(settings->weather_offset.x), float(settings->weather_offset.y), preset.type_bias, 0.0f);
  // Filled in by CloudRenderer::prepare from the camera's TemporalJitter.
  frame.jitter = glm::vec4(0.0f);
  ctx.commands.insert(camera, frame);
}

}  // namespace torvane::clouds
