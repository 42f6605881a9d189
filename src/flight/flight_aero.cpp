/*
 * Computes the air's and the propeller's force and moment on the aircraft, in body axes, from one
 * instant of flight. The density ratio sets the engine's power fraction, which sets thrust; thrust
 * then feeds the slipstream pressure on elevator and rudder and the torque yaw, so it is computed
 * before the loads. Nothing is remembered between calls: angle-of-attack rate and height above
 * ground arrive as inputs.
 */
#include "flight/flight_aero.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace torvane::flight {
namespace {

constexpr double deg = std::numbers::pi / 180.0;

}  // namespace

double table_lookup(std::span<const TablePoint> points, double x) {
  if (points.empty()) return 0.0;
  if (x <= points.front().x) return points.front().y;
  for (std::size_t i = 1; i < points.size(); ++i) {
    const TablePoint& a = points[i - 1];
    const TablePoint& b = points[i];
    // The first segment whose end reaches x is used, so x must increase strictly or the division
    // could be by zero. Between (0, 0) and (10, 0.4), x = 5 gives 0.2.
    if (x <= b.x) return a.y + (x - a.x) * (b.y - a.y) / (b.x - a.x);
  }
  return points.back().y;
}

double isa_density(double height_m) {
  const double h = std::max(height_m, -500.0);
  // Both layers give about 0.364 at 11000 m, so density has no visible step there. Splitting here
  // also keeps the base of the power below positive.
  if (h >= 11000.0) return 0.3639 * std::exp((h - 11000.0) / -6341.6);
  return sea_level_density * std::pow(1.0 - 2.25577e-5 * h, 4.2559);
}

double power_factor(const AeroParams& params, double sigma) {
  // Without a critical altitude the fraction is 1 at sigma = 1, 0.434 at sigma = 0.5, and held at
  // zero in very thin air.
  if (params.critical_altitude <= 0.0) return std::max(1.132 * sigma - 0.132, 0.0);
  const double sigma_c = isa_density(params.critical_altitude) / sea_level_density;
  if (sigma >= sigma_c) return 1.0;
  // Dividing by sigma_c makes this line start at exactly 1 at the critical altitude, joining the
  // constant part above.
  return std::max(1.132 * sigma / sigma_c - 0.132, 0.0);
}

double propeller_thrust(const AeroParams& params, double throttle, double airspeed, double power_fraction,
                        double sigma) {
  const double tau = std::clamp(throttle, 0.0, 1.0);
  const double eta = params.prop_eta_max * (1.0 - std::exp(-airspeed / params.prop_eta_speed));
  const double power_limited = tau * params.power_max * power_fraction * eta / std::max(airspeed, 1.0);
  // The thrust ceiling falls with the larger of the two fractions: power 0.434 at sigma 0.5 leaves
  // half the static thrust.
  const double static_limit = std::max(power_fraction, sigma) * tau * params.static_thrust;
  return std::min(static_limit, power_limited);
}

AirData air_data(glm::dvec3 body_velocity) {
  const double u = body_velocity.x, v = body_velocity.y, w = body_velocity.z;
  AirData a;
  a.airspeed = std::sqrt(u * u + v * v + w * w);
  // The floor on u keeps alpha within a quarter turn of the nose even in backward flight, and
  // gives zero at rest.
  a.alpha = std::atan2(w, std::max(u, 0.1));
  // Sideslip is meaningless near standstill, so it is zero there; the clamp keeps rounding from
  // pushing asin out of its domain.
  a.beta = a.airspeed > 0.5 ? std::asin(std::clamp(v / a.airspeed, -1.0, 1.0)) : 0.0;
  return a;
}

AeroLoads aero_loads(const AeroParams& p, const FlightControls& c, const AeroInput& in) {
  const double V = in.air.airspeed;
  const double alpha = in.air.alpha;
  const double beta = in.air.beta;
  const double sigma = in.density / sea_level_density;
  const double rate_p = in.body_rates.x, rate_q = in.body_rates.y, rate_r = in.body_rates.z;

  AeroLoads out;
  out.eas = std::sqrt(sigma) * V;

  // Control deflections, rad. A pull gives a negative elevator angle (trailing edge up).
  const double e = std::clamp(c.elevator + c.trim, -1.0, 1.0);
  const double de = -e * (e > 0.0 ? p.elevator_up_deg : p.elevator_down_deg) * deg;
  double k_a = 1.0;
  if (p.aileron_fade_eas) {
    const double r = *p.aileron_fade_eas / std::max(out.eas, 1.0);
    // Deflection falls with the square of speed, offsetting the rise in dynamic pressure: twice
    // the fade speed gives 0.25, and 0.2 is the floor.
    k_a = std::min(1.0, std::max(0.2, r * r));
  }
  const double da = k_a * c.aileron * p.aileron_deg * deg;
  const double dr = -c.rudder * p.rudder_deg * deg;

  const double flap = std::max(c.flap_deg, 0.0);
  const double dcl_flap = table_lookup(p.flap_cl, flap);
  const double dcd_flap = table_lookup(p.flap_cd, flap);
  const double dcm_flap = table_lookup(p.flap_cm, flap);

  const double pf = power_factor(p, sigma);
  const double thrust = propeller_thrust(p, c.throttle, V, pf, sigma);
  out.thrust = thrust;

  const double alpha_stall = alpha >= 0.0 ? p.alpha_stall_pos : p.alpha_stall_neg;
  // A smooth blend from 0 to 1 that is 0.5 exactly at the stall angle and about 0.88 at 0.05 rad
  // beyond it.
  const double s = 1.0 / (1.0 + std::exp(-40.0 * (std::fabs(alpha) - alpha_stall)));
  out.stall_blend = s;

  // Beyond |alpha| = 0.5 the wing is a flat plate.
  const double cl_alpha = std::fabs(alpha) <= 0.5 ? table_lookup(p.cl_table, alpha) : 0.9 * std::sin(2.0 * alpha);

  // The floor keeps the rate terms, which divide by speed, bounded when the aircraft is nearly
  // stationary.
  const double v_rate = std::max(V, 10.0);
  const double b_hat = p.span / (2.0 * v_rate);
  const double c_hat = p.chord / (2.0 * v_rate);
  const double ge_height = std::clamp(in.height_above_ground / p.span, 0.0, 1.0);
  // Lift gains 15 % at zero height, 3.75 % at half a span and nothing from one span up.
  const double ground_effect = 1.0 + 0.15 * (1.0 - ge_height) * (1.0 - ge_height);

  const double sin_alpha = std::sin(alpha);
  const double sin_beta = std::sin(beta);
  const double cl = p.cl_q * rate_q * c_hat + p.cl_adot * in.alpha_rate * c_hat + (cl_alpha + dcl_flap) * ground_effect;
  // As the stall blend rises, induced drag fades out and flat-plate drag takes over. Ground effect
  // divides the induced part.
  const double cd = p.cd0 + (1.0 - s) * p.k_induced * cl * cl / ground_effect + 1.2 * s * sin_alpha * sin_alpha +
                    dcd_flap + 0.3 * sin_beta * sin_beta + 0.03 * std::fabs(de);
  const double cm_alpha = table_lookup(p.cm_alpha_table, alpha);
  const double cm_de = table_lookup(p.cm_de_table, alpha);
  const double cm_adot = table_lookup(p.cm_adot_table, alpha);

  // Surfaces in the propeller slipstream (elevator and rudder) see its extra pressure.
  const double qbar = 0.5 * in.density * V * V;
  const double q_wash = 0.3 * thrust / (std::numbers::pi * p.prop_radius * p.prop_radius);
  const double S = p.wing_area;

  // Lift at right angles to the airflow in the plane of symmetry, drag against it.
  glm::dvec3 aero(0.0);
  // At or below 0.5 m/s the flow direction is undefined, so lift and drag are left out; thrust and
  // side force still apply.
  if (V > 0.5) {
    const double lift = p.cl_de * de * (qbar + q_wash) * S + cl * qbar * S;
    const double drag = cd * qbar * S;
    const glm::dvec3 vb = in.body_velocity;
    const glm::dvec3 flow = vb / V;
    glm::dvec3 lift_dir(vb.z / V, 0.0, -vb.x / V);
    const double inv_len = 1.0 / std::sqrt(lift_dir.x * lift_dir.x + lift_dir.z * lift_dir.z);
    // Purely sideways flow has no direction in the plane of symmetry; the inverse length is then
    // infinite and lift becomes zero.
    lift_dir = std::isfinite(inv_len) && inv_len > 0.0 ? lift_dir * inv_len : glm::dvec3(0.0);
    aero = lift * lift_dir - drag * flow;
  }

  const double side = (p.cy_beta * beta + p.cy_r * rate_r * b_hat) * qbar * S + p.cy_dr * dr * (qbar + q_wash) * S;
  out.force = glm::dvec3(thrust + aero.x, side + aero.y, aero.z);

  const double b = p.span;
  const double chord = p.chord;
  const double roll = (p.cl_beta * beta + p.cl_p * rate_p * b_hat + p.cl_r * rate_r * b_hat +
                       (1.0 - 0.5 * s) * p.cl_da * da + p.cl_dr * dr) *
                      b * qbar * S;
  // The stall moment opposes the angle of attack: nose down when alpha is positive, nose up when
  // it is negative.
  const double alpha_sign = alpha >= 0.0 ? 1.0 : -1.0;
  const double pitch = cm_de * de * chord * (qbar + q_wash) * S +
                       (dcm_flap + p.cm_q * rate_q * c_hat + cm_adot * in.alpha_rate * c_hat +
                        std::clamp(alpha, -0.4, 0.4) * cm_alpha + p.cm0 - alpha_sign * s * p.cm_stall) *
                           chord * qbar * S;
  // The propeller's yaw to the left fades linearly with airspeed: half remains at 35 m/s and none
  // from 70 m/s.
  const double yaw = -p.torque_yaw_arm * thrust * std::max(1.0 - V / 70.0, 0.0) +
                     p.cn_dr * dr * b * (qbar + q_wash) * S +
                     (p.cn_beta * beta + p.cn_p * rate_p * b_hat + p.cn_r * rate_r * b_hat + p.cn_da * da) * b * qbar * S;
  out.moment = glm::dvec3(roll, pitch, yaw);
  return out;
}

}  // namespace torvane::flight
