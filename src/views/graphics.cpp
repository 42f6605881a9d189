/*
 * Builds one Graphics value from two environment texts and copies it onto the scene.
 * GraphicsPlugin::build stores the value as a resource, unless the world already holds one, and
 * registers both systems for the update step. apply_graphics writes the settings out when they
 * change, when a simulator camera is added, or when a sun light is first seen, and otherwise
 * returns early. fallback_ambient works from the same resource but decides by itself, comparing
 * the wanted brightness with the current one on each run.
 */
#include "views/graphics.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <glm/glm.hpp>

#include "views/camera.hpp"
#include "clouds/clouds.hpp"
#include "engine/env.hpp"
#include "world/geo.hpp"
#include "render/camera.hpp"
#include "render/light.hpp"
#include "render/scene.hpp"
#include "render/tone_curves.hpp"
#include "world/sky.hpp"
#include "terrain/terrain.hpp"

namespace torvane::graphics {

namespace {

constexpr float kAmbientPeak = 3000.0f;      // cd/m² with the sun high over the camera
// In the unit of the brightness. Smaller differences are left alone, so the slow movement of the
// sun does not mark the ambient light as changed on each run.
constexpr float kAmbientTolerance = 1.0f;

// State apply_graphics keeps between runs: true once the settings have been applied while a sun
// light existed. It is not set back.
struct AppliedWithLight {
  bool value = false;
};

}  // namespace

// The rows are filled by position, so they depend on the field order of Graphics. High and Custom
// both leave the switch and share the last return, whose label is High.
Graphics preset_values(GraphicsPreset preset) {
  switch (preset) {
    case GraphicsPreset::Low:
      return {2.0, 0, 0, GraphicsPreset::Low, AntiAliasing::Fxaa, false, false};
    case GraphicsPreset::Medium:
      return {2.5, 32, 1, GraphicsPreset::Medium, AntiAliasing::Taa, true, true};
    case GraphicsPreset::Ultra:
      return {4.0, 128, 2, GraphicsPreset::Ultra, AntiAliasing::Taa, true, true};
    case GraphicsPreset::High:
    case GraphicsPreset::Custom:
      break;
  }
  return {3.0, 64, 2, GraphicsPreset::High, AntiAliasing::Taa, true, true};
}

GraphicsPreset detect_preset(const Graphics& g) {
  for (GraphicsPreset p : {GraphicsPreset::Low, GraphicsPreset::Medium, GraphicsPreset::High, GraphicsPreset::Ultra}) {
    Graphics row = preset_values(p);
    // The defaulted comparison includes the label, so it is made equal first; otherwise a stale
    // label would hide a match of the values.
    row.preset = g.preset;
    if (row == g) return p;
  }
  return GraphicsPreset::Custom;
}

Graphics graphics_from(const std::optional<std::string>& gfx, const std::optional<std::string>& perf) {
  // Stays in force for an unset variable and for any text not matched below; the match is exact,
  // so "Low" also ends up here.
  GraphicsPreset chosen = GraphicsPreset::High;
  if (gfx) {
    if (*gfx == "low") chosen = GraphicsPreset::Low;
    else if (*gfx == "medium") chosen = GraphicsPreset::Medium;
    else if (*gfx == "ultra") chosen = GraphicsPreset::Ultra;
  }
  Graphics g = preset_values(chosen);
  if (camera::perf_flag(perf, "noshadow")) g.shadows = false;
  if (camera::perf_flag(perf, "nobloom")) g.bloom = false;
  if (camera::perf_flag(perf, "noenv")) g.env_map_size = 0;
  if (camera::perf_flag(perf, "notaa")) g.anti_aliasing = AntiAliasing::Off;
  // The switch-off words may have left the preset's row, so the label is worked out again: high
  // with "noshadow" matches no row and becomes Custom, while low with "noshadow" stays Low because
  // its shadows are off already.
  g.preset = detect_preset(g);
  return g;
}

Graphics read_graphics_env() { return graphics_from(engine::env_var("TORVANE_GFX"), engine::env_var("TORVANE_PERF")); }

void apply_graphics(engine::SystemContext& ctx) {
  auto& world = ctx.world;
  const Graphics* g = world.resource<Graphics>();
  if (!g) return;
  bool& applied_with_light = ctx.local<AppliedWithLight>().value;

  auto cameras = world.query<camera::SimCamera>().entities();
  const bool camera_added =
      std::any_of(cameras.begin(), cameras.end(), [&](engine::Entity e) { return ctx.added<camera::SimCamera>(e); });
  const bool have_light = world.query<render::SunLight>().count() > 0;
  // A sun light may appear after the first apply, with its own shadow setting; the last test lets
  // one more run through for it.
  if (!ctx.resource_changed<Graphics>() && !camera_added && !(have_light && !applied_with_light)) return;
  if (have_light) applied_with_light = true;

  if (auto* clouds = world.resource<clouds::CloudSettings>()) {
    // The number is cast as it stands, so it has to be a value of CloudResolution.
    clouds->resolution = clouds::CloudResolution(g->cloud_resolution);
    world.set_resource_changed<clouds::CloudSettings>();
  }
  if (auto* terrain = world.resource<terrain::Terrain>()) {
    terrain->detail = g->terrain_detail;
    world.set_resource_changed<terrain::Terrain>();
  }
  world.query<render::SunLight>().each(
      [&](engine::Entity, render::SunLight& light) { light.shadows_enabled = g->shadows; });

  // The camera effects need exactly one simulator camera. With none or several, the clouds,
  // terrain and sun lights above have still been updated.
  if (cameras.size() != 1) return;
  const engine::Entity cam = cameras.front();
  auto& cmd = ctx.commands;
  if (g->bloom) {
    render::Bloom bloom;
    bloom.intensity = 0.15f;
    bloom.low_frequency_boost = 0.7f;
    bloom.low_frequency_boost_curvature = 0.95f;
    bloom.high_pass_frequency = 1.0f;
    bloom.prefilter_threshold = 0.0f;
    bloom.prefilter_threshold_softness = 0.0f;
    bloom.composite_mode = render::Bloom::CompositeMode::EnergyConserving;
    bloom.max_mip_dimension = 512;
    bloom.scale = glm::vec2(1.0f, 1.0f);
    cmd.insert(cam, bloom);
  } else {
    cmd.remove<render::Bloom>(cam);
  }
  if (g->env_map_size > 0) {
    cmd.insert(cam, render::SkyEnvironmentLight{g->env_map_size, 1.0f});
  } else {
    cmd.remove<render::SkyEnvironmentLight>(cam);
  }
  // Clears what any earlier mode left on the camera. This is queued ahead of the insert below and
  // relies on commands running in order; the other way round it would strip the mode just chosen.
  cmd.add([cam](engine::World& w) {
    w.remove<render::TemporalAntiAliasing>(cam);
    w.remove<render::TemporalJitter>(cam);
    w.remove<render::MipBias>(cam);
    w.remove<render::Smaa>(cam);
    w.remove<render::Fxaa>(cam);
  });
  switch (g->anti_aliasing) {
    case AntiAliasing::Taa:
      cmd.insert(cam, render::TemporalAntiAliasing{true});
      break;
    case AntiAliasing::Smaa:
      cmd.insert(cam, render::Smaa{render::Smaa::Preset::High});
      break;
    case AntiAliasing::Fxaa:
      cmd.insert(cam, render::Fxaa{true, render::Fxaa::Sensitivity::High, render::Fxaa::Sensitivity::High});
      break;
    case AntiAliasing::Off:
      break;
  }
}

void fallback_ambient(engine::SystemContext& ctx) {
  auto& world = ctx.world;
  const Graphics* g = world.resource<Graphics>();
  const sky::SunTime* time = world.resource<sky::SunTime>();
  render::AmbientLight* ambient = world.resource<render::AmbientLight>();
  if (!g || !time || !ambient) return;

  // Stays 0 while the environment light is on, so the two do not add up.
  float target = 0.0f;
  if (g->env_map_size == 0) {
    // Used when there is no single camera with a position.
    glm::dvec3 up(0.0, 1.0, 0.0);
    if (auto cam = world.query<camera::SimCamera, geo::GeoPos>().single()) {
      const glm::dvec3 p = world.get<geo::GeoPos>(*cam)->ecef;
      up = p / glm::length(p);  // the geocentric vertical
    }
    const double d = sky::solar_declination(time->day_of_year), ls = sky::subsolar_longitude(time->utc_hour);
    // Unit vector from the earth's centre towards the sun, in the same earth-fixed axes as the
    // camera position; the angles are in radians.
    const glm::dvec3 s(std::cos(d) * std::cos(ls), std::cos(d) * std::sin(ls), std::sin(d));
    // The cosine of the angle between the vertical and the sun, which is the sine of the sun's
    // elevation.
    const float k = float(glm::dot(up, s));
    // The offset keeps some light through twilight: k = 0 gives 300, k = 0.5 gives 1800, the peak
    // is reached at k = 0.9 and darkness at k = -0.1, about 6 degrees below the horizon.
    target = kAmbientPeak * std::clamp(k + 0.1f, 0.0f, 1.0f);
  }
  if (std::fabs(ambient->brightness - target) > kAmbientTolerance) {
    // The sky's colour, given in sRGB.
    ambient->color = glm::vec3(render::srgb_decode(0.62f), render::srgb_decode(0.74f), render::srgb_decode(0.95f));
    ambient->brightness = target;
    world.set_resource_changed<render::AmbientLight>();
  }
}

void GraphicsPlugin::build(engine::App& app) {
  if (!app.world.has_resource<Graphics>()) app.insert_resource(read_graphics_env());
  app.add_system(engine::Label::Update, engine::system("torvane::graphics::apply_graphics", apply_graphics));
  app.add_system(engine::Label::Update, engine::system("torvane::graphics::fallback_ambient", fallback_ambient));
}

}  // namespace torvane::graphics
