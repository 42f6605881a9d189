// Local solar time: the UTC hour shifted by the longitude, one hour per 15 degrees.
#pragma once

#include <cmath>

namespace torvane::cockpit {

// (utc_hour + lon / 15) modulo 24, in [0, 24) for finite input.
inline double local_solar_hour(double utc_hour, double lon_deg) {
  const double t = std::fmod(utc_hour + lon_deg / 15.0, 24.0);
  return t < 0.0 ? t + 24.0 : t;
}

// The UTC hour at which the local solar time at `lon_deg` is `local_hour`, in [0, 24).
inline double utc_for_local_hour(double local_hour, double lon_deg) {
  const double t = std::fmod(local_hour - lon_deg / 15.0, 24.0);
  return t < 0.0 ? t + 24.0 : t;
}

}  // namespace torvane::cockpit
