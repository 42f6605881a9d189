/*
 * Moves the whole simulation to a chosen place in one call: the place becomes a start position,
 * that becomes a flight state, and the state is written to every aircraft and to the separate
 * camera. The sun hour is shifted first, because it needs the longitude of the old start position,
 * which is then replaced. Sun and cloud resources that are absent are skipped. An altitude of 0
 * stands for the ground throughout and gives zero speed and zero throttle.
 */
#include "cockpit/start_places.hpp"

#include "clouds/clouds.hpp"
#include "cockpit/solar_time.hpp"
#include "controls/head.hpp"
#include "engine/log.hpp"
#include "flight/flight.hpp"
#include "views/camera.hpp"
#include "world/geo.hpp"
#include "world/sky.hpp"

namespace torvane::ui {

const std::array<StartPlace, 16> kStartPresets{{
    {"Innsbruck, Alps", "Inn valley, LOWI ahead", 47.2602, 11.43, 2000.0, 262.0},
    {"Innsbruck runway 26", "on the ground, ready for take-off", 47.2603, 11.36, 0.0, 262.0},
    {"Matterhorn", "Zermatt, 4478 m peak ahead", 46.04, 7.78, 3900.0, 225.0},
    {"Dolomites", "Tre Cime di Lavaredo", 46.58, 12.23, 3200.0, 40.0},
    {"Geirangerfjord", "Norwegian fjord", 62.1, 7.05, 1100.0, 100.0},
    {"Grand Canyon", "South Rim, canyon ahead", 36.06, -112.05, 2600.0, 300.0},
    {"Yosemite Valley", "El Capitan, Half Dome", 37.715, -119.68, 2800.0, 80.0},
    {"San Francisco", "Bay, Golden Gate ahead", 37.79, -122.36, 500.0, 290.0},
    {"New York", "up the Hudson, Manhattan", 40.68, -74.03, 500.0, 20.0},
    {"Rio de Janeiro", "Sugarloaf, Corcovado", -22.93, -43.13, 600.0, 260.0},
    {"Cape Town", "Table Mountain ahead", -33.88, 18.43, 1300.0, 190.0},
    {"Na Pali Coast", "Kauai, Hawaii", 22.13, -159.72, 700.0, 40.0},
    {"Mount Fuji", "3776 m volcano", 35.3, 138.6, 4200.0, 90.0},
    {"Hong Kong", "Victoria Harbour", 22.29, 114.13, 600.0, 80.0},
    {"Sydney", "Harbour Bridge, Opera House", -33.88, 151.26, 500.0, 260.0},
    {"Mount Everest", "above the C182's ceiling: you will sink", 27.9, 86.8, 7400.0, 70.0},
}};

namespace {
constexpr double kAirStartSpeed = 55.0;
constexpr double kAirStartThrottle = 0.75;
}  // namespace

// One leading plus is dropped, so "+7" gives 7, while "+", "++7", "-1" and " 7" give nothing. The
// result is not held against the length of the table; the caller must do that.
std::optional<uint64_t> parse_teleport_index(std::string_view value) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char ch : value) {
    if (ch < '0' || ch > '9') return std::nullopt;
    const uint64_t digit = uint64_t(ch - '0');
    // Tested before multiplying, since unsigned overflow would wrap silently. With n =
    // 1844674407370955161 a next digit 5 still fits and gives UINT64_MAX; a 6 lowers the limit to
    // 1844674407370955160 and is refused.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

flight::StartPosition start_for(const StartPlace& p) {
  return {p.lat, p.lon, p.alt, p.heading, p.alt > 0.0 ? kAirStartSpeed : 0.0};
}

// Example: 12.0 UTC at longitude 11.43 is 12.762 local time; at longitude -112.05 the same local
// time is 12.762 + 7.47 = 20.232 UTC.
double teleport_utc_hour(double utc_hour, double old_lon, double new_lon) {
  return cockpit::utc_for_local_hour(cockpit::local_solar_hour(utc_hour, old_lon), new_lon);
}

void teleport(engine::World& w, const StartPlace& place) {
  const flight::StartPosition start = start_for(place);
  const flight::StartPosition* old_start = w.resource<flight::StartPosition>();
  if (auto* time = w.resource<sky::SunTime>()) {
    // Without an old start position longitude 0 is used, which takes the present UTC hour as the
    // local hour to keep.
    time->utc_hour = teleport_utc_hour(time->utc_hour, old_start ? old_start->lon : 0.0, place.lon);
    w.set_resource_changed<sky::SunTime>();
  }
  w.insert_resource(start);

  // Computed once, so the aircraft and the camera get exactly the same position.
  const flight::FlightState state = flight::state_from_start(start);
  w.query<flight::Aircraft>().each([&](engine::Entity e, flight::Aircraft& a) {
    a.state = state;
    // Clears all control inputs held before the move; the throttle has to be set after this, or it
    // would be cleared too.
    a.controls = flight::FlightControls{};
    a.controls.throttle = place.alt > 0.0 ? kAirStartThrottle : 0.0;
    a.output = flight::FlightOutput{};
    a.awaiting_placement = true;
    w.set_changed<flight::Aircraft>(e);
    if (auto* head = w.get<head::PilotHead>(e)) {
      *head = head::PilotHead{};
      w.set_changed<head::PilotHead>(e);
    }
  });
  // Aircraft were placed above, so the query leaves them out and moves only cameras that are
  // entities of their own.
  w.query<camera::SimCamera, geo::GeoPos>().without<flight::Aircraft>().each(
      [&](engine::Entity e, camera::SimCamera&, geo::GeoPos& pos) {
        pos.ecef = state.position;
        w.set_changed<geo::GeoPos>(e);
      });
  // The cloud frame is anchored again under the camera at its next update.
  if (auto* clouds = w.resource<clouds::CloudSettings>()) {
    clouds->anchor.reset();
    clouds->drift = glm::dvec2(0.0);
    clouds->weather_offset = glm::dvec2(0.0);
    w.set_resource_changed<clouds::CloudSettings>();
  }
  engine::logger("torvane::ui")->info("teleport: {}", place.name);
}

}  // namespace torvane::ui
