// Atmosphere, air data, propulsion and aerodynamic loads of the flight model. Pure functions of their
// arguments; nothing allocates.
#pragma once

#include <span>

#include <glm/glm.hpp>

#include "flight/flight_model.hpp"

namespace torvane::flight {

inline constexpr double sea_level_density = 1.225;  // kg/m³
inline constexpr double standard_gravity = 9.80665;  // m/s²

// Piecewise-linear lookup with clamped ends: the first y at or before the first x, the last y beyond the
// last x. A single point always gives its y; an empty table gives 0.
double table_lookup(std::span<const TablePoint> points, double x);

// Two-layer ISA density (kg/m³) at a height above the ellipsoid (m); heights below -500 m count as -500.
double isa_density(double height_m);

// Engine power at altitude as a fraction of `power_max`, for a density ratio sigma = rho / 1.225.
double power_factor(const AeroParams& params, double sigma);

// Propeller thrust (N) along body +x: the lesser of the power-limited and the static thrust.
double propeller_thrust(const AeroParams& params, double throttle, double airspeed, double power_fraction,
                        double sigma);

// Airflow relative to the body.
struct AirData {
  double airspeed = 0.0;  // m/s
  double alpha = 0.0;     // rad
  double beta = 0.0;      // rad
};

// Airspeed and flow angles from the body-axis velocity (u, v, w).
AirData air_data(glm::dvec3 body_velocity);

// Everything the aerodynamics need besides the parameters and the controls.
struct AeroInput {
  glm::dvec3 body_velocity{0.0};        // u, v, w, m/s
  AirData air;                          // air_data(body_velocity)
  glm::dvec3 body_rates{0.0};           // p, q, r
  double density = sea_level_density;   // kg/m³
  double alpha_rate = 0.0;              // rad/s
  double height_above_ground = 1e9;     // m, for the ground effect
};

// Forces and moments in body axes, and the quantities the step reports.
struct AeroLoads {
  glm::dvec3 force{0.0};   // N: thrust, lift, drag and side force
  glm::dvec3 moment{0.0};  // N m: roll, pitch, yaw
  double eas = 0.0;        // m/s
  double stall_blend = 0.0;
  double thrust = 0.0;     // N
};

// Aerodynamic and propeller loads. The controls must already lie within their ranges.
AeroLoads aero_loads(const AeroParams& params, const FlightControls& controls, const AeroInput& in);

}  // namespace torvane::flight
