// Markers by which the settings window shows or hides the overlay nodes.
#pragma once

namespace torvane::ui {

// On the flight-data overlay node: shown while UiState::hud_visible.
struct HudOverlay {};
// On the key legend node: shown while UiState::help_visible.
struct HelpOverlay {};

}  // namespace torvane::ui
