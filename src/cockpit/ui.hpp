// The settings window and its keys: the run-time control panel.
//
// `UiState` says which of the settings window, the flight-data overlay and the key legend are shown.
// Tab shows or hides the window, H the key legend, F11 switches between windowed and borderless
// fullscreen. The window ("torvane") holds the aircraft choice, collapsible sections that edit the
// settings of other modules in place, and the "Fly to" list of start places (start_places.hpp).
//
// A section edits a copy of each resource it shows and writes it back only when the user changed a
// value, so an open section does not make its resources look changed to the systems that react to them.
// Every number typed or dragged is kept within its slider's range; values that are not numbers are
// refused.
#pragma once

#include <optional>
#include <string>

#include <glm/vec2.hpp>

#include "cockpit/start_places.hpp"
#include "cockpit/ui_markers.hpp"
#include "engine/app.hpp"
#include "views/graphics.hpp"

namespace torvane::ui {

struct UiState {
  bool teleported = false;    // TORVANE_TELEPORT has been handled
  bool panel_open = true;     // the settings window is shown
  bool hud_visible = true;    // the flight-data overlay is shown
  bool help_visible = false;  // the key legend is shown
  bool operator==(const UiState&) const = default;
};

// The state at start: everything hidden when TORVANE_NOUI is set (any value, also empty).
UiState initial_ui_state(bool noui);

// ---- arithmetic of the widgets ----

// The wind (east, north) after its speed slider moved to `speed`: the same direction with the new
// length, or along (0.94, 0.34) when the wind has no direction.
glm::dvec2 wind_with_speed(glm::dvec2 wind, double speed);

// The graphics settings after the controls changed a copy: its preset recomputed from the values.
graphics::Graphics with_detected_preset(graphics::Graphics g);

// The value on a grid of thirds nearest to v (exposure steps).
float nearest_third(float v);

// ---- in the running application ----

// Adds the GUI (when it is not there yet), UiState, the panel (drawn in the GUI pass) and the keys.
class UiPlugin {
 public:
  std::string name() const { return "torvane::ui::UiPlugin"; }
  void build(engine::App& app);
};

void ui_keys(engine::SystemContext& ctx);
void apply_overlays(engine::SystemContext& ctx);
void panel(engine::SystemContext& ctx);

// The window itself; returns the start place clicked in its "Fly to" list, if any.
const StartPlace* draw_settings_window(engine::World& world);

}  // namespace torvane::ui
