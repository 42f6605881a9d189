/*
 * Condenses the aircraft's Earth-centred state into the instrument record once a frame. The
 * position gives latitude, longitude and the local up, east and north axes, onto which velocity,
 * rotation and the vector to the airport are projected. Fuel, the track timer and the track
 * history build on their values from the previous frame, so the update must run once per frame
 * with that frame's time step.
 */
#include "cockpit/avionics_data.hpp"

#include <cmath>

#include "engine/time.hpp"
#include "world/geo.hpp"
#include "world/sky.hpp"

namespace torvane::avionics {

namespace {

constexpr double kTrackMinSpeed = 2.0;  // m/s of ground speed below which the track is the heading
constexpr double kFpmPerMs = 196.85;
constexpr double kStandardGravity = 9.80665;

// The engine constants of an aircraft kind.
struct EngineConstants {
  float base, span, per_airspeed, ceiling;
};
constexpr EngineConstants kC182Engine{700.0f, 2000.0f, 14.0f, 2350.0f};
constexpr EngineConstants kSpitfireEngine{550.0f, 2700.0f, 12.0f, 2850.0f};

// fmod keeps the sign of x, so with a period of 360, -30 stays -30 and becomes 330 after the
// addition, while 725 gives 5. NaN passes through.
double wrap(double x, double period) {
  double r = std::fmod(x, period);
  if (r < 0.0) r += period;
  // A tiny negative remainder plus the period rounds to the period itself.
  return r >= period ? 0.0 : r;
}

}  // namespace

double wrap360(double x) { return wrap(x, 360.0); }
double wrap24(double x) { return wrap(x, 24.0); }

EngineReadings engine_readings(float throttle, float true_airspeed_ms, float alt_m, flight::SelectedAircraft kind) {
  const EngineConstants& c = kind == flight::SelectedAircraft::C182 ? kC182Engine : kSpitfireEngine;
  const float t = throttle, v = true_airspeed_ms;
  EngineReadings r{};
  // The engine stands still only with no throttle and at most 15 m/s. At zero throttle and 20 m/s
  // the C182 gives 700 + 14 * 20 = 980; at full throttle and standstill, 2700 is cut to 2350.
  r.rpm = t > 0.0f || v > 15.0f ? std::fmin(c.base + c.span * t + c.per_airspeed * std::fmax(v, 0.0f), c.ceiling) : 0.0f;
  // Full throttle gives 29.5 at height 0 and about 19.7 at 3000 m. The height term scales with
  // throttle, so a closed throttle reads 10 at any height.
  r.manifold_inhg = std::fmax(8.0f, 10.0f + 19.5f * t + (alt_m * -3.28f / 1000.0f) * t);
  r.fuel_flow_gph = r.rpm > 0.0f ? 14.5f * t * t + 2.5f : 0.0f;
  return r;
}

void update_avionics(AvionicsData& d, const flight::Aircraft& aircraft, double utc_hour, float dt) {
  const flight::FlightState& s = aircraft.state;
  const geo::Geodetic g = geo::ecef_to_geodetic(s.position);
  const double phi = g.lat_deg * geo::rad_per_deg, lambda = g.lon_deg * geo::rad_per_deg;
  const glm::dvec3 up = geo::up_at(phi, lambda), east = geo::east_at(lambda), north = geo::north_at(phi, lambda);

  const flight::Attitude att = flight::attitude_from_state(s);
  const double v_up = glm::dot(s.velocity, up);
  const glm::dvec3 v_h = s.velocity - v_up * up;
  const double ground_speed = glm::length(v_h);

  d.ias_kt = float(aircraft.output.eas * kKnotsPerMs);
  d.tas_kt = float(aircraft.output.airspeed * kKnotsPerMs);
  d.gs_kt = float(ground_speed * kKnotsPerMs);
  d.alt_ft = float(g.height_m * kFeetPerMetre);
  d.vs_fpm = float(v_up * kFpmPerMs);
  d.heading = float(att.heading);
  // At very low speed the direction of motion is mostly noise, hence the heading. With east as the
  // first argument atan2 counts clockwise from north: due west gives -90, wrapped to 270.
  d.track = ground_speed > kTrackMinSpeed
                ? float(wrap360(std::atan2(glm::dot(east, v_h), glm::dot(north, v_h)) * geo::deg_per_rad))
                : float(att.heading);
  d.pitch = float(att.pitch);
  d.roll = float(att.roll);
  d.lateral_g = float(aircraft.output.accel.y / kStandardGravity);
  const glm::dvec3 omega = s.attitude * s.body_rates;
  // A positive rotation about up is counter-clockwise seen from above, so the sign is flipped to
  // make right turns positive.
  d.turn_rate = float(-glm::dot(omega, up) * geo::deg_per_rad);
  // The temperature falls 1.98 degrees per 1000 ft (304.8 m) from 15 at height 0: 3048 m gives
  // -4.8.
  d.oat_c = float(15.0 + g.height_m * -1.98 / 304.8);
  d.lat = g.lat_deg;
  d.lon = g.lon_deg;
  d.alt_m = g.height_m;
  d.flaps = float(aircraft.controls.flap_deg);
  // The sun moves 15 degrees an hour: longitude -120 at 3 h UTC gives -8 + 3 = -5, wrapped to 19.
  d.local_hours = wrap24(g.lon_deg / 15.0 + utc_hour);

  const EngineReadings engine =
      engine_readings(float(aircraft.controls.throttle), float(aircraft.output.airspeed), float(g.height_m), aircraft.kind);
  d.rpm = engine.rpm;
  d.manifold_inhg = engine.manifold_inhg;
  d.fuel_flow_gph = engine.fuel_flow_gph;
  if (d.fuel_left_gal == 0.0f && d.fuel_right_gal == 0.0f) d.fuel_left_gal = d.fuel_right_gal = kTankFullGal;
  // Gallons per hour become gallons for this frame, half from each tank.
  const float burn = d.fuel_flow_gph / 3600.0f * dt * 0.5f;
  d.fuel_left_gal = std::fmax(d.fuel_left_gal - burn, 0.0f);
  d.fuel_right_gal = std::fmax(d.fuel_right_gal - burn, 0.0f);

  const glm::dvec3 to_lowi = kLowiEcef - geo::ellipsoid_point(phi, lambda);
  d.lowi_bearing = float(wrap360(std::atan2(glm::dot(east, to_lowi), glm::dot(north, to_lowi)) * geo::deg_per_rad));
  d.lowi_nm = float(glm::length(to_lowi) / kMetresPerNm);

  d.track_timer += dt;
  // The timer restarts from 0 and drops the overshoot, so points lie slightly more than 2 s apart;
  // 600 of them cover about 20 minutes.
  if (!(d.track_timer > kTrackInterval)) return;
  d.track_timer = 0.0f;
  d.track_history.emplace_back(g.lat_deg, g.lon_deg);
  if (d.track_history.size() > kTrackPoints) d.track_history.pop_front();
}

void gather_data(engine::SystemContext& ctx) {
  auto aircraft = ctx.world.query<flight::Aircraft>().single();
  AvionicsData* data = ctx.world.resource<AvionicsData>();
  if (!aircraft || !data) return;
  const sky::SunTime* sun = ctx.world.resource<sky::SunTime>();
  const engine::Time* time = ctx.world.resource<engine::Time>();
  // Without a clock the step is 0, so no fuel burns and the track timer stands still.
  update_avionics(*data, *ctx.world.get<flight::Aircraft>(*aircraft), sun ? sun->utc_hour : 0.0,
                  time ? time->delta_f32() : 0.0f);
}

}  // namespace torvane::avionics
