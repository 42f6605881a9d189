// The simulated pilot whose head carries the cockpit view.
//
// The torso rides on the seat as a spring-damper in three directions and the head turns on the neck as
// a rotational spring-damper, both driven by the accelerations and rotations of the aircraft. An optional
// head-tilt reflex leans the head against the bank. All quantities are in the aircraft's body axes
// (x forward, y right, z down); the step is a pure function of the head state and its inputs, run once per
// fixed flight step (1/240 s) after the flight model.
#pragma once

#include "engine/app.hpp"

#include <concepts>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "flight/flight_state.hpp"

namespace torvane::head {

inline constexpr double kStandardGravity = 9.80665;  // m/s²

// Switches of the head simulation.
struct HeadSettings {
  bool physics = true;      // off keeps every head at rest (all zero)
  bool tilt_reflex = true;  // lean the head against the bank
  bool operator==(const HeadSettings&) const = default;
};

// Per-aircraft head state, sixteen doubles; all zero is the rest state of a new head.
struct PilotHead {
  glm::dvec3 torso_offset{0.0};    // displacement of the neck pivot from rest, m
  glm::dvec3 torso_velocity{0.0};  // m/s
  glm::dvec3 head_angles{0.0};     // roll (+ lowers the right side), pitch (+ raises the face), yaw (+ right), rad
  glm::dvec3 head_rates{0.0};      // rad/s
  double load_factor = 0.0;        // normal load factor at the seat in the last step, g (1 in level flight)
  glm::dvec3 accel_baseline{0.0};  // slow (5 s) average of the forward and sideways seat acceleration; z stays 0
  bool operator==(const PilotHead&) const = default;
};
static_assert(sizeof(PilotHead) == 16 * sizeof(double));

// Rest position of the neck pivot relative to the aircraft's reference point, by aircraft kind as stored
// in its byte: 0 is the C182; every other kind takes the Spitfire seat.
glm::dvec3 neck_pivot(std::uint8_t kind);
template <class Kind>
  requires std::is_enum_v<Kind>
glm::dvec3 neck_pivot(Kind kind) {
  return neck_pivot(static_cast<std::uint8_t>(kind));
}

// Head orientation relative to the aircraft: Rz(yaw)·Ry(pitch)·Rx(roll), roll applied first.
glm::dquat head_rotation(double roll, double pitch, double yaw);

// Roll the tilt reflex aims the head at: a quarter of the bank against it, at most 0.35 rad; 0 when off.
// `bank` is in radians, right wing down positive.
double reflex_roll_target(double bank, bool tilt_reflex);

// What one head step reads from the aircraft after its flight step.
struct HeadInputs {
  std::uint8_t kind = 0;           // aircraft kind byte (see neck_pivot)
  glm::dvec3 accel{0.0};           // specific force at the centre of gravity, body axes, m/s²
  glm::dvec3 ang_accel{0.0};       // angular acceleration, body axes, rad/s²
  flight::FlightState state;       // body rates and attitude (for the bank of the tilt reflex)
  bool paused = false;             // frozen aircraft: the head freezes too
  bool awaiting_placement = false; // aircraft not yet on the terrain: the head rests
};

// One step of length dt (seconds). Off, or awaiting placement: the head is put to rest (all zero).
// Paused: unchanged. Otherwise the torso and neck are integrated (semi-implicit Euler). Accelerations are
// limited to ±15 g and ±50 rad/s² per component; input components that are not numbers (and infinite body
// rates or bank) count as zero. A head that becomes non-finite is reset to rest.
void step_pilot_head(PilotHead& head, const HeadInputs& in, const HeadSettings& settings, double dt);

// The head keys: J toggles `physics`, O toggles `tilt_reflex`; both when both went down in the same frame.
// Returns the information lines to log (target "torvane::head"), in that order.
std::vector<std::string> apply_head_keys(HeadSettings& settings, bool j_pressed, bool o_pressed);

// ---- in the running application ----

// Registers HeadSettings, add_head and head_keys (update) and step_head (fixed rate, after the flight
// step).
class HeadPlugin {
 public:
  std::string name() const { return "torvane::head::HeadPlugin"; }
  void build(engine::App& app);
};

void add_head(engine::SystemContext& ctx);
void head_keys(engine::SystemContext& ctx);
void step_head(engine::SystemContext& ctx);

}  // namespace torvane::head
