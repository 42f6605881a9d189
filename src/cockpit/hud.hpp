// The flight-data overlay, the key legend and the data attribution line: three text nodes over the view.
//
// `update_hud` rewrites the overlay from the aircraft, the camera, the frame rate, the simulated time and
// the terrain statistics every frame (also while the node is hidden); the legend and the attribution are
// set once. Whether the overlay and the legend are shown is the settings window's business (their
// nodes carry its markers). `hud_keys` owns Minus and Equal, which change the terrain detail factor.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/app.hpp"
#include "flight/flight.hpp"

namespace torvane::hud {

// Marks the overlay node whose text update_hud rewrites.
struct HudText {};
// Marks the key legend node.
struct HelpText {};

extern const std::string_view kKeyLegend;
extern const std::string_view kAttribution;

// Everything the overlay shows besides the aircraft.
struct HudContext {
  double load_factor = 1.0;  // g; 1 without a pilot head
  std::string_view camera;   // "Chase", "Cockpit", "Free" or empty
  double fps = 0.0;
  double utc_hour = 0.0;
  uint64_t loaded = 0, shown = 0, loading = 0;
  uint8_t max_zoom = 0;
  double detail = 0.0;
};

// The first of "LOADING TERRAIN", "PAUSED", "ON GROUND", "STALL" that applies, else "AIRBORNE".
std::string_view status_word(const flight::Aircraft& aircraft);

// Local solar time as whole hours and minutes.
struct ClockTime {
  uint32_t hours = 0, minutes = 0;
};
ClockTime local_solar_clock(double utc_hour, double lon_deg);

// The seven lines of the overlay.
std::string hud_text(const flight::Aircraft& aircraft, const HudContext& context);

// The detail factor after the Minus and Equal keys of one frame (Minus first).
double step_detail(double detail, bool minus, bool equal);

class HudPlugin {
 public:
  std::string name() const { return "torvane::hud::HudPlugin"; }
  void build(engine::App& app);
};

void spawn_hud(engine::SystemContext& ctx);
void update_hud(engine::SystemContext& ctx);
void hud_keys(engine::SystemContext& ctx);

}  // namespace torvane::hud
