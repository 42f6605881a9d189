/*
 * Keeps the simulator camera and the headset's eye cameras in step through world resources and
 * components. In Update the session status becomes camera::VrActive and the desktop camera's
 * active flag, new eye cameras receive the simulator camera's look as queued commands, and later
 * exposure and tone curve changes are copied across. In PostUpdate the tracking root takes over
 * the simulator camera's transform, which must by then be relative to this frame's floating
 * origin.
 */
#include "views/vr.hpp"

#include <cmath>
#include <vector>

#include "engine/env.hpp"
#include "engine/log.hpp"
#include "engine/transform.hpp"
#include "render/camera.hpp"
#include "render/light.hpp"
#include "render/openxr.hpp"
#include "views/camera.hpp"

namespace torvane::vr {

using engine::Entity;
using engine::SystemContext;
using engine::World;

namespace {

constexpr uint32_t kEyeEnvironmentSize = 32;

// The one simulator camera (that is not an eye camera itself), if there is exactly one.
std::optional<Entity> sim_camera(World& world) {
  return world.query<camera::SimCamera>().without<render::XrEyeCamera>().single();
}

// Exposure values equal as numbers; NaN never equals anything.
bool same_exposure(const render::Exposure* a, const render::Exposure& b) { return a && a->ev100 == b.ev100; }

}  // namespace

bool vr_requested() {
  auto v = engine::env_var("TORVANE_VR");
  return v && *v != "0";
}

void track_session(SystemContext& ctx) {
  World& world = ctx.world;
  const auto* status = world.resource<render::XrSessionStatus>();
  const bool running = status && status->running();
  camera::VrActive* active = world.resource<camera::VrActive>();
  // Everything below runs only when the state flips. TORVANE_VR_MIRROR is therefore read when a
  // session starts or stops, and setting it in between takes effect at the next flip.
  if (!active || active->active == running) return;
  active->active = running;
  world.set_resource_changed<camera::VrActive>();
  engine::logger("torvane::vr")->info("VR session {}", running ? "running" : "stopped");
  const bool mirror = engine::env_set("TORVANE_VR_MIRROR");
  world.query<camera::SimCamera, render::Camera3d>().each([&](Entity e, camera::SimCamera&, render::Camera3d& cam) {
    cam.active = !running || mirror;
    world.set_changed<render::Camera3d>(e);
  });
}

void setup_eye_cameras(SystemContext& ctx) {
  World& world = ctx.world;
  const auto sims = world.query<camera::SimCamera>().entities();
  if (sims.size() != 1) return;
  const Entity sim = sims.front();
  const auto* atmosphere = world.get<render::AtmosphereSettings>(sim);
  const auto* exposure = world.get<render::Exposure>(sim);
  const auto* curve = world.get<render::Tonemapping>(sim);
  world.query<render::XrEyeCamera>().each([&](Entity eye, render::XrEyeCamera&) {
    // The look is copied in full once per eye camera; after that sync_eye_cameras carries on with
    // exposure and tone curve, but not with the atmosphere.
    if (!ctx.added<render::XrEyeCamera>(eye)) return;
    if (atmosphere) ctx.commands.insert(eye, render::AtmosphereSettings(*atmosphere));
    if (exposure) ctx.commands.insert(eye, render::Exposure(*exposure));
    if (curve) ctx.commands.insert(eye, render::Tonemapping(*curve));
    ctx.commands.insert(eye, render::Msaa{4});
    ctx.commands.insert(eye, render::SkyEnvironmentLight{kEyeEnvironmentSize, 1.0f});
  });
}

void sync_eye_cameras(SystemContext& ctx) {
  World& world = ctx.world;
  const auto sim = sim_camera(world);
  if (!sim) return;
  const auto* exposure = world.get<render::Exposure>(*sim);
  const auto* curve = world.get<render::Tonemapping>(*sim);
  world.query<render::XrEyeCamera>().each([&](Entity eye, render::XrEyeCamera&) {
    if (auto* own = world.get<render::Exposure>(eye); own && exposure && !same_exposure(own, *exposure)) {
      *own = *exposure;
      world.set_changed<render::Exposure>(eye);
    }
    if (curve && world.get<render::Tonemapping>(eye)) world.set_if_changed(eye, *curve);
  });
}

void follow_sim_camera(SystemContext& ctx) {
  World& world = ctx.world;
  // Excluding the tracking root here keeps both queries from yielding the same entity. If either
  // finds none or several, the root stays where it is.
  const auto sim = world.query<camera::SimCamera, engine::Transform>().without<render::XrTrackingRoot>().single();
  const auto root = world.query<render::XrTrackingRoot, engine::Transform>().single();
  if (!sim || !root) return;
  *world.get<engine::Transform>(*root) = *world.get<engine::Transform>(*sim);
  world.set_changed<engine::Transform>(*root);
}

void VrPlugin::build(engine::App& app) {
  // std::pair decays each name to const char* and the functions share one signature, so the three
  // pairs have one type, as the braced list requires.
  for (auto [name, fn] : {std::pair{"torvane::vr::track_session", &track_session},
                          std::pair{"torvane::vr::setup_eye_cameras", &setup_eye_cameras},
                          std::pair{"torvane::vr::sync_eye_cameras", &sync_eye_cameras}})
    app.add_system(engine::Label::Update, engine::system(name, fn));
  // Running before the floating origin would copy a transform still relative to the origin before
  // its move; running after propagation would leave the root's global transform a frame behind.
  app.add_system(engine::Label::PostUpdate, engine::system("torvane::vr::follow_sim_camera", follow_sim_camera)
                                                .after("torvane::geo::apply_floating_origin")
                                                .before(engine::kTransformPropagate));
}

}  // namespace torvane::vr
