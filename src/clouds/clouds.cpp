/*
 * Turns start-up values and key presses into cloud settings, and wires the cloud systems into the
 * app. Building the plugin hands the sending end of a channel to the field baker's thread and
 * keeps the receiving end as a resource for the update systems. The keys write the settings
 * resource at the head of the update chain, so the systems behind them work with the new values in
 * the same frame.
 */
#include "clouds/clouds.hpp"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

#include "clouds/cloud_fields.hpp"
#include "clouds/cloud_frame.hpp"
#include "clouds/cloud_render.hpp"
#include "clouds/cloud_shadows.hpp"
#include "engine/env.hpp"
#include "engine/log.hpp"
#include "render/window.hpp"

namespace torvane::clouds {

namespace {

std::shared_ptr<spdlog::logger> log() { return engine::logger("torvane::clouds"); }

}  // namespace

const CoveragePreset& coverage_preset(std::uint64_t preset) { return COVERAGE_PRESETS[std::min<std::uint64_t>(preset, 3)]; }

CloudSettings cloud_settings_from(const std::optional<std::string>& clouds, const std::optional<std::string>& wind) {
  CloudSettings s;
  s.enabled = !(clouds && *clouds == "off");
  if (clouds) {
    if (auto preset = engine::parse_u64(*clouds)) s.preset = std::min<std::uint64_t>(*preset, 3);
  }
  if (wind) {
    std::vector<double> numbers;
    for (std::string_view piece : engine::split(*wind, ','))
      if (auto n = engine::parse_f64(engine::trim_ws(piece))) numbers.push_back(*n);
    // Pieces that fail to parse are dropped before the count, so "7,abc,3" still sets the wind to
    // (7, 3), while "5" leaves the default.
    if (numbers.size() == 2) s.wind = {numbers[0], numbers[1]};
  }
  return s;
}

CloudSettings cloud_settings_from_env() {
  return cloud_settings_from(engine::env_var("TORVANE_CLOUDS"), engine::env_var("TORVANE_WIND"));
}

// Nobody can join a detached thread, so `body` must own everything it uses. std::thread reports a
// failed start by throwing, which becomes false here.
bool start_detached(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void cloud_keys(engine::SystemContext& ctx) {
  auto& world = ctx.world;
  const auto* keys = world.resource<render::KeyboardInput>();
  CloudSettings* settings = world.resource<CloudSettings>();
  if (!keys || !settings || !keys->just_pressed(SDL_SCANCODE_K)) return;
  if (keys->is_held(SDL_SCANCODE_LSHIFT) || keys->is_held(SDL_SCANCODE_RSHIFT)) {
    // The remainder keeps the index within the table: after row 3, (3 + 1) % 4 goes back to row 0.
    settings->preset = (settings->preset + 1) % COVERAGE_PRESETS.size();
    settings->enabled = true;
    if (auto* shadows = world.resource<CloudShadows>()) shadows->timer = 0.0f;  // a new map in this frame
    log()->info("clouds: {}", coverage_preset(settings->preset).name);
  } else {
    settings->enabled = !settings->enabled;
    log()->info("clouds: {}", settings->enabled ? "on" : "off");
  }
  world.set_resource_changed<CloudSettings>();
}

void CloudsPlugin::build(engine::App& app) {
  auto [fields_tx, fields_rx] = engine::make_channel<BakedFields>();
  // A failed start only logs: the rest of the plugin is still built, with a receiver in
  // FieldBaker.
  if (!start_thread([tx = std::move(fields_tx)]() mutable { field_baker_thread(std::move(tx)); }))
    log()->warn("could not start the cloud field baker; no clouds");
  app.add_plugin(cloud_render::CloudRenderPlugin{});

  // Settings inserted before the plugin is built win over the environment.
  if (!app.world.has_resource<CloudSettings>()) app.insert_resource(cloud_settings_from_env());
  if (!app.world.has_resource<SunPose>()) app.insert_resource(SunPose{});
  app.insert_resource(FieldBaker{std::move(fields_rx)});
  auto [shadow_tx, shadow_rx] = engine::make_channel<ShadowResult>();
  // The resource holds both channel ends and the plugin's own thread starter, so replacing that
  // starter also affects shadow jobs. A timer of 0 imposes no wait on the first one.
  app.insert_resource(CloudShadows{std::move(shadow_tx), std::move(shadow_rx), 0.0f, false, start_thread});
  if (!app.world.has_resource<SunVisibility>()) app.insert_resource(SunVisibility{});

  app.add_chain(engine::Label::Update, {engine::system("torvane::clouds::cloud_keys", cloud_keys),
                                        engine::system("torvane::clouds::receive_fields", receive_fields),
                                        engine::system("torvane::clouds::cloud_shadows", cloud_shadows),
                                        engine::system("torvane::clouds::sun_visibility", sun_visibility)});
  app.add_system(engine::Label::PostUpdate, engine::system("torvane::clouds::update_cloud_frame", update_cloud_frame)
                                                .after("torvane::geo::apply_floating_origin"));
}

}  // namespace torvane::clouds
