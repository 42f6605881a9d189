// The six-degree-of-freedom flight model: the records it reads and writes, the flight-model interface
// and its one implementation, `AeroModel`.
//
// A step advances one aircraft by one fixed step (1/240 s in the simulator) in WGS84 ECEF coordinates:
// air data and density at the aircraft, aerodynamic coefficients from tables and stability derivatives,
// propeller thrust, landing-gear contact against a ground plane under the aircraft, crash detection,
// then a semi-implicit Euler step of velocity, position, body rates and attitude. Axis, unit and
// quaternion conventions are those of flight_state.hpp. Nothing here depends on the engine: the ground
// height comes in through a callback, so the model runs the same in the simulator, tests and benchmarks.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "flight/flight_state.hpp"

namespace torvane::flight {

// Which aircraft is flown. Stored in one byte.
enum class SelectedAircraft : std::uint8_t {
  C182 = 0,
  Spitfire = 1,
};

// "Cessna 182" or "Supermarine Spitfire Mk II".
std::string_view display_name(SelectedAircraft kind);

// Control positions.
struct FlightControls {
  double aileron = 0.0;            // -1..1, positive rolls right (right wing down)
  double elevator = 0.0;           // -1..1, positive pulls the nose up
  double rudder = 0.0;             // -1..1, positive yaws the nose right
  double throttle = 0.0;           // 0..1
  double brakes = 0.0;             // 0..1, wheel brakes of the two main wheels
  double trim = 0.0;               // -1..1, added to the elevator before clamping, positive nose up
  double flap_deg = 0.0;           // present flap angle, deg
  std::uint64_t flap_detent = 0;   // index of the selected flap detent (the control reader moves flap_deg)
};

// Result of one step, written whole by every step.
struct FlightOutput {
  double airspeed = 0.0;            // true airspeed, m/s
  double eas = 0.0;                 // equivalent airspeed sqrt(rho / 1.225) * airspeed, m/s
  glm::dvec3 accel{0.0};            // non-gravitational acceleration of the centre of gravity, body axes, m/s²
                                    // (what an accelerometer reads: level flight gives about (0, 0, -9.8))
  glm::dvec3 ang_accel{0.0};        // p-dot, q-dot, r-dot, rad/s²
  double alpha = 0.0;               // angle of attack, rad
  double beta = 0.0;                // sideslip, rad
  double agl = 0.0;                 // height of the centre of gravity above the terrain, m; NaN without terrain
  bool stall = false;               // the wing is stalled
  bool on_ground = false;           // at least one wheel touches the ground
  bool crashed = false;             // the aircraft has crashed (see AeroModel::step for how long this holds)
  bool diverged = false;            // the state was, or would have become, non-finite or absurd; the state
                                    // was left as it came in and `crashed` is set too, so the usual reset
                                    // takes the aircraft back to its start
};

// Ground height (m above the WGS84 ellipsoid) at a geodetic latitude and longitude in degrees; nothing
// when no ground is known there. An empty function means no ground anywhere.
using TerrainHeightFn = std::function<std::optional<double>(double lat_deg, double lon_deg)>;

// The dynamics object of one aircraft.
class FlightModel {
 public:
  virtual ~FlightModel() = default;

  // Advances `state` by `dt` seconds under `controls`; calls `terrain` at most once.
  virtual FlightOutput step(FlightState& state, const FlightControls& controls, const TerrainHeightFn& terrain,
                            double dt) = 0;
};

// One (x, y) point of a piecewise-linear table; x strictly increasing along a table.
struct TablePoint {
  double x = 0.0;
  double y = 0.0;
};
using Table = std::vector<TablePoint>;

// Everything that distinguishes one aircraft in the flight model. Angles in rad unless named _deg;
// body-axis points in metres (x forward, y right, z down) relative to the centre of gravity.
struct AeroParams {
  std::optional<double> aileron_fade_eas;  // m/s; above it the aileron deflection is scaled down
  Table cl_table;                          // alpha -> lift coefficient of the clean wing, |alpha| <= 0.5
  Table flap_cl;                           // flap deg -> lift coefficient increment
  Table flap_cd;                           // flap deg -> drag coefficient increment
  Table flap_cm;                           // flap deg -> pitching-moment coefficient increment
  Table cm_alpha_table;                    // alpha -> pitch stiffness Cm_alpha, 1/rad
  Table cm_de_table;                       // alpha -> elevator power Cm_de, 1/rad
  Table cm_adot_table;                     // alpha -> pitch damping by alpha rate, Cm_adot
  double alpha_stall_pos = 0.0;            // stall angle for positive alpha
  double alpha_stall_neg = 0.0;            // stall angle magnitude for negative alpha
  double cd0 = 0.0;
  double k_induced = 0.0;
  double cl_adot = 0.0;
  double cl_q = 0.0;
  double cl_de = 0.0;
  double cy_beta = 0.0;
  double cy_r = 0.0;
  double cy_dr = 0.0;
  double cm0 = 0.0;
  double cm_q = 0.0;
  double cm_stall = 0.0;                   // nose-down pitching moment of the fully stalled wing
  double cl_beta = 0.0;                    // rolling moment (not lift) by sideslip
  double cl_p = 0.0;
  double cl_r = 0.0;
  double cl_da = 0.0;
  double cl_dr = 0.0;
  double cn_beta = 0.0;
  double cn_p = 0.0;
  double cn_r = 0.0;
  double cn_da = 0.0;
  double cn_dr = 0.0;
  double elevator_up_deg = 0.0;            // travel for a pull command
  double elevator_down_deg = 0.0;          // travel for a push command
  double aileron_deg = 0.0;
  double rudder_deg = 0.0;
  std::vector<glm::dvec3> structure_points;  // airframe points whose ground contact is a crash
  double mass = 0.0;                       // kg
  double ixx = 0.0, iyy = 0.0, izz = 0.0;  // principal moments of inertia, kg m²
  double wing_area = 0.0;                  // m²
  double span = 0.0;                       // m
  double chord = 0.0;                      // mean chord, m
  double power_max = 0.0;                  // W at full throttle, sea level or up to the critical altitude
  double critical_altitude = 0.0;          // m; 0 for a normally aspirated engine
  double static_thrust = 0.0;              // N, thrust ceiling at full throttle
  double prop_radius = 0.0;                // m
  double prop_eta_max = 0.0;               // peak propeller efficiency
  double prop_eta_speed = 0.0;             // m/s, speed scale of the efficiency rise
  double torque_yaw_arm = 0.0;             // m, yawing moment per newton of thrust at low speed
  std::array<glm::dvec3, 3> gear_points{}; // wheel contact points; [0] steers, [1] and [2] are braked
  double steer_sign = 1.0;                 // +1 nose wheel, -1 tail wheel
};

// Range of states the model accepts and produces; anything beyond it (or non-finite) is reported as
// diverged rather than stepped.
inline constexpr double max_position_m = 1e9;
inline constexpr double max_speed_mps = 1e5;
inline constexpr double max_body_rate = 1e4;  // rad/s

// True when every component is finite, the attitude is not zero and position, speed and body rates lie
// within the limits above.
bool state_in_range(const FlightState& state);

// The flight model of one aircraft: its parameter set and the angle of attack of its previous step.
//
// A crash latches: once a step reports `crashed`, later steps handed the very state that step left
// behind change nothing and return the crash step's output again, so the flag survives until whoever
// reads it has reset the aircraft. Any other state (a reset, a placement, a teleport) releases the latch
// and is stepped normally.
class AeroModel final : public FlightModel {
 public:
  explicit AeroModel(AeroParams params) : params_(std::move(params)) {}

  FlightOutput step(FlightState& state, const FlightControls& controls, const TerrainHeightFn& terrain,
                    double dt) override;

  const AeroParams& params() const { return params_; }
  std::optional<double> prev_alpha() const { return prev_alpha_; }

 private:
  AeroParams params_;
  std::optional<double> prev_alpha_;
  std::optional<FlightState> crashed_state_;  // the state the crash step left; empty when not latched
  FlightOutput crashed_output_;
};

}  // namespace torvane::flight
