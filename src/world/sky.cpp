/*
 * Turns a simulated UTC clock into sunlight and camera exposure. The sun entity is spawned once at
 * start-up; each Update then advances the clock while its key is held, works out the sun's
 * elevation at the camera for the exposure, and writes the sun's pose in ECEF. The floating origin
 * later turns that pose into a render transform. Declination and subsolar longitude feed both the
 * direction and the elevation, so light and exposure agree.
 */
#include "world/sky.hpp"

#include <cmath>
#include <numbers>

#include "clouds/clouds.hpp"
#include "engine/time.hpp"
#include "engine/transform.hpp"
#include "views/camera_look.hpp"
#include "world/geo.hpp"
#include "render/camera.hpp"
#include "render/light.hpp"
#include "render/scene.hpp"
#include "render/view_target.hpp"
#include "render/window.hpp"

namespace torvane::sky {

namespace {
constexpr double kObliquity = 0.40910517666747087;  // 23.44 degrees
constexpr double kTimeKeyRate = 2.0;                // simulated hours per second
constexpr float kExposureTolerance = 0.01f;
}  // namespace

double solar_declination(double day_of_year) {
  // The sine crosses zero at day 81, where 81 + 284 fills the 365-day cycle, and peaks near day
  // 172 at about +23.44 degrees.
  return kObliquity * std::sin(2.0 * std::numbers::pi * (day_of_year + 284.0) / 365.0);
}

double subsolar_longitude(double utc_hour) { return (utc_hour - 12.0) * -15.0 * geo::rad_per_deg; }

glm::dvec3 sun_direction(const SunTime& time) {
  const double d = solar_declination(time.day_of_year), ls = subsolar_longitude(time.utc_hour);
  return {std::cos(d) * std::cos(ls), std::cos(d) * std::sin(ls), std::sin(d)};
}

float sun_elevation_deg(const SunTime& time, double lat, double lon) {
  const double d = solar_declination(time.day_of_year), ls = subsolar_longitude(time.utc_hour);
  const double s = std::sin(lat) * std::sin(d) + std::cos(lat) * std::cos(d) * std::cos(lon - ls);
  // Rounding can push s just past 1 with the sun overhead, and asin would then return NaN.
  return float(std::asin(std::clamp(s, -1.0, 1.0)) * geo::deg_per_rad);
}

// The pieces meet at 13 for 15 degrees and at 10.5 on the horizon. Below it half a stop is lost
// per degree down to the floor of 8, reached at -5: 7.5 degrees gives 11.75 and -3 gives 9.
float daylight_ev100(float e) {
  if (e > 15.0f) return 13.0f;
  if (e > 0.0f) return 10.5f + 2.5f * e / 15.0f;
  return std::fmax(8.0f, 10.5f + 0.5f * e);
}

double advance_utc_hour(double utc_hour, double rate, double dt) {
  // fmod keeps the sign of its first argument, so running backwards past midnight needs the extra
  // day: 0.5 h at rate -2 for 1 s gives -1.5, then 22.5.
  double h = std::fmod(utc_hour + dt * rate, 24.0);
  if (h < 0.0) h += 24.0;
  // fmod of a value a hair below 0 can round to exactly 24 after the addition: keep the hour in [0, 24).
  return h >= 24.0 ? 0.0 : h;
}

void spawn_sky(engine::SystemContext& ctx) {
  ctx.commands.spawn(engine::Name{"atmosphere"}, render::Atmosphere{});
  render::SunLight light;
  light.illuminance = 130'000.0f;
  light.shadows_enabled = false;
  light.shadow_depth_bias = 0.02f;
  light.shadow_normal_bias = 1.8f;
  ctx.commands.spawn(engine::Name{"sun"}, Sun{}, light, render::SunDisk{0.00930842f, 1.0f},
                     render::CascadeShadowConfig{2, 0.1f, 400.0f, 40.0f, 0.2f}, engine::Transform{},
                     engine::GlobalTransform{}, geo::GeoPos{glm::dvec3(0.0)}, geo::GeoRot{});
}

void update_sun(engine::SystemContext& ctx) {
  auto& world = ctx.world;
  SunTime* time = world.resource<SunTime>();
  if (!time) return;
  if (const auto* kb = world.resource<render::KeyboardInput>(); kb && kb->is_held(SDL_SCANCODE_T)) {
    const double rate = kb->is_held(SDL_SCANCODE_LSHIFT) ? -kTimeKeyRate : kTimeKeyRate;
    time->utc_hour = advance_utc_hour(time->utc_hour, rate, world.resource<engine::Time>()->delta());
    world.set_resource_changed<SunTime>();
  }

  auto camera = world.query<geo::GeoPos, render::Camera3d, render::Exposure>().without<Sun>().single();
  if (!camera) return;
  const glm::dvec3 cam = world.get<geo::GeoPos>(*camera)->ecef;
  const geo::Geodetic g = geo::ecef_to_geodetic(cam);
  const double lat = g.lat_deg * geo::rad_per_deg, lon = g.lon_deg * geo::rad_per_deg;

  // Exposure follows the sun unless the user fixed it in the manual mode of the camera look.
  const auto* look = world.resource<camera_look::CameraSettings>();
  const float ev100 = look && look->exposure_mode == camera_look::ExposureMode::Manual
                          ? look->manual_ev100
                          : daylight_ev100(sun_elevation_deg(*time, lat, lon));
  render::Exposure& exposure = *world.get<render::Exposure>(*camera);
  // The comparison is with the stored value, so slow drift adds up until it passes the tolerance.
  // Exposure lags by at most 0.01 EV and is not marked changed every frame.
  if (std::fabs(exposure.ev100 - ev100) > kExposureTolerance) {
    exposure.ev100 = ev100;
    world.set_changed<render::Exposure>(*camera);
  }

  const glm::dvec3 s = sun_direction(*time);
  // The light shines along its -z, hence -s, from the sun towards the ground. When the sun stands
  // straight overhead, up is parallel to it and look_rotation substitutes another axis.
  const glm::dquat rot = geo::look_rotation(-s, geo::up_at(lat, lon));
  // While clouds project a shadow map through the sun light, the sun takes that map's pose instead.
  const auto* pose = world.resource<clouds::SunPose>();
  const bool posed = pose && pose->applied;
  world.query<Sun, geo::GeoPos, geo::GeoRot>().each([&](engine::Entity, Sun&, geo::GeoPos& pos, geo::GeoRot& r) {
    // Position and rotation switch on the same flag, so the light never mixes the two poses.
    // Placing it at the camera keeps its render translation small, because the origin follows the
    // camera.
    pos.ecef = posed ? pose->position : cam;
    r.q = posed ? pose->rotation : rot;
  });
}

void SkyPlugin::build(engine::App& app) {
  app.insert_resource(render::ClearColor{glm::vec4(0.0f, 0.0f, 0.0f, 1.0f)});
  app.insert_resource(render::AmbientLight{glm::vec3(1.0f), 0.0f});  // the graphics settings supply it
  app.add_system(engine::Label::Startup, engine::system("torvane::sky::spawn_sky", spawn_sky));
  app.add_system(engine::Label::Update, engine::system("torvane::sky::update_sun", update_sun));
}

}  // namespace torvane::sky
