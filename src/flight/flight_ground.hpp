// Landing-gear contact and crash detection of the flight model against a ground plane.
//
// The ground is one plane per step: through the terrain height directly under the centre of gravity,
// at right angles to the ellipsoid normal there. Every wheel and airframe point is tested against that
// one plane. The functions work in any right-handed frame; the step passes ECEF vectors.
#pragma once

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "flight/flight_model.hpp"

namespace torvane::flight {

inline constexpr double wheel_spring = 90000.0;          // N/m
inline constexpr double wheel_damper = 9000.0;           // N s/m
inline constexpr double max_penetration = 0.5;           // m
inline constexpr double rolling_friction = 0.02;
inline constexpr double brake_friction = 0.5;            // added at full brakes
inline constexpr double side_friction = 0.8;
inline constexpr double side_velocity_scale = 0.3;       // m/s
inline constexpr double max_steering = 0.25;             // rad at full rudder
inline constexpr double crash_sink_rate = 6.0;           // m/s

struct GroundPlane {
  glm::dvec3 point{0.0};  // a point of the plane
  glm::dvec3 up{0.0};     // unit normal, pointing away from the ground

  // Height of a point above the plane (negative below it).
  double height_of(glm::dvec3 q) const { return glm::dot(q - point, up); }
};

// The plane at ellipsoid height `ground_height` through the ellipsoid normal at geodetic latitude and
// longitude (radians).
GroundPlane ground_plane(double lat_rad, double lon_rad, double ground_height);

// Sum of the wheel forces of one step.
struct GearContact {
  glm::dvec3 force{0.0};   // world axes, N
  glm::dvec3 moment{0.0};  // body axes, N m, about the centre of gravity
  bool on_ground = false;  // at least one wheel is strictly below the plane
};

// Spring-damper wheels with rolling, braking and side friction; the first gear point steers with the
// rudder. Uses the state as it is (position, velocity, attitude, body rates).
GearContact gear_contact(const AeroParams& params, const GroundPlane& ground, const FlightState& state,
                         const FlightControls& controls);

// True when an airframe point lies strictly below the plane, or when a wheel touches (`on_ground`) and the
// centre of gravity sinks along the normal faster than the crash sink rate.
bool crash_detected(const AeroParams& params, const GroundPlane& ground, const FlightState& state, bool on_ground);

}  // namespace torvane::flight
