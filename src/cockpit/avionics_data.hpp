// The instrument values of the aircraft, condensed once per frame for the cockpit displays: speeds in
// knots, altitude in feet, vertical speed, attitude, turn rate, outside air temperature, a small
// engine and fuel model, the direct-to bearing and distance to Innsbruck airport (LOWI), the local
// solar time and a history of the ground track.
//
// The displays and the terrain map read only this record; `update_avionics` is its only writer. The
// engine and fuel values are modelled here from throttle, airspeed and height: the flight model has
// no engine or fuel state of its own.
#pragma once

#include <deque>
#include <utility>

#include <glm/glm.hpp>

#include "flight/flight.hpp"

namespace torvane::avionics {

// Resource. All numbers zero and an empty track before the first aircraft exists.
struct AvionicsData {
  std::deque<std::pair<double, double>> track_history;  // (lat, lon) in degrees, oldest first, one about every 2 s
  double lat = 0.0;          // geodetic latitude, degrees (exactly 0 means no data yet)
  double lon = 0.0;          // degrees
  double alt_m = 0.0;        // height above the WGS84 ellipsoid
  double local_hours = 0.0;  // local solar time, [0, 24)
  float ias_kt = 0.0f;       // indicated airspeed (the flight model's equivalent airspeed)
  float tas_kt = 0.0f;
  float gs_kt = 0.0f;        // horizontal part of the Earth-fixed velocity
  float alt_ft = 0.0f;
  float vs_fpm = 0.0f;       // climb positive
  float heading = 0.0f;      // true, [0, 360)
  float track = 0.0f;        // true ground track, [0, 360); the heading at low ground speed
  float pitch = 0.0f;        // nose up positive, degrees
  float roll = 0.0f;         // right wing down positive, degrees
  float lateral_g = 0.0f;    // body-right specific force, g
  float turn_rate = 0.0f;    // about the local vertical, degrees per second, right turn positive
  float oat_c = 0.0f;
  float rpm = 0.0f;
  float manifold_inhg = 0.0f;
  float fuel_flow_gph = 0.0f;
  float fuel_left_gal = 0.0f;
  float fuel_right_gal = 0.0f;
  float flaps = 0.0f;         // degrees
  float lowi_bearing = 0.0f;  // true bearing to LOWI, [0, 360)
  float lowi_nm = 0.0f;       // chord between the surface points under the aircraft and LOWI
  float track_timer = 0.0f;   // seconds since the last track point
};

inline constexpr size_t kTrackPoints = 600;
inline constexpr float kTrackInterval = 2.0f;  // s
inline constexpr float kTankFullGal = 32.0f;
inline constexpr double kKnotsPerMs = 1.94384;
inline constexpr double kFeetPerMetre = 3.28084;
inline constexpr double kMetresPerNm = 1852.0;
// The reference point of Innsbruck airport (47.2602 N, 11.344 E) on the ellipsoid, ECEF metres.
inline constexpr glm::dvec3 kLowiEcef{4251768.818122106, 852983.2604142935, 4661445.062266314};

// x modulo 360 in [0, 360); x modulo 24 in [0, 24).
double wrap360(double x);
double wrap24(double x);

// One frame of the record from the aircraft, the simulated UTC hour and the frame delta (s).
void update_avionics(AvionicsData& data, const flight::Aircraft& aircraft, double utc_hour, float dt);

// The engine model: engine speed, manifold pressure and fuel flow from throttle, true airspeed and
// height, in 32-bit arithmetic.
struct EngineReadings {
  float rpm, manifold_inhg, fuel_flow_gph;
};
EngineReadings engine_readings(float throttle, float true_airspeed_ms, float alt_m, flight::SelectedAircraft kind);

// The gather system of the avionics chain: does nothing unless exactly one aircraft exists.
void gather_data(engine::SystemContext& ctx);

}  // namespace torvane::avionics
