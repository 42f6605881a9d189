// The flight module in the frame loop: control reading, reset and crash, placement on terrain,
// respawn and the scripted flights.
#include <gtest/gtest.h>

#include <cmath>

#include "app/debug.hpp"
#include "engine/transform.hpp"
#include "flight/flight.hpp"
#include "world/geo.hpp"
#include "terrain/terrain.hpp"

using namespace torvane;
using flight::Aircraft;
using flight::KeyInput;
using flight::SelectedAircraft;

namespace {

Aircraft make_aircraft(SelectedAircraft kind, const flight::StartPosition& start = {47.26, 11.43, 2000, 262, 50}) {
  Aircraft a;
  a.model = flight::make_flight_model(kind);
  a.kind = kind;
  a.state = flight::initial_state(start, kind);
  a.controls.throttle = flight::initial_throttle(start);
  return a;
}

// Runs the control reader's input steps for `seconds` at 60 frames per second.
void hold(Aircraft& a, const KeyInput& keys, double seconds, const joystick::JoyInput& joy = {},
          std::optional<flight::PadInput> pad = std::nullopt) {
  const int frames = int(std::lround(seconds * 60.0));
  for (int i = 0; i < frames; ++i) flight::apply_pilot_input(a, keys, pad, joy, 1.0 / 60.0);
}

// A terrain table with one ready tile of zoom `z` and flat height `h` under the point.
terrain::Terrain terrain_with(double lat, double lon, uint8_t z, float h) {
  terrain::Terrain t;
  t.frame = 100;
  const auto p = terrain::tile_point_at(lat, lon, z);
  terrain::TileLoaded tile;
  tile.heights.assign(terrain::kGridVertices, h);
  tile.ready_frame = 50;
  t.tiles[p->key] = std::move(tile);
  return t;
}

}  // namespace

TEST(ControlReader, KeyboardRatesAndTargets) {
  Aircraft a = make_aircraft(SelectedAircraft::C182);
  KeyInput right;
  right.right = true;
  hold(a, right, 1.0);
  EXPECT_NEAR(a.controls.aileron, 0.7, 1e-9);  // 0.7 per second away from centre
  hold(a, right, 0.5);
  EXPECT_NEAR(a.controls.aileron, 1.0, 1e-9);
  hold(a, {}, 0.5);
  EXPECT_NEAR(a.controls.aileron, 0.25, 1e-9);  // 1.5 per second back

  // Reversing from +0.5: 1.5/s until zero, then 0.7/s.
  a.controls.aileron = 0.5;
  KeyInput left;
  left.left = true;
  hold(a, left, 1.0 / 3.0);
  EXPECT_NEAR(a.controls.aileron, 0.0, 1e-9);
  hold(a, left, 1.0);
  EXPECT_NEAR(a.controls.aileron, -0.7, 1e-9);

  KeyInput down;
  down.down = true;
  hold(a, down, 3.0);
  EXPECT_NEAR(a.controls.elevator, 0.5, 1e-9) << "arrow down raises the nose, only to 0.5";
}

TEST(ControlReader, GameControllerAndJoystickPriority) {
  Aircraft a = make_aircraft(SelectedAircraft::C182);
  KeyInput right;
  right.right = true;
  joystick::JoyInput centred;
  centred.aileron = 0.0;
  hold(a, right, 1.0, centred);
  EXPECT_NEAR(a.controls.aileron, 0.7, 1e-9) << "a centred joystick does not cancel a held key";

  a.controls.aileron = 0.0;
  joystick::JoyInput deflected;
  deflected.aileron = 0.3;
  hold(a, right, 1.0 / 60.0, deflected);
  EXPECT_NEAR(a.controls.aileron, 0.3 * 0 + 8.0 / 60.0, 1e-9) << "stick rate 8/s toward the joystick's 0.3";
  hold(a, right, 1.0, deflected);
  EXPECT_NEAR(a.controls.aileron, 0.3, 1e-9);

  // A stick inside its dead zone leaves the target at 0, moved at the keyboard return rate.
  a.controls.aileron = 0.5;
  hold(a, {}, 0.2, {}, flight::PadInput{0.04f, 0, 0, 0, 0});
  EXPECT_NEAR(a.controls.aileron, 0.2, 1e-9);
  // Stick forward lowers the nose.
  hold(a, {}, 1.0, {}, flight::PadInput{0, 0.5f, 0, 0, 0});
  EXPECT_NEAR(a.controls.elevator, -0.5, 1e-9);

  // Triggers: right trigger +0.5/s; both full: no change but still clamped.
  a.controls.throttle = 0.2;
  hold(a, {}, 1.0, {}, flight::PadInput{0, 0, 0, 0.0f, 1.0f});
  EXPECT_NEAR(a.controls.throttle, 0.7, 1e-9);
  hold(a, {}, 1.0, {}, flight::PadInput{0, 0, 0, 1.0f, 1.0f});
  EXPECT_NEAR(a.controls.throttle, 0.7, 1e-9);
  // A joystick lever that moved this frame beats W and the triggers; out-of-range or NaN input is held
  // inside the control ranges.
  joystick::JoyInput lever;
  lever.throttle = 0.25;
  KeyInput w;
  w.throttle_up = true;
  hold(a, w, 0.5, lever, flight::PadInput{0, 0, 0, 0, 1.0f});
  EXPECT_DOUBLE_EQ(a.controls.throttle, 0.25);
  lever.throttle = 7.0;
  lever.brake = -3.0;
  hold(a, {}, 1.0 / 60.0, lever, flight::PadInput{NAN, NAN, NAN, NAN, NAN});
  EXPECT_DOUBLE_EQ(a.controls.throttle, 1.0);
  EXPECT_DOUBLE_EQ(a.controls.brakes, 0.0);
  EXPECT_TRUE(std::isfinite(a.controls.aileron) && std::isfinite(a.controls.elevator));
}

TEST(ControlReader, FlapsTrimBrakesPause) {
  struct Case {
    SelectedAircraft kind;
    int presses;
    double seconds;
    uint64_t detent;
    double angle;
  };
  for (const Case& c : {Case{SelectedAircraft::C182, 5, 8.6, 3, 30.0}, Case{SelectedAircraft::Spitfire, 1, 1.42, 1, 85.0}}) {
    Aircraft a = make_aircraft(c.kind);
    KeyInput f;
    f.flaps_pressed = true;
    for (int i = 0; i < c.presses; ++i) flight::apply_pilot_input(a, f, std::nullopt, {}, 0.0);
    EXPECT_EQ(a.controls.flap_detent, c.detent);
    hold(a, {}, c.seconds);
    EXPECT_NEAR(a.controls.flap_deg, c.angle, 1e-9);
    KeyInput up = f;
    up.shift = true;
    flight::apply_pilot_input(a, up, std::nullopt, {}, 0.0);
    EXPECT_EQ(a.controls.flap_detent, c.detent - 1);
  }

  Aircraft a = make_aircraft(SelectedAircraft::C182);
  KeyInput every;  // every key at once
  every.left = every.right = every.up = every.down = every.rudder_left = every.rudder_right = true;
  every.throttle_up = every.throttle_down = every.brakes = every.trim_up = every.trim_down = true;
  every.flaps_pressed = every.pause_pressed = every.reset_pressed = every.shift = true;
  EXPECT_TRUE(flight::apply_pilot_input(a, every, std::nullopt, {}, 1.0 / 60.0));
  EXPECT_TRUE(a.paused);
  EXPECT_EQ(a.controls.brakes, 1.0);
  EXPECT_EQ(a.controls.aileron, 0.0);
  hold(a, {}, 1.0 / 60.0);
  EXPECT_EQ(a.controls.brakes, 0.0) << "brakes are rebuilt every frame";
}

TEST(Placement, WaitsForDetailedTerrainThenPlaces) {
  const double lat = 47.26, lon = 11.43;
  struct Case {
    double alt, speed;
    uint8_t zoom;
    bool placed;
    double height_after;  // above the 600 m terrain; NaN: unchanged
  };
  const Case cases[] = {
      {2000, 50, 10, false, NAN},  // 1400 m above coarse terrain: wait for zoom 11
      {2000, 50, 11, true, 1400},
      {8000, 50, 5, true, 7400},  // far above: any tile will do
      {650, 50, 12, true, 300},   // too low: lifted to 300 m
      {600, 0, 12, true, 1.355 + 0.02},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alt + c.zoom);
    Aircraft a = make_aircraft(SelectedAircraft::C182, {lat, lon, c.alt, 90, c.speed});
    const terrain::Terrain t = terrain_with(lat, lon, c.zoom, 600.0f);
    EXPECT_EQ(flight::place_on_terrain(a, t), c.placed);
    EXPECT_EQ(a.awaiting_placement, !c.placed);
    const double h = geo::ecef_to_geodetic(a.state.position).height_m;
    if (std::isnan(c.height_after)) EXPECT_NEAR(h, c.alt, 1e-6);
    else EXPECT_NEAR(h - 600.0, c.height_after, 1e-6);
  }
  Aircraft spit = make_aircraft(SelectedAircraft::Spitfire, {lat, lon, 600, 90, 0});
  flight::place_on_terrain(spit, terrain_with(lat, lon, 12, 600.0f));
  EXPECT_NEAR(geo::ecef_to_geodetic(spit.state.position).height_m, 600.0 + 1.783, 1e-6);
  Aircraft none = make_aircraft(SelectedAircraft::C182);
  EXPECT_FALSE(flight::place_on_terrain(none, terrain::Terrain{}));
}

namespace {

struct FlightApp {
  engine::App app;
  FlightApp() {
    app.insert_resource(flight::StartPosition{47.26, 11.43, 2000, 90, 50});
    app.add_plugin(flight::FlightPlugin{});
    app.world.insert_resource(engine::TimeUpdateStrategy::fixed(16'666'667));
    app.world.insert_resource(terrain_with(47.26, 11.43, 12, 600.0f));
  }
  std::vector<Aircraft*> aircraft() {
    std::vector<Aircraft*> out;
    app.world.query<Aircraft>().each([&](engine::Entity, Aircraft& a) { out.push_back(&a); });
    return out;
  }
};

}  // namespace

TEST(FlightLoop, SpawnPlaceStepAndCrashReset) {
  FlightApp f;
  f.app.update();
  ASSERT_EQ(f.aircraft().size(), 1u);
  Aircraft& a = *f.aircraft()[0];
  EXPECT_FALSE(a.awaiting_placement) << "placed in the first frame over ready terrain";
  const glm::dvec3 before = a.state.position;
  f.app.update();
  EXPECT_GT(glm::length(a.state.position - before), 0.5) << "four fixed steps of flight";

  // A crash is acted on once by the control reader: the aircraft goes back to its start and waits.
  a.output.crashed = true;
  const glm::dvec3 crashed_at = a.state.position;
  f.app.update();
  EXPECT_FALSE(a.output.crashed);
  EXPECT_NE(a.state.position, crashed_at);
  EXPECT_FALSE(a.awaiting_placement) << "placed again at once over loaded terrain";

  // A state that went non-finite is caught by the model and reset, never passed on.
  a.state.velocity = glm::dvec3(NAN);
  f.app.update();
  f.app.update();
  EXPECT_TRUE(std::isfinite(a.state.position.x) && std::isfinite(a.state.velocity.x));
  const auto* pos = f.app.world.get<geo::GeoPos>(*f.app.world.query<Aircraft>().single());
  EXPECT_TRUE(std::isfinite(pos->ecef.x));
}

TEST(FlightLoop, RespawnOnlyWhenTheSelectionReallyChanges) {
  FlightApp f;
  f.app.update();
  const auto first = *f.app.world.query<Aircraft>().single();
  f.app.world.set_resource_changed<SelectedAircraft>();  // rewritten with the same value
  f.app.update();
  EXPECT_EQ(*f.app.world.query<Aircraft>().single(), first);
  *f.app.world.resource<SelectedAircraft>() = SelectedAircraft::Spitfire;
  f.app.world.set_resource_changed<SelectedAircraft>();
  f.app.update();
  auto now = f.app.world.query<Aircraft>().single();
  ASSERT_TRUE(now);
  EXPECT_NE(*now, first);
  EXPECT_FALSE(f.app.world.alive(first));
  EXPECT_EQ(f.app.world.get<Aircraft>(*now)->kind, SelectedAircraft::Spitfire);
}

TEST(Scripts, TakeoffLawAndManeuverTimeline) {
  const double kt = 1.0 / 1.94384;  // m/s per knot
  struct Case {
    double airspeed_kt, pitch, roll, elevator, aileron;
  };
  const Case cases[] = {
      {55, 0, 0, 0.0, 0.0},   {56, 7, 0, 0.0, 0.0},    {56, 0, 0, 0.56, 0.0},
      {56, -1, 0, 0.6, 0.0},  {56, 30, 20, -0.6, -0.5}, {56, 7, -4, 0.0, 0.2},
  };
  for (const Case& c : cases) {
    const auto cmd = debug::takeoff_law(c.airspeed_kt * kt, c.pitch, c.roll);
    EXPECT_EQ(cmd.throttle, 1.0);
    EXPECT_NEAR(cmd.elevator, c.elevator, 1e-12) << c.airspeed_kt << " kt pitch " << c.pitch;
    EXPECT_NEAR(cmd.aileron, c.aileron, 1e-12);
  }
  const std::pair<float, std::pair<double, double>> timeline[] = {
      {1.9f, {0, 0}}, {2.0f, {1, 0}}, {3.0f, {-1, 0}}, {4.0f, {0, 0}}, {6.0f, {0, 0.6}}, {8.0f, {0, 0}}, {100.0f, {0, 0}}};
  for (const auto& [d, inputs] : timeline) EXPECT_EQ(debug::maneuver_inputs(d), inputs) << d;
  EXPECT_EQ(debug::debug_axis(std::nullopt), "None");
  EXPECT_EQ(debug::debug_axis(0.25f), "Some(0.25)");
  EXPECT_EQ(debug::debug_axis(-3.0f), "Some(-1.0)");
}
