/*
 * Drives the settings window, the overlays and the keys from one shared UiState. Key presses flip
 * its flags, apply_overlays carries the flags over to the marked nodes, and panel draws the window
 * while it is open and makes at most one teleport per frame. Changes are made on a copy and stored
 * only if they differ, so idle frames do not mark the state as changed.
 */
#include "cockpit/ui.hpp"

#include <cmath>

#include "engine/env.hpp"
#include "engine/log.hpp"
#include "engine/time.hpp"
#include "engine/transform.hpp"
#include "render/gui.hpp"
#include "render/window.hpp"

namespace torvane::ui {

using engine::SystemContext;
using engine::World;

// Only the starting flags differ; the keys are still registered, so Tab and H can bring the window
// and the legend back.
UiState initial_ui_state(bool noui) {
  UiState s;
  if (noui) s.panel_open = s.hud_visible = s.help_visible = false;
  return s;
}

// Scales the unit vector: (3, 4) at speed 10 becomes (6, 8). The negated test also catches NaN,
// which would fail a plain comparison with zero. A speed of 0 loses the direction, so raising the
// speed again starts from the fallback.
glm::dvec2 wind_with_speed(glm::dvec2 wind, double speed) {
  const double length = std::hypot(wind.x, wind.y);
  if (!(length > 0.0) || !std::isfinite(length)) return glm::dvec2(0.94, 0.34) * speed;
  return wind / length * speed;
}

graphics::Graphics with_detected_preset(graphics::Graphics g) {
  g.preset = graphics::detect_preset(g);
  return g;
}

// 0.4 becomes 1/3; a tie goes away from zero, so 0.5 gives 1.5, then 2, then 2/3.
float nearest_third(float v) { return std::round(v * 3.0f) / 3.0f; }

// ---- systems ----

void ui_keys(SystemContext& ctx) {
  World& w = ctx.world;
  const auto* keys = w.resource<render::KeyboardInput>();
  auto* state = w.resource<UiState>();
  if (!keys || !state) return;
  if (keys->just_pressed(SDL_SCANCODE_F11)) {
    if (const auto* window = w.resource<render::Window>()) {
      // Any mode other than windowed goes back to windowed. The mode is kept by the window, not in
      // UiState.
      window->set_mode(window->mode() == render::WindowMode::Windowed ? render::WindowMode::BorderlessFullscreen
                                                                      : render::WindowMode::Windowed);
    }
  }
  UiState next = *state;
  if (keys->just_pressed(SDL_SCANCODE_TAB)) next.panel_open = !next.panel_open;
  if (keys->just_pressed(SDL_SCANCODE_H)) next.help_visible = !next.help_visible;
  w.set_resource_if_changed(next);
}

void apply_overlays(SystemContext& ctx) {
  World& w = ctx.world;
  const auto* state = w.resource<UiState>();
  if (!state) return;
  // Shown means Inherited, so a node under a hidden parent stays hidden.
  const auto wanted = [](bool shown) { return shown ? engine::Visibility::Inherited : engine::Visibility::Hidden; };
  for (engine::Entity e : w.query<HudOverlay, engine::Visibility>().entities())
    w.set_if_changed(e, wanted(state->hud_visible));
  for (engine::Entity e : w.query<HelpOverlay, engine::Visibility>().entities())
    w.set_if_changed(e, wanted(state->help_visible));
}

namespace {

// The place TORVANE_TELEPORT asks for, once, in the first frame after the delay; also marks the request
// handled. `handled` stays false while the variable is unset or the delay has not passed.
struct EnvRequest {
  bool handled = false;
  const StartPlace* place = nullptr;
};

// Returns an unhandled request until the delay has passed, so the caller can ask in every frame;
// afterwards `teleported` blocks a second move.
EnvRequest env_teleport(const UiState& state, float elapsed) {
  const auto value = engine::env_var("TORVANE_TELEPORT");
  if (!value || state.teleported || !(elapsed > kTeleportDelay)) return {};
  const auto index = parse_teleport_index(*value);
  if (!index) {
    engine::logger("torvane::ui")->warn("TORVANE_TELEPORT \"{}\" is not a place number (0 to {}); staying here", *value,
                                        kStartPresets.size() - 1);
    // Counts as handled although there is no place, so the warning is logged once and not in every
    // frame.
    return {true, nullptr};
  }
  // The table takes 0 to 15; a larger number is handled too but moves nothing.
  return {true, *index < kStartPresets.size() ? &kStartPresets[*index] : nullptr};
}

}  // namespace

void panel(SystemContext& ctx) {
  World& w = ctx.world;
  auto* state = w.resource<UiState>();
  if (!state) return;
  const StartPlace* target = state->panel_open ? draw_settings_window(w) : nullptr;

  const auto* time = w.resource<engine::Time>();
  const EnvRequest request = env_teleport(*state, time ? time->elapsed_f32() : 0.0f);
  if (request.handled) {
    // Read again because the window was given the whole world and may have changed UiState while
    // drawing.
    UiState next = *w.resource<UiState>();
    next.teleported = true;
    w.set_resource_if_changed(next);
    target = request.place;  // replaces a click of the same frame
  }
  // Done after drawing, so the window does not see the world change halfway through.
  if (target) teleport(w, *target);
}

void UiPlugin::build(engine::App& app) {
  // Another plugin may have added the GUI already, so it is looked up by name before adding it.
  if (!app.has_plugin(render::GuiPlugin{}.name())) app.add_plugin(render::GuiPlugin{});
  app.insert_resource(initial_ui_state(engine::env_set("TORVANE_NOUI")));
  app.add_system(engine::Label::Update, render::gui_system("torvane::ui::panel", panel));
  app.add_system(engine::Label::Update, engine::system("torvane::ui::ui_keys", ui_keys).in_set("torvane::ui"));
  app.add_system(engine::Label::Update,
                 engine::system("torvane::ui::apply_overlays", apply_overlays).in_set("torvane::ui"));
}

}  // namespace torvane::ui
