// Simulated time of day and the sun that follows it.
#pragma once

namespace torvane::sky {

// Simulated UTC time; inserted by the application at start-up.
struct SunTime {
  double utc_hour = 13.0;
  double day_of_year = 172.0;
  bool operator==(const SunTime&) const = default;
};

}  // namespace torvane::sky
