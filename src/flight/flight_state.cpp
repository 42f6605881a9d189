/*
 * Converts a geographic start pose into the ECEF flight state, and that state back into heading,
 * pitch and roll. Both directions build the local north, east and up at the aircraft's own
 * position, so a fresh start state reads back as its start heading with pitch and roll near zero.
 */
#include "flight/flight_state.hpp"

#include <algorithm>
#include <cmath>

#include "world/geo.hpp"

namespace torvane::flight {

FlightState state_from_start(const StartPosition& start) {
  namespace wgs84 = geo::wgs84;
  const double lat = start.lat * geo::rad_per_deg;
  const double lon = start.lon * geo::rad_per_deg;
  const double heading = start.heading * geo::rad_per_deg;

  const double n = geo::prime_vertical_radius(lat);
  const double cl = std::cos(lat);
  FlightState s;
  s.position = {(n + start.alt) * cl * std::cos(lon), (n + start.alt) * cl * std::sin(lon),
                (n * wgs84::one_minus_e2 + start.alt) * std::sin(lat)};

  // Heading 0 gives north and 90 gives east, so the nose turns clockwise seen from above.
  const glm::dvec3 forward = std::cos(heading) * geo::north_at(lat, lon) + std::sin(heading) * geo::east_at(lon);
  const glm::dvec3 down = -geo::up_at(lat, lon);
  // The order of the cross product matters: with the nose north, down × north is east, the right
  // wing's side.
  const glm::dvec3 right = glm::cross(down, forward);
  s.attitude = geo::quat_from_axes(forward, right, down);
  s.velocity = start.speed * forward;
  s.body_rates = glm::dvec3(0.0);
  return s;
}

Attitude attitude_from_state(const FlightState& state) {
  const glm::dmat3 enu = geo::enu_matrix_at(state.position);
  const glm::dvec3 forward = state.attitude * glm::dvec3(1.0, 0.0, 0.0);
  const glm::dvec3 right = state.attitude * glm::dvec3(0.0, 1.0, 0.0);

  double heading = std::atan2(glm::dot(enu[0], forward), glm::dot(enu[1], forward)) * geo::deg_per_rad;
  if (heading < 0.0) heading += 360.0;
  if (heading >= 360.0) heading -= 360.0;  // a tiny negative angle rounds to 360 above
  // Rounding can push a unit dot product just past ±1.
  const double up_forward = std::clamp(glm::dot(forward, enu[2]), -1.0, 1.0);
  const double up_right = std::clamp(glm::dot(right, enu[2]), -1.0, 1.0);
  // An arcsine cannot tell a bank of 120 degrees from one of 60, so level inverted flight reads as
  // roll 0.
  return {heading, std::asin(up_forward) * geo::deg_per_rad, std::asin(-up_right) * geo::deg_per_rad};
}

}  // namespace torvane::flight
