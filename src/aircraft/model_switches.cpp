// Level of detail, the stand-in in the cockpit, night lamps and cockpit glass.
#include <SDL.h>

#include "aircraft/aircraft_model.hpp"
#include "aircraft/cockpit_fx.hpp"
#include "engine/log.hpp"
#include "flight/flight.hpp"
#include "render/window.hpp"
#include "views/camera.hpp"
#include "world/geo.hpp"

namespace torvane::aircraft_model {

namespace {

constexpr const char* kTarget = "torvane::aircraft_model";

// The mode of the one simulator camera; nothing with none or several.
std::optional<camera::CameraMode> camera_mode(engine::World& world) {
  const auto cam = world.query<camera::SimCamera>().single();
  if (!cam) return std::nullopt;
  return world.get<camera::SimCamera>(*cam)->mode;
}

// An empty optional compares unequal to any mode, so no single camera counts as outside the
// cockpit.
bool in_cockpit(engine::World& world) { return camera_mode(world) == camera::CameraMode::Cockpit; }

// Inherited rather than forced visible, so a hidden parent still hides the entity.
void show(engine::World& world, engine::Entity e, bool visible) {
  world.set_if_changed(e, visible ? engine::Visibility::Inherited : engine::Visibility::Hidden);
}

}  // namespace

// The gap between the limits stops flicker: at 120 m the previous answer stands, whichever it was.
// Exactly 130 m is still near, and exactly 110 m is near again.
bool lod_far(bool was_far, float distance) { return was_far ? distance > 110.0f : distance > 130.0f; }

bool lamps_lit(glm::dvec3 aircraft_ecef, const sky::SunTime& time) {
  const geo::Geodetic at = geo::ecef_to_geodetic(aircraft_ecef);
  // Compares sines, so no arcsine is needed: -0.05 corresponds to -2.87 degrees. A sun 2 degrees
  // down has sine -0.035 and leaves the lamps off.
  return cockpit_fx::sun_elevation_sine(at.lat_deg * geo::rad_per_deg, at.lon_deg * geo::rad_per_deg, time) < -0.05;
}

CockpitGlass next_glass_mode(CockpitGlass mode) {
  switch (mode) {
    case CockpitGlass::Realistic: return CockpitGlass::Hidden;
    case CockpitGlass::Hidden: return CockpitGlass::Normal;
    case CockpitGlass::Normal: return CockpitGlass::Realistic;
  }
  return CockpitGlass::Realistic;
}

void switch_lod(engine::SystemContext& ctx) {
  engine::World& world = ctx.world;
  if (!world.has_resource<FullModelReady>()) return;
  const auto cameras = world.query<camera::SimCamera, engine::GlobalTransform>().entities();
  const auto scenes = world.query<AircraftScene, engine::GlobalTransform, engine::Visibility>().entities();
  // With any other number of cameras or full scenes, the visibilities stay as they were.
  if (cameras.size() != 1 || scenes.size() != 1) return;
  // The fourth column of a transform matrix holds its translation.
  const glm::vec3 camera_at(world.get<engine::GlobalTransform>(cameras[0])->matrix[3]);
  const glm::vec3 scene_at(world.get<engine::GlobalTransform>(scenes[0])->matrix[3]);
  // Kept between frames, because lod_far needs its previous answer inside the 110 to 130 m band.
  bool& far = ctx.local<bool>();
  far = lod_far(far, glm::length(camera_at - scene_at));
  const auto lods = world.query<AircraftLodScene, engine::Visibility>().entities();
  // Without a level-of-detail model to take over, the full model stays at every distance.
  show(world, scenes[0], !(far && !lods.empty()));
  for (engine::Entity e : lods) show(world, e, far);
}

void hide_stand_in_in_cockpit(engine::SystemContext& ctx) {
  engine::World& world = ctx.world;
  const auto mode = camera_mode(world);
  if (!mode) return;
  for (engine::Entity e : world.query<FallbackModel>().entities()) show(world, e, *mode != camera::CameraMode::Cockpit);
}

void night_lighting(engine::SystemContext& ctx) {
  engine::World& world = ctx.world;
  const auto aircraft = world.query<flight::Aircraft>().single();
  if (!aircraft) return;
  const sky::SunTime time = world.resource<sky::SunTime>() ? *world.resource<sky::SunTime>() : sky::SunTime{};
  // One answer, taken at the aircraft's position, serves every lamp.
  const bool lit = lamps_lit(world.get<flight::Aircraft>(*aircraft)->state.position, time);
  for (engine::Entity e : world.query<NightLit>().entities()) show(world, e, lit);
}

void apply_cockpit_glass(engine::SystemContext& ctx) {
  engine::World& world = ctx.world;
  CockpitGlass& mode = world.init_resource<CockpitGlass>();
  const auto* keys = world.resource<render::KeyboardInput>();
  if (keys && keys->just_pressed(SDL_SCANCODE_G)) {
    mode = next_glass_mode(mode);
    world.set_resource_changed<CockpitGlass>();
    engine::logger(kTarget)->info("cockpit glass: {}", debug_text(mode));
  }
  // Leaving the cockpit does not alter mode, so the chosen setting returns with the cockpit view.
  const CockpitGlass effective = in_cockpit(world) ? mode : CockpitGlass::Normal;

  const auto glass = world.query<Glass>().entities();
  // Glass from a model that finishes loading later has not had the current mode applied, even if
  // the mode itself is unchanged.
  const bool new_glass = std::any_of(glass.begin(), glass.end(), [&](engine::Entity e) { return ctx.added<Glass>(e); });
  auto& applied = ctx.local<std::optional<CockpitGlass>>();
  // applied starts empty and so equals no mode, which makes the first run go through.
  if (applied == effective && !new_glass) return;
  applied = effective;

  const auto* windscreen = world.resource<cockpit_fx::WindscreenHandle>();
  for (engine::Entity e : glass) {
    const Glass g = *world.get<Glass>(e);
    // Without a WindscreenHandle, the windscreen in Realistic mode keeps its loaded material and
    // stays visible.
    if (effective == CockpitGlass::Realistic && windscreen && g.is_windscreen) {
      // The two material components replace each other; removing one with each insertion keeps a
      // primitive from carrying both.
      ctx.commands.remove<render::MeshMaterial3d>(e);
      ctx.commands.insert(e, render::ExtendedMaterial3d{windscreen->material});
    } else {
      ctx.commands.remove<render::ExtendedMaterial3d>(e);
      ctx.commands.insert(e, render::MeshMaterial3d{g.loaded_material});
    }
    // Realistic hides a side window but not the windscreen, Hidden hides both, and Normal hides
    // neither.
    const bool hidden =
        effective == CockpitGlass::Hidden || (effective == CockpitGlass::Realistic && !g.is_windscreen);
    ctx.commands.insert(e, hidden ? engine::Visibility::Hidden : engine::Visibility::Inherited);
  }
}

}  // namespace torvane::aircraft_model
