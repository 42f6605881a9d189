// Start places, the teleport and TORVANE_TELEPORT's value.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "cockpit/start_places.hpp"
#include "clouds/clouds.hpp"
#include "controls/head.hpp"
#include "flight/flight.hpp"
#include "log_capture.hpp"
#include "views/camera.hpp"
#include "world/geo.hpp"
#include "world/sky.hpp"

using namespace torvane;

TEST(StartPlaces, TeleportIndexIsAnUnsignedDecimal) {
  struct Case {
    const char* value;
    std::optional<uint64_t> index;
  };
  // One leading plus and leading zeros are accepted, and the base stays ten: "015" is 15, not
  // octal 13. Spaces are refused on either side. The largest 64-bit value passes, while one more
  // gives no index instead of wrapping to 0. "16" parses although the presets end at index 15, so
  // a parsed index still needs a range check before use.
  for (const Case& c : std::vector<Case>{{"1", 1},
                                         {"+3", 3},
                                         {"015", 15},
                                         {"16", 16},
                                         {"18446744073709551615", UINT64_MAX},
                                         {"18446744073709551616", std::nullopt},
                                         {" 3", std::nullopt},
                                         {"3 ", std::nullopt},
                                         {"", std::nullopt},
                                         {"+", std::nullopt},
                                         {"-1", std::nullopt},
                                         {"1.0", std::nullopt},
                                         {"0x1", std::nullopt}}) {
    EXPECT_EQ(ui::parse_teleport_index(c.value), c.index) << '"' << c.value << '"';
  }
}

TEST(StartPlaces, TeleportKeepsTheLocalSolarTime) {
  // The sun moves 15 degrees of longitude an hour. From 11.43 east to 112.05 west is 123.48
  // degrees, so UTC must be 8.232 hours later for the same local time. Going east makes it
  // earlier, as in the next line: 23 - 150 / 15 = 13.
  EXPECT_NEAR(ui::teleport_utc_hour(13.0, 11.43, -112.05), 21.232, 1e-9);
  EXPECT_NEAR(ui::teleport_utc_hour(23.0, 0.0, 150.0), 13.0, 1e-9);
  EXPECT_NEAR(ui::teleport_utc_hour(1.0, 0.0, -150.0), 11.0, 1e-9);
  EXPECT_EQ(ui::kStartPresets.size(), 16u);
  // The position in the list is the number a user gives in TORVANE_TELEPORT, so reordering the
  // presets changes what existing values mean.
  EXPECT_EQ(ui::kStartPresets[1].name, "Innsbruck runway 26");
  EXPECT_EQ(ui::kStartPresets[15].name, "Mount Everest");
}

// Every aircraft, its head and the simulator camera go to the place; pause and type stay.
TEST(StartPlaces, TeleportResetsEveryAircraftAndMovesTheCamera) {
  engine::World w;
  w.insert_resource(sky::SunTime{13.0, 172.0});
  w.insert_resource(flight::StartPosition{47.2602, 11.43, 2000, 262, 50});
  clouds::CloudSettings clouds;
  // Anchor, drift and offset get values other than their cleared state, so that the reset after
  // the teleport can be seen.
  clouds.anchor = glm::dvec3(1, 2, 3);
  clouds.drift = {5, 6};
  clouds.weather_offset = {7, 8};
  w.insert_resource(clouds);
  std::vector<engine::Entity> aircraft;
  for (auto kind : {flight::SelectedAircraft::C182, flight::SelectedAircraft::Spitfire}) {
    flight::Aircraft a;
    a.kind = kind;
    // Only the second aircraft is paused, which gives the teleport a pause flag it must leave
    // alone.
    a.paused = kind == flight::SelectedAircraft::Spitfire;
    a.awaiting_placement = false;
    a.controls = {0.3, -0.2, 0.1, 0.2, 1.0, 0.4, 20.0, 2};
    a.output.crashed = a.output.on_ground = true;
    a.output.airspeed = 40;
    const engine::Entity e = w.spawn_with(std::move(a));
    head::PilotHead head;
    head.load_factor = 1.7;
    head.torso_offset = {0.01, 0.0, 0.02};
    w.insert(e, head);
    aircraft.push_back(e);
  }
  const engine::Entity cam = w.spawn_with(camera::SimCamera{}, geo::GeoPos{{1, 2, 3}});

  test::LogCapture log({"torvane::ui"});
  const ui::StartPlace& everest = ui::kStartPresets[15];
  ui::teleport(w, everest);

  // The numbers are written out instead of taken from the preset, so a change to the preset's data
  // is noticed too.
  const flight::FlightState expected = flight::state_from_start({27.9, 86.8, 7400, 70, 55});
  for (engine::Entity e : aircraft) {
    const flight::Aircraft& a = *w.get<flight::Aircraft>(e);
    // Exact comparison is possible because the same function turns the same start values into a
    // state.
    EXPECT_EQ(a.state.position, expected.position);
    EXPECT_EQ(a.state.velocity, expected.velocity);
    EXPECT_NEAR(glm::length(a.state.velocity), 55.0, 1e-9);
    // A place in the air starts with three quarters throttle, and every other control is expected
    // at zero.
    EXPECT_EQ(a.controls.throttle, 0.75);
    EXPECT_EQ(a.controls.aileron + a.controls.elevator + a.controls.rudder + a.controls.brakes + a.controls.trim +
                  a.controls.flap_deg,
              0.0);
    EXPECT_EQ(a.controls.flap_detent, 0u);
    EXPECT_FALSE(a.output.crashed || a.output.on_ground);
    EXPECT_EQ(a.output.airspeed, 0.0);
    EXPECT_TRUE(a.awaiting_placement);
    EXPECT_EQ(*w.get<head::PilotHead>(e), head::PilotHead{});
  }
  EXPECT_TRUE(w.get<flight::Aircraft>(aircraft[1])->paused);
  EXPECT_EQ(w.get<flight::Aircraft>(aircraft[1])->kind, flight::SelectedAircraft::Spitfire);
  // The camera is moved in the same call, so it does not spend a frame at the old place, far from
  // the aircraft.
  EXPECT_EQ(w.get<geo::GeoPos>(cam)->ecef, expected.position);
  const auto& start = *w.resource<flight::StartPosition>();
  EXPECT_EQ(start.lat, 27.9);
  EXPECT_EQ(start.speed, 55.0);
  // 13 + (11.43 - 86.8) / 15 = 7.975. The 11.43 comes from the old start position, so the teleport
  // must work out the hour before it overwrites that resource; afterwards the difference would be
  // 0 and the clock would stay at 13.
  EXPECT_NEAR(w.resource<sky::SunTime>()->utc_hour, std::fmod(13.0 + (11.43 - 86.8) / 15.0 + 24.0, 24.0), 1e-9);
  // One line for the whole teleport, not one for each aircraft.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"info|teleport: Mount Everest"});
  const auto& re_anchored = *w.resource<clouds::CloudSettings>();
  EXPECT_FALSE(re_anchored.anchor);
  EXPECT_EQ(re_anchored.drift + re_anchored.weather_offset, glm::dvec2(0.0));
  // Wind is a setting, not a position, so it survives the move.
  EXPECT_EQ(re_anchored.wind, clouds.wind);

  // A place on the ground: standing, throttle closed.
  ui::teleport(w, ui::kStartPresets[1]);
  // The aircraft arrive here from the previous teleport with 55 m/s and open throttle, so these
  // zeros show that the old motion is really replaced.
  EXPECT_EQ(w.resource<flight::StartPosition>()->speed, 0.0);
  EXPECT_EQ(w.get<flight::Aircraft>(aircraft[0])->controls.throttle, 0.0);
  EXPECT_EQ(glm::length(w.get<flight::Aircraft>(aircraft[0])->state.velocity), 0.0);
}
