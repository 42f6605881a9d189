// The simulated time of day, the sun that follows it and the atmosphere it shines through.
#pragma once

#include <string>

#include <glm/glm.hpp>

#include "engine/app.hpp"

namespace torvane::sky {

// Simulated UTC time; inserted by the application at start-up.
struct SunTime {
  double utc_hour = 13.0;
  double day_of_year = 172.0;
  bool operator==(const SunTime&) const = default;
};

// Marks the sun entity (its GeoPos/GeoRot place the sun light; the light shines along its -z).
struct Sun {};

// ---- the sun's arithmetic ----

// Solar declination on a day of the year, radians.
double solar_declination(double day_of_year);
// Longitude of the point below the sun at a UTC hour, radians.
double subsolar_longitude(double utc_hour);
// ECEF unit vector toward the sun.
glm::dvec3 sun_direction(const SunTime& time);
// Sun elevation above the horizon at a geodetic latitude/longitude (radians), degrees as a 32-bit float.
float sun_elevation_deg(const SunTime& time, double lat_rad, double lon_rad);
// The daylight exposure law: EV100 for a sun elevation in degrees.
float daylight_ev100(float elevation_deg);
// The UTC hour after running the clock for dt seconds at `rate` simulated hours per second, in [0, 24).
double advance_utc_hour(double utc_hour, double rate, double dt);

// ---- in the running application ----

class SkyPlugin {
 public:
  std::string name() const { return "torvane::sky::SkyPlugin"; }
  void build(engine::App& app);
};

void spawn_sky(engine::SystemContext& ctx);
void update_sun(engine::SystemContext& ctx);

}  // namespace torvane::sky
