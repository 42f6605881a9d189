// Plain records shared by the start of the simulator, the flight model and the camera.
//
// Conventions:
// - Body axes: x forward along the fuselage, y toward the right wing tip, z down. Body rates p, q, r
//   are the angular velocity about body x, y, z (right-handed), rad/s.
// - World axes: WGS84 ECEF, metres. The Earth does not rotate in the dynamics and there is no wind, so
//   ECEF velocities are velocities over the ground and through the air.
// - The attitude turns a body-axis vector b into ECEF as q·b·q⁻¹ (`attitude * b` in GLM).
// - Up is the ellipsoid normal at the point's geodetic latitude and longitude; north and east follow
//   from the same latitude and longitude.
// - Angles at interfaces are degrees, inside the model radians; heights are above the ellipsoid.
#pragma once

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

namespace torvane::flight {

// Geographic start pose of the aircraft.
struct StartPosition {
  double lat = 0.0;      // geodetic latitude, deg
  double lon = 0.0;      // longitude, east positive, deg
  double alt = 0.0;      // height above the ellipsoid, m
  double heading = 0.0;  // direction of the nose, clockwise from true north, deg
  double speed = 0.0;    // along the nose, m/s; below 1 means standing on the ground
};

// Physics state of an aircraft.
struct FlightState {
  glm::dquat attitude{1.0, 0.0, 0.0, 0.0};  // unit quaternion turning body axes into ECEF axes
  glm::dvec3 position{0.0};                 // ECEF position of the centre of gravity, m
  glm::dvec3 velocity{0.0};                 // ECEF velocity of the centre of gravity, m/s
  glm::dvec3 body_rates{0.0};               // p, q, r, rad/s
};

// Euler angles of the attitude relative to the local horizon, degrees.
struct Attitude {
  double heading = 0.0;  // nose direction clockwise from true north, [0, 360)
  double pitch = 0.0;    // nose above the horizon, [-90, 90]
  double roll = 0.0;     // right wing down positive, [-90, 90]
};

// Level flight (or standing) at the start pose: nose horizontal along the heading, wings level,
// velocity speed · nose, no rotation.
FlightState state_from_start(const StartPosition& start);

// Heading, pitch and roll in the local frame at the geodetic latitude and longitude of the position.
Attitude attitude_from_state(const FlightState& state);

}  // namespace torvane::flight
