// Start places and the teleport: sixteen places the aircraft can be moved to at once from the
// settings window's "Fly to" list, or once, unattended, by TORVANE_TELEPORT a few seconds after start.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/world.hpp"
#include "flight/flight_state.hpp"

namespace torvane::ui {

struct StartPlace {
  std::string_view name;
  std::string_view description;
  double lat, lon;  // degrees
  double alt;       // metres above the ellipsoid; 0 is on the ground
  double heading;   // degrees
};

extern const std::array<StartPlace, 16> kStartPresets;

// Seconds after start at which TORVANE_TELEPORT acts.
inline constexpr float kTeleportDelay = 4.0f;

// TORVANE_TELEPORT's value as a place index: an optional "+" and decimal digits within 64 bits.
// Anything else gives nothing.
std::optional<uint64_t> parse_teleport_index(std::string_view value);

// The start position of a place: its pose, at 55 m/s in the air or standing on the ground.
flight::StartPosition start_for(const StartPlace& place);

// Moves everything to the place (see teleport below) given the present state of the world: the UTC hour
// keeps the local solar time of the old start longitude at the new one.
double teleport_utc_hour(double utc_hour, double old_lon, double new_lon);

// Replaces the start position, resets every aircraft there (waiting for the terrain), moves the simulator
// camera with it, re-anchors the clouds, shifts the UTC hour and logs "teleport: <name>".
void teleport(engine::World& world, const StartPlace& place);

}  // namespace torvane::ui
