/*
 * Advances velocity, position, body rates and attitude in place by one step, and returns the
 * angular acceleration for reporting.
 */
#include "flight/flight_motion.hpp"

#include <cmath>

namespace torvane::flight {

glm::dvec3 integrate_motion(FlightState& state, const AeroParams& params, glm::dvec3 force, glm::dvec3 moment,
                            double dt) {
  state.velocity += (force / params.mass) * dt;
  // Uses the velocity just updated; this order keeps stiff wheel springs steadier than using the
  // old one.
  state.position += state.velocity * dt;

  const double p = state.body_rates.x, q = state.body_rates.y, r = state.body_rates.z;
  const glm::dvec3 ang_accel((moment.x - (params.izz - params.iyy) * q * r) / params.ixx,
                             (moment.y - (params.ixx - params.izz) * r * p) / params.iyy,
                             (moment.z - (params.iyy - params.ixx) * p * q) / params.izz);
  state.body_rates += ang_accel * dt;

  const glm::dvec3 turn = state.body_rates * dt;
  const double turn2 = glm::dot(turn, turn);
  glm::dquat increment(1.0, 0.0, 0.0, 0.0);
  // Without rotation the axis would be a division by zero.
  if (turn2 != 0.0) {
    const double angle = std::sqrt(turn2);
    increment = glm::dquat(std::cos(0.5 * angle), (turn / angle) * std::sin(0.5 * angle));
  }
  // Multiplying on the right applies the turn about body axes; normalising stops rounding drift.
  state.attitude = glm::normalize(state.attitude * increment);
  return ang_accel;
}

}  // namespace torvane::flight
