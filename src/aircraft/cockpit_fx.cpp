/*
 * Builds the windscreen and propeller-disc materials and keeps the windscreen lit by the current
 * sun. Each frame update_windscreen turns the aircraft's position and the time into the sine of
 * the sun's elevation, turns that into a colour, dims it by cloud and writes it to the material
 * named by WindscreenHandle. The disc material gets only its fixed geometry here.
 */
#include "aircraft/cockpit_fx.hpp"

#include <algorithm>
#include <cmath>

#include "clouds/clouds.hpp"
#include "engine/env.hpp"
#include "engine/transform.hpp"
#include "flight/flight.hpp"
#include "render/material_extension.hpp"
#include "world/geo.hpp"

namespace torvane::cockpit_fx {

namespace {

constexpr double kPi = 3.14159265358979323846;

}  // namespace

CockpitFx cockpit_fx_from_env() {
  CockpitFx fx;
  const auto prop = engine::env_var("TORVANE_PROP");
  fx.prop_filmed = !(prop && *prop == "eye");
  return fx;
}

// Works on a copy, because apply_cockpit_glass puts the loaded material back in the other glass
// modes.
render::Handle<render::ExtendedMaterial> make_windscreen_material(const render::StandardMaterial& glass) {
  render::StandardMaterial base = glass;
  // Scales the loaded opacity rather than replacing it: an alpha of 0.5 becomes 0.06.
  base.base_color.a *= 0.12f;
  base.reflectance = 0.1f;
  base.alpha_mode = render::AlphaMode::Blend;
  base.double_sided = true;
  return render::make_extended(base, WindscreenExt{});
}

render::Handle<render::ExtendedMaterial> make_prop_disc_material(glm::vec4 geom) {
  render::StandardMaterial base;
  base.base_color = glm::vec4(glm::vec3(0.03f / 12.92f), 0.0f);  // sRGB 0.03, on the linear part of the curve
  base.perceptual_roughness = 0.55f;
  base.metallic = 0.0f;
  base.reflectance = 0.5f;
  base.alpha_mode = render::AlphaMode::Blend;
  base.double_sided = true;
  // blade keeps its zeros, opacity included, until the part animation fills it.
  PropDiscExt ext;
  ext.geom = geom;
  return render::make_extended(base, ext);
}

double sun_elevation_sine(double lat_rad, double lon_rad, const sky::SunTime& time) {
  // The amplitude is 23.44 degrees in radians. Day 81 gives 365 / 365, a full turn, and so a
  // declination of zero.
  const double declination = 0.40910517666747087 * std::sin(2.0 * kPi * (time.day_of_year + 284.0) / 365.0);
  // The cosine's argument is the hour angle, zero at local solar noon: longitude -90 degrees
  // reaches it at 18 h UTC, since 15 * (18 - 12) = 90.
  return std::sin(lat_rad) * std::sin(declination) +
         std::cos(lat_rad) * std::cos(declination) * std::cos(lon_rad + 15.0 * geo::rad_per_deg * (time.utc_hour - 12.0));
}

glm::vec3 sun_colour(double s, double height_m) {
  // Rounding can push the sine just past 1, where asin would return NaN.
  const double elevation = std::asin(std::clamp(s, -1.0, 1.0)) * geo::deg_per_rad;
  if (elevation < -1.0) return glm::vec3(0.0f);
  // Gives about 1 overhead and 38 at the horizon. The floors keep the sine term from going
  // negative and the base of pow positive.
  const double air_mass = 1.0 / (std::max(s, 0.0) + 0.50572 * std::pow(std::max(elevation + 6.07995, 0.1), -1.6364));
  const double aerosol = 0.08 * std::exp(-height_m / 1500.0);
  const glm::dvec3 rayleigh = glm::dvec3(0.045, 0.097, 0.23) * std::exp(-height_m / 8000.0);
  const glm::dvec3 through = glm::exp(-air_mass * (rayleigh + aerosol));
  // At the horizon this is 1 / 1.5, about 0.67; it reaches 1 at half a degree up.
  const double fade = std::clamp((elevation + 1.0) / 1.5, 0.0, 1.0);
  return glm::vec3(through * fade);
}

void update_windscreen(engine::SystemContext& ctx) {
  engine::World& world = ctx.world;
  const auto aircraft = world.query<flight::Aircraft>().single();
  const WindscreenHandle* handle = world.resource<WindscreenHandle>();
  if (!aircraft || !handle || !handle->material) return;
  const auto* root = world.get<engine::GlobalTransform>(handle->entity);
  if (!root) return;

  const geo::Geodetic at = geo::ecef_to_geodetic(world.get<flight::Aircraft>(*aircraft)->state.position);
  const sky::SunTime time = world.resource<sky::SunTime>() ? *world.resource<sky::SunTime>() : sky::SunTime{};
  const double s = sun_elevation_sine(at.lat_deg * geo::rad_per_deg, at.lon_deg * geo::rad_per_deg, time);
  const auto* visibility = world.resource<clouds::SunVisibility>();
  // Without cloud data the sun counts as unobstructed.
  const float through_clouds = visibility ? visibility->value : 1.0f;
  const CockpitFx fx = world.resource<CockpitFx>() ? *world.resource<CockpitFx>() : CockpitFx{};

  // Starts from a fresh block each frame, so any field added to WindscreenExt must be filled here
  // too.
  WindscreenExt ext;
  ext.sun = glm::vec4(sun_colour(s, at.height_m) * through_clouds, fx.windscreen_dirt);
  ext.params = {1.0f, 1.0f, 0.0f, 0.0f};
  ext.model_from_world = glm::inverse(root->matrix);
  render::write_extension(*handle->material, ext);
}

void CockpitFxPlugin::build(engine::App& app) {
  if (!app.world.has_resource<CockpitFx>()) app.insert_resource(cockpit_fx_from_env());
  auto& shaders = app.world.init_resource<render::MaterialShaders>().fragment_shaders;
  shaders.insert(shaders.end(), {WindscreenExt::kFragmentShader, PropDiscExt::kFragmentShader});
  // Running before propagation would pair this frame's sun with an outdated model_from_world.
  app.add_system(engine::Label::PostUpdate, engine::system("torvane::cockpit_fx::update_windscreen", update_windscreen)
                                                .after(engine::kTransformPropagate));
}

}  // namespace torvane::cockpit_fx
