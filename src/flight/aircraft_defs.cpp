/*
 * Holds the parameter sets of the two aircraft and derives the state and throttle a flight begins
 * with. aircraft_params picks a set, make_flight_model hands it to a new AeroModel, and
 * initial_state and initial_throttle turn a start pose into matching values. The last two share
 * the 1 m/s limit between a standing and a flying start, so it has to change in both. Each choice
 * by kind tests for the Spitfire alone, and another value gets the Cessna 182.
 */
#include "flight/aircraft_defs.hpp"

#include <algorithm>
#include <cmath>

namespace torvane::flight {
namespace {

AeroParams cessna_182() {
  AeroParams a;
  a.aileron_fade_eas = std::nullopt;
  // Pairs of angle of attack in radians and lift coefficient, in rising order of angle. Lift peaks
  // at 1.78 at 0.305 rad and has dropped to 0.8 by 0.5 rad.
  a.cl_table = {{-0.5, -0.76}, {-0.25, -0.75}, {-0.18, -0.62}, {-0.09, -0.22}, {0.0, 0.25},
                {0.14, 1.02},  {0.21, 1.4},    {0.25, 1.59},   {0.28, 1.71},   {0.305, 1.78},
                {0.32, 1.75},  {0.34, 1.62},   {0.36, 1.3},    {0.4, 1.02},    {0.5, 0.8}};
  // The first column of the three flap tables is the flap angle in degrees. Its values are the
  // detents that flap_schedule lists for this aircraft, so change both together.
  a.flap_cl = {{0.0, 0.0}, {10.0, 0.22}, {20.0, 0.36}, {30.0, 0.45}};
  a.flap_cd = {{0.0, 0.0}, {10.0, 0.0186}, {20.0, 0.0319}, {30.0, 0.0427}};
  a.flap_cm = {{0.0, 0.0}, {10.0, -0.0654}, {20.0, -0.0981}, {30.0, -0.114}};
  a.cm_alpha_table = {{0.0, -0.613}, {0.0943, -0.65}};
  a.cm_de_table = {{0.0, -0.622}, {0.0943, -0.869}};
  a.cm_adot_table = {{0.0, -7.27}, {0.0943, -5.57}};
  a.alpha_stall_pos = 0.32;
  a.alpha_stall_neg = 0.2;
  a.cd0 = 0.0235;
  a.k_induced = 0.075;
  a.cl_adot = 1.7;
  a.cl_q = 3.9;
  a.cl_de = 0.43;
  a.cy_beta = -0.393;
  a.cy_r = 0.214;
  a.cy_dr = 0.187;
  a.cm0 = 0.04;
  a.cm_q = -12.4;
  a.cm_stall = 0.15;
  a.cl_beta = -0.0923;
  a.cl_p = -0.484;
  a.cl_r = 0.0798;
  a.cl_da = 0.15;
  a.cl_dr = 0.0147;
  a.cn_beta = 0.0587;
  a.cn_p = -0.0278;
  a.cn_r = -0.0937;
  a.cn_da = -0.0216;
  a.cn_dr = -0.0645;
  a.elevator_up_deg = 28.0;
  a.elevator_down_deg = 23.0;
  a.aileron_deg = 17.5;
  a.rudder_deg = 16.0;
  // Points are in body axes from the centre of gravity: +x forward, +y right, +z down.
  a.structure_points = {{-0.1, -5.6, -0.9}, {-0.1, 5.6, -0.9}, {-5.5, 0.0, 0.2}, {2.76, 0.0, 0.85}};
  a.mass = 1300.0;
  a.ixx = 1389.7670549084858;
  a.iyy = 1973.7936772046587;
  a.izz = 2884.442595673877;
  a.wing_area = 16.17;
  a.span = 10.91;
  a.chord = 1.494;
  a.power_max = 171500.0;
  a.critical_altitude = 0.0;
  a.static_thrust = 3800.0;
  a.prop_radius = 1.0;
  a.prop_eta_max = 0.82;
  a.prop_eta_speed = 22.0;
  a.torque_yaw_arm = 0.0;
  a.gear_points = {glm::dvec3(1.42, 0.0, 1.3), glm::dvec3(-0.3, -1.42, 1.355), glm::dvec3(-0.3, 1.42, 1.355)};
  a.steer_sign = 1.0;
  return a;
}

AeroParams spitfire() {
  AeroParams a;
  a.aileron_fade_eas = 90.0;
  a.cl_table = {{-0.5, -0.7}, {-0.25, -0.85}, {-0.2, -0.75}, {-0.1, -0.3}, {0.0, 0.15},
                {0.1, 0.6},   {0.2, 1.05},    {0.26, 1.3},   {0.29, 1.42}, {0.31, 1.46},
                {0.33, 1.42}, {0.36, 1.24},   {0.4, 1.05},   {0.5, 0.85}};
  a.flap_cl = {{0.0, 0.0}, {85.0, 0.42}};
  a.flap_cd = {{0.0, 0.0}, {85.0, 0.1}};
  a.flap_cm = {{0.0, 0.0}, {85.0, -0.06}};
  a.cm_alpha_table = {{0.0, -0.42}, {0.1, -0.45}};
  a.cm_de_table = {{0.0, -0.8}, {0.1, -0.95}};
  a.cm_adot_table = {{0.0, -4.5}, {0.1, -4.0}};
  a.alpha_stall_pos = 0.33;
  a.alpha_stall_neg = 0.21;
  a.cd0 = 0.0212;
  a.k_induced = 0.063;
  a.cl_adot = 1.5;
  a.cl_q = 4.5;
  a.cl_de = 0.35;
  a.cy_beta = -0.45;
  a.cy_r = 0.2;
  a.cy_dr = 0.15;
  a.cm0 = 0.015;
  a.cm_q = -10.0;
  a.cm_stall = 0.1;
  a.cl_beta = -0.075;
  a.cl_p = -0.45;
  a.cl_r = 0.07;
  a.cl_da = 0.11;
  a.cl_dr = 0.01;
  a.cn_beta = 0.065;
  a.cn_p = -0.03;
  a.cn_r = -0.095;
  a.cn_da = -0.012;
  a.cn_dr = -0.065;
  a.elevator_up_deg = 28.0;
  a.elevator_down_deg = 23.0;
  a.aileron_deg = 22.0;
  a.rudder_deg = 28.0;
  a.structure_points = {{-1.0, -5.6, 0.35}, {-1.0, 5.6, 0.35}, {2.15, 0.0, 1.52}, {-5.6, 0.0, -1.6}};
  a.mass = 2800.0;
  a.ixx = 6000.0;
  a.iyy = 7500.0;
  a.izz = 12500.0;
  a.wing_area = 22.48;
  a.span = 11.23;
  a.chord = 2.16;
  a.power_max = 850000.0;
  a.critical_altitude = 5000.0;
  a.static_thrust = 14000.0;
  a.prop_radius = 1.635;
  a.prop_eta_max = 0.85;
  a.prop_eta_speed = 30.0;
  a.torque_yaw_arm = 0.22;
  a.gear_points = {glm::dvec3(-5.57, 0.0, 0.51), glm::dvec3(0.34, -0.9, 1.89), glm::dvec3(0.34, 0.9, 1.89)};
  // The centreline wheel is the tail wheel here, 5.57 m behind the centre of gravity, where the
  // same deflection turns the aircraft the other way. The sign is therefore opposite to that of
  // the Cessna with its nose wheel.
  a.steer_sign = -1.0;
  return a;
}

// Half of the Spitfire's nose-up ground pitch.
constexpr double spitfire_half_pitch = 0.11431906600562858;

}  // namespace

// Follows from gear_points. The Cessna value is the 1.355 m depth of its main wheels. For the
// Spitfire, pitching the main wheels by 0.2286 rad gives 1.89 * cos - 0.34 * sin, about 1.76 m,
// and the tail wheel comes out at nearly the same depth. Moving a wheel means updating this too.
double standing_height(SelectedAircraft kind) { return kind == SelectedAircraft::Spitfire ? 1.763 : 1.355; }

AeroParams aircraft_params(SelectedAircraft kind) {
  return kind == SelectedAircraft::Spitfire ? spitfire() : cessna_182();
}

std::unique_ptr<FlightModel> make_flight_model(SelectedAircraft kind) {
  return std::make_unique<AeroModel>(aircraft_params(kind));
}

FlightState initial_state(const StartPosition& start, SelectedAircraft kind) {
  const bool spitfire = kind == SelectedAircraft::Spitfire;
  if (start.speed < 1.0) {
    FlightState s = state_from_start(start);
    if (spitfire) {
      // A quaternion holds half the rotation angle, hence the half pitch, which must stay half of
      // spitfire_ground_pitch. Multiplying on the right turns the aircraft about its own y axis,
      // whatever its heading.
      s.attitude = s.attitude * glm::dquat(std::cos(spitfire_half_pitch), 0.0, std::sin(spitfire_half_pitch), 0.0);
    }
    return s;
  }
  // The minimum is applied to a copy, so the caller's start keeps its speed. A Spitfire start at
  // 60 m/s flies at 100, one at 120 stays at 120.
  StartPosition flying = start;
  if (spitfire) flying.speed = std::max(start.speed, 100.0);
  return state_from_start(flying);
}

double initial_throttle(const StartPosition& start) { return start.speed < 1.0 ? 0.0 : 0.75; }

}  // namespace torvane::flight
