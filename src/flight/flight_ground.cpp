/*
 * Replaces the terrain by a flat plane and works out how the wheels push back on it. The caller
 * builds the plane first, then passes it with the same state to the wheel forces and the crash
 * test, which needs the contact flag from the wheels. Neither function changes the state.
 */
#include "flight/flight_ground.hpp"

#include <algorithm>
#include <cmath>

#include "world/geo.hpp"

namespace torvane::flight {
namespace {

// The component of `dir` in the plane, of unit length; zero when it has none.
glm::dvec3 in_plane_unit(glm::dvec3 dir, glm::dvec3 up) {
  const glm::dvec3 t = dir - up * glm::dot(up, dir);
  const double inv_len = 1.0 / std::sqrt(glm::dot(t, t));
  // A nose pointing along the normal makes the inverse length infinite; the zero vector then
  // removes friction and leaves only the normal force.
  return std::isfinite(inv_len) && inv_len > 0.0 ? t * inv_len : glm::dvec3(0.0);
}

}  // namespace

GroundPlane ground_plane(double lat_rad, double lon_rad, double ground_height) {
  const double n = geo::prime_vertical_radius(lat_rad);
  const double sl = std::sin(lat_rad), cl = std::cos(lat_rad);
  const double so = std::sin(lon_rad), co = std::cos(lon_rad);
  GroundPlane g;
  g.point = {(n + ground_height) * cl * co, (n + ground_height) * cl * so,
             (n * geo::wgs84::one_minus_e2 + ground_height) * sl};
  g.up = {cl * co, cl * so, sl};
  return g;
}

GearContact gear_contact(const AeroParams& params, const GroundPlane& ground, const FlightState& state,
                         const FlightControls& controls) {
  const glm::dquat& att = state.attitude;
  const glm::dvec3 up = ground.up;
  const glm::dvec3 omega = att * state.body_rates;
  const glm::dvec3 nose = att * glm::dvec3(1.0, 0.0, 0.0);

  // The steerable wheel turns about the ground normal: right rudder turns a nose wheel right and a tail
  // wheel left.
  const double steer = -max_steering * params.steer_sign * controls.rudder;
  // A quaternion takes half the angle, and `up` must be of unit length for this to be a pure
  // rotation.
  const glm::dquat turn(std::cos(0.5 * steer), up * std::sin(0.5 * steer));
  const glm::dvec3 steered_nose = turn * nose;

  const glm::dquat to_body = glm::inverse(att);
  GearContact out;
  for (std::size_t i = 0; i < params.gear_points.size(); ++i) {
    const glm::dvec3 r = att * params.gear_points[i];
    const double d = ground.height_of(state.position + r);
    if (d >= 0.0) continue;

    // The cap limits the spring part to 45000 N per wheel, however deep the wheel lies.
    const double penetration = std::min(-d, max_penetration);
    const glm::dvec3 v_contact = state.velocity + glm::cross(omega, r);
    // At 0.1 m depth the spring gives 9000 N; sinking at 1 m/s doubles it and rising at 1 m/s
    // cancels it. The zero floor stops the damper from pulling the wheel down.
    const double normal = std::max(wheel_spring * penetration - wheel_damper * glm::dot(up, v_contact), 0.0);

    const glm::dvec3 roll_dir = in_plane_unit(i == 0 ? steered_nose : nose, up);
    const glm::dvec3 side_dir = glm::cross(up, roll_dir);
    const double mu = i == 0 ? rolling_friction : rolling_friction + brake_friction * controls.brakes;
    // The tanh lets friction pass smoothly through zero as the wheel stops instead of jumping
    // between signs.
    const double f_roll = -mu * normal * std::tanh(2.0 * glm::dot(roll_dir, v_contact));
    const double f_side = -side_friction * normal * std::tanh(glm::dot(side_dir, v_contact) / side_velocity_scale);

    const glm::dvec3 f = f_side * side_dir + f_roll * roll_dir + normal * up;
    out.force += f;
    // The force stays in world axes but the moment is turned into body axes, where the aerodynamic
    // moment it joins is expressed.
    out.moment += to_body * glm::cross(r, f);
    out.on_ground = true;
  }
  return out;
}

bool crash_detected(const AeroParams& params, const GroundPlane& ground, const FlightState& state, bool on_ground) {
  for (const glm::dvec3& point : params.structure_points) {
    if (ground.height_of(state.position + state.attitude * point) < 0.0) return true;
  }
  return on_ground && glm::dot(ground.up, state.velocity) < -crash_sink_rate;
}

}  // namespace torvane::flight
