// The flight module in the running application: the aircraft record on its entity, spawning and
// respawning, the fixed-rate step, control reading with pause, reset and crash handling, and the
// placement of a new aircraft on loaded terrain.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "flight/aircraft_defs.hpp"
#include "engine/app.hpp"
#include "flight/flight_model.hpp"
#include "flight/flight_state.hpp"
#include "controls/joystick.hpp"

namespace torvane::terrain {
struct Terrain;
}

namespace torvane::flight {

struct Aircraft {
  std::unique_ptr<FlightModel> model;
  FlightState state;
  FlightControls controls;
  FlightOutput output;
  bool paused = false;
  bool awaiting_placement = true;
  SelectedAircraft kind = SelectedAircraft::C182;
};

// ---- pilot input, as the control reader sees it in one frame ----

struct KeyInput {
  bool left = false, right = false, up = false, down = false;  // arrow keys
  bool rudder_left = false, rudder_right = false;              // A, D
  bool throttle_up = false, throttle_down = false;             // W, S
  bool brakes = false;                                         // B
  bool trim_up = false, trim_down = false;                     // [ and ]
  bool shift = false;                                          // either Shift
  bool flaps_pressed = false, pause_pressed = false, reset_pressed = false;  // F, P, R this frame
};

struct PadInput {
  float left_x = 0, left_y = 0, right_x = 0;  // sticks, Y forward positive
  float left_trigger = 0, right_trigger = 0;  // 0..1
};

// Flap detent angles of an aircraft (degrees) and how fast the flaps move (degrees per second).
struct FlapSchedule {
  std::vector<double> detents;
  double speed;
};
const FlapSchedule& flap_schedule(SelectedAircraft kind);

// Steps 1 to 9 of the control reader: moves the controls toward what keys, game controller and joystick
// ask for, moves the flaps and toggles the pause. Returns true when R was pressed.
bool apply_pilot_input(Aircraft& aircraft, const KeyInput& keys, const std::optional<PadInput>& pad,
                       const joystick::JoyInput& joy, double dt);

// Back to the start position, waiting for placement; pause, kind and model are kept.
void reset_aircraft(Aircraft& aircraft, const StartPosition& start);

// Puts a waiting aircraft on the terrain once the terrain under it is detailed enough; false while it
// has to wait.
bool place_on_terrain(Aircraft& aircraft, const terrain::Terrain& terrain);

// Spawns the aircraft entity ("aircraft") for a kind at the start position, waiting for placement.
engine::Entity build_aircraft_model(engine::Commands& commands, const StartPosition& start, SelectedAircraft kind);

// ---- systems and plugin ----

void spawn_aircraft(engine::SystemContext& ctx);
void respawn_on_change(engine::SystemContext& ctx);
void read_controls(engine::SystemContext& ctx);
void sync_aircraft_transform(engine::SystemContext& ctx);
void step_flight(engine::SystemContext& ctx);

class FlightPlugin {
 public:
  std::string name() const { return "torvane::flight::FlightPlugin"; }
  void build(engine::App& app);
};

// TORVANE_AIRCRAFT = "spitfire" (exactly) selects the Spitfire, anything else the Cessna 182.
SelectedAircraft selected_from_env();

}  // namespace torvane::flight
