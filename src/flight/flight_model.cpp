/*
 * Runs one aircraft through a fixed step. All loads are computed from a copy of the incoming
 * state, summed as a world-axis force and a body-axis moment, and then integrated into the
 * caller's state. The result is checked afterwards, and a bad one is rolled back. Between steps
 * the object keeps the previous angle of attack and, after a crash, the state and output to
 * repeat.
 */
#include "flight/flight_model.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "flight/flight_aero.hpp"
#include "flight/flight_ground.hpp"
#include "flight/flight_motion.hpp"
#include "world/geo.hpp"

namespace torvane::flight {
namespace {

bool finite(glm::dvec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

bool same_state(const FlightState& a, const FlightState& b) {
  // Exact comparison is intended: the latched state is a plain copy, so any edit by the caller
  // counts as a new state.
  return a.attitude == b.attitude && a.position == b.position && a.velocity == b.velocity &&
         a.body_rates == b.body_rates;
}

// Control positions forced into their ranges; a value that is not a number is centred (or closed).
FlightControls sanitised(const FlightControls& c) {
  // clamp would let a NaN through, so finiteness is tested first. An infinite throttle therefore
  // closes instead of opening fully.
  const auto in = [](double v, double lo, double hi) { return std::isfinite(v) ? std::clamp(v, lo, hi) : 0.0; };
  FlightControls s = c;
  s.aileron = in(c.aileron, -1.0, 1.0);
  s.elevator = in(c.elevator, -1.0, 1.0);
  s.rudder = in(c.rudder, -1.0, 1.0);
  s.throttle = in(c.throttle, 0.0, 1.0);
  s.brakes = in(c.brakes, 0.0, 1.0);
  s.trim = in(c.trim, -1.0, 1.0);
  s.flap_deg = std::isfinite(c.flap_deg) ? std::max(c.flap_deg, 0.0) : 0.0;
  return s;
}

FlightOutput diverged_output() {
  FlightOutput out;
  out.agl = std::numeric_limits<double>::quiet_NaN();
  out.crashed = true;
  out.diverged = true;
  return out;
}

}  // namespace

std::string_view display_name(SelectedAircraft kind) {
  return kind == SelectedAircraft::Spitfire ? "Supermarine Spitfire Mk II" : "Cessna 182";
}

bool state_in_range(const FlightState& s) {
  const glm::dquat& q = s.attitude;
  if (!(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w))) return false;
  // An all-zero quaternion has no inverse and cannot be normalised.
  if (q.x == 0.0 && q.y == 0.0 && q.z == 0.0 && q.w == 0.0) return false;
  if (!finite(s.position) || !finite(s.velocity) || !finite(s.body_rates)) return false;
  return glm::length(s.position) <= max_position_m && glm::length(s.velocity) <= max_speed_mps &&
         glm::length(s.body_rates) <= max_body_rate;
}

FlightOutput AeroModel::step(FlightState& state, const FlightControls& raw_controls, const TerrainHeightFn& terrain,
                             double dt) {
  // The latch is tested before the input checks, so a repeated crash state returns the stored
  // output whatever dt is.
  if (crashed_state_) {
    if (same_state(state, *crashed_state_)) return crashed_output_;
    crashed_state_.reset();
  }
  if (!state_in_range(state) || !std::isfinite(dt) || dt <= 0.0) return diverged_output();

  const AeroParams& p = params_;
  const FlightControls controls = sanitised(raw_controls);
  const FlightState start = state;
  const std::optional<double> start_prev_alpha = prev_alpha_;

  // Where the aircraft is over the ellipsoid, and which way is up.
  const geo::Geodetic where = geo::ecef_to_geodetic(start.position);
  const double lat = where.lat_deg * geo::rad_per_deg;
  const double lon = where.lon_deg * geo::rad_per_deg;
  const double h = where.height_m;
  const glm::dvec3 up = geo::up_at(lat, lon);

  AeroInput in;
  in.body_velocity = glm::inverse(start.attitude) * start.velocity;
  in.air = air_data(in.body_velocity);
  in.body_rates = start.body_rates;
  in.density = isa_density(h);
  if (in.air.airspeed > 10.0 && prev_alpha_) {
    // A change of 0.1 rad in 1/240 s would be 24 rad/s and is held at 5, which bounds the jump
    // after the aircraft has been moved. The first step has no previous angle and uses zero.
    in.alpha_rate = std::clamp((in.air.alpha - *prev_alpha_) / dt, -5.0, 5.0);
  }
  prev_alpha_ = in.air.alpha;

  // Calling an empty std::function throws, so it is tested first.
  std::optional<double> ground = terrain ? terrain(where.lat_deg, where.lon_deg) : std::nullopt;
  if (ground && !std::isfinite(*ground)) ground.reset();
  in.height_above_ground = ground ? h - *ground : 1e9;

  const AeroLoads aero = aero_loads(p, controls, in);
  glm::dvec3 force = start.attitude * aero.force - p.mass * standard_gravity * up;
  glm::dvec3 moment = aero.moment;

  FlightOutput out;
  out.airspeed = in.air.airspeed;
  out.eas = aero.eas;
  out.stall = aero.stall_blend > 0.5;
  out.alpha = in.air.alpha;
  out.beta = in.air.beta;
  out.agl = ground ? h - *ground : std::numeric_limits<double>::quiet_NaN();

  // Without known ground there are no wheel forces and no crash.
  if (ground) {
    const GroundPlane plane = ground_plane(lat, lon, *ground);
    const GearContact gear = gear_contact(p, plane, start, controls);
    force += gear.force;
    moment += gear.moment;
    out.on_ground = gear.on_ground;
    out.crashed = crash_detected(p, plane, start, gear.on_ground);
  }

  // Adding the weight back cancels the gravity included in the total force, leaving only what an
  // accelerometer feels.
  out.accel = (glm::inverse(start.attitude) * (force + p.mass * standard_gravity * up)) / p.mass;
  out.ang_accel = integrate_motion(state, p, force, moment, dt);

  if (!state_in_range(state) || !finite(out.accel) || !finite(out.ang_accel)) {
    // The angle of attack is restored with the state, so the next step does not take its rate from
    // a rejected one. This return comes before the latch, so a diverged step is not latched.
    state = start;
    prev_alpha_ = start_prev_alpha;
    return diverged_output();
  }
  if (out.crashed) {
    // Stored after integration, because this is the state the caller will hand back next time.
    crashed_state_ = state;
    crashed_output_ = out;
  }
  return out;
}

}  // namespace torvane::flight
