// The avionics record: the engine and fuel model, speeds and directions from the flight state, the
// direct-to LOWI checked against GeographicLib, and the track history.
#include <gtest/gtest.h>

#include <GeographicLib/Geodesic.hpp>

#include <cmath>

#include "cockpit/avionics_data.hpp"
#include "engine/app.hpp"
#include "engine/time.hpp"
#include "flight/flight.hpp"
#include "world/geo.hpp"

using namespace torvane;
using avionics::AvionicsData;

namespace {

// An aircraft in level flight at the start pose, without a flight model.
flight::Aircraft aircraft_at(double lat, double lon, double alt, double heading, double speed) {
  flight::Aircraft a;
  a.state = flight::state_from_start({lat, lon, alt, heading, speed});
  a.output.airspeed = speed;
  // Kept below the true airspeed so that the two readings differ: 50 m/s gives 97.192 kt true, and
  // 45 m/s gives 87.473 kt indicated.
  a.output.eas = speed * 0.9;
  return a;
}

// Must agree with the position the avionics code steers to. One unit in the fourth decimal of
// latitude is about 11 m, while the 0.5 nm case below tolerates only about 9 cm.
constexpr double kLowiLat = 47.2602, kLowiLon = 11.344;

}  // namespace

TEST(AvionicsEngine, FollowsThrottleAirspeedAndHeight) {
  using K = flight::SelectedAircraft;
  struct Case {
    const char* what;
    float throttle, airspeed, alt;
    K kind;
    float rpm, manifold, flow;
  };
  // The half-throttle row can be worked by hand. 1000 m is 3281 ft, and at 1 inHg per 1000 ft the
  // full-throttle pressure falls from 29.5 to 26.22; midway between that and the closed-throttle
  // 10 is 18.11. The flow is 2.5 + 14.5 × 0.5² = 6.125, so it grows with the square of the
  // throttle. At 7000 m the same rule would give 6.5 inHg, hence the floor of 8.
  const Case cases[] = {
      {"standing, throttle closed", 0.0f, 10.0f, 0.0f, K::C182, 0.0f, 10.0f, 0.0f},
      {"windmilling at 20 m/s", 0.0f, 20.0f, 0.0f, K::C182, 980.0f, 10.0f, 2.5f},
      {"full throttle, fast (C182 ceiling)", 1.0f, 80.0f, 0.0f, K::C182, 2350.0f, 29.5f, 17.0f},
      {"full throttle, fast (Spitfire ceiling)", 1.0f, 150.0f, 0.0f, K::Spitfire, 2850.0f, 29.5f, 17.0f},
      {"half throttle at 1000 m", 0.5f, 40.0f, 1000.0f, K::C182, 2260.0f, 18.11f, 6.125f},
      {"full throttle above 6555 m holds 8 inHg", 1.0f, 60.0f, 7000.0f, K::C182, 2350.0f, 8.0f, 17.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = avionics::engine_readings(c.throttle, c.airspeed, c.alt, c.kind);
    EXPECT_FLOAT_EQ(r.rpm, c.rpm);
    EXPECT_NEAR(r.manifold_inhg, c.manifold, 1e-4);
    EXPECT_FLOAT_EQ(r.fuel_flow_gph, c.flow);
  }
}

TEST(AvionicsData, InstrumentValuesFromTheFlightState) {
  AvionicsData d;
  flight::Aircraft a = aircraft_at(47.0, 11.0, 1000.0, 90.0, 50.0);
  a.controls.flap_deg = 20.0;
  const glm::dmat3 enu = geo::enu_matrix_at(a.state.position);
  // Column 2 of the matrix points up and column 1 north. Both are added to the 50 m/s eastward
  // start velocity, so climb, drift and heading can be told apart.
  a.state.velocity += 5.0 * enu[2] + 10.0 * enu[1];  // climbing, drifting north
  a.state.body_rates = {0.0, 0.0, 0.1};              // yawing right
  // The sideways component is 0.2 times standard gravity (9.80665), which is the lateral_g
  // expected below.
  a.output.accel = {0.0, 1.961330, -9.8};
  avionics::update_avionics(d, a, 23.5, 0.0f);

  EXPECT_NEAR(d.lat, 47.0, 1e-9);
  EXPECT_NEAR(d.lon, 11.0, 1e-9);
  EXPECT_NEAR(d.alt_m, 1000.0, 1e-6);
  EXPECT_NEAR(d.alt_ft, 3280.84f, 0.01f);
  EXPECT_NEAR(d.vs_fpm, 984.25f, 0.01f);
  EXPECT_NEAR(d.tas_kt, 97.192f, 0.001f);
  EXPECT_NEAR(d.ias_kt, 87.473f, 0.001f);
  // Only the horizontal part counts: hypot(50, 10) is 50.99 m/s, or 99.12 kt. Including the 5 m/s
  // climb would give about 99.6 kt.
  EXPECT_NEAR(d.gs_kt, std::hypot(50.0, 10.0) * 1.94384, 0.001);
  EXPECT_NEAR(d.heading, 90.0f, 1e-4f);
  EXPECT_NEAR(d.track, 90.0 - std::atan2(10.0, 50.0) * 180.0 / M_PI, 1e-4) << "the track follows the drift";
  EXPECT_NEAR(d.pitch, 0.0f, 1e-4f);
  EXPECT_NEAR(d.roll, 0.0f, 1e-4f);
  EXPECT_NEAR(d.turn_rate, 0.1 * 180.0 / M_PI, 1e-4);
  EXPECT_NEAR(d.lateral_g, 0.2f, 1e-6f);
  EXPECT_NEAR(d.oat_c, 15.0f - 1.98f * 1000.0f / 304.8f, 1e-4f);
  // Fifteen degrees of longitude make one hour, so 23.5 + 0.733 = 24.233 wraps to 0.233.
  EXPECT_NEAR(d.local_hours, 23.5 + 11.0 / 15.0 - 24.0, 1e-9) << "wrapped past midnight";
  EXPECT_FLOAT_EQ(d.flaps, 20.0f);

  // Below 2 m/s over the ground the track is the heading.
  flight::Aircraft slow = aircraft_at(47.0, 11.0, 1000.0, 90.0, 0.0);
  // Replaces the velocity with a purely northward one, whose track would be 0. A reading of 90 can
  // therefore come only from the heading.
  slow.state.velocity = 1.9 * enu[1];
  avionics::update_avionics(d, slow, 12.0, 0.0f);
  EXPECT_NEAR(d.track, 90.0f, 1e-4f);
}

TEST(AvionicsData, DirectToLowiAgreesWithGeodesics) {
  const GeographicLib::Geodesic& wgs84 = GeographicLib::Geodesic::WGS84();
  struct Case {
    double azimuth_from_lowi, nm;
  };
  for (const Case c : {Case{90.0, 5.0}, Case{200.0, 12.0}, Case{315.0, 0.5}}) {
    SCOPED_TRACE(c.azimuth_from_lowi);
    double lat = 0, lon = 0, back = 0;
    // GeographicLib returns the azimuth at the far point still heading away from LOWI, so the
    // bearing back to it is that value plus 180.
    wgs84.Direct(kLowiLat, kLowiLon, c.azimuth_from_lowi, c.nm * 1852.0, lat, lon, back);
    AvionicsData d;
    // The aircraft's own height does not enter.
    avionics::update_avionics(d, aircraft_at(lat, lon, 3000.0, 0.0, 50.0), 12.0, 0.0f);
    EXPECT_NEAR(d.lowi_nm, c.nm, c.nm * 1e-4);
    EXPECT_NEAR(d.lowi_bearing, avionics::wrap360(back + 180.0), 0.02);
  }
}

TEST(AvionicsData, FuelBurnsEquallyAndRefillsWhenBothTanksAreEmpty) {
  AvionicsData d;
  flight::Aircraft a = aircraft_at(47.0, 11.0, 0.0, 0.0, 60.0);
  a.controls.throttle = 1.0;  // 17 gal/h
  // A zero time step separates the initial filling from the burn, so both tanks can be compared
  // with exactly 32.
  avionics::update_avionics(d, a, 12.0, 0.0f);
  EXPECT_EQ(d.fuel_left_gal, 32.0f) << "the first frame fills both tanks";
  EXPECT_EQ(d.fuel_right_gal, 32.0f);

  avionics::update_avionics(d, a, 12.0, 3600.0f);
  // One hour at 17 gal/h, shared equally, takes 8.5 gal from each tank.
  EXPECT_FLOAT_EQ(d.fuel_left_gal, 32.0f - 8.5f);
  EXPECT_EQ(d.fuel_left_gal, d.fuel_right_gal);

  d.fuel_left_gal = d.fuel_right_gal = 0.001f;
  // Ten seconds need about 0.024 gal from each tank, more than the 0.001 left. The tanks must stop
  // at exactly zero and are refilled on the following update, not this one.
  avionics::update_avionics(d, a, 12.0, 10.0f);
  EXPECT_EQ(d.fuel_left_gal, 0.0f) << "a tank never goes below empty";
  EXPECT_EQ(d.fuel_right_gal, 0.0f);
  avionics::update_avionics(d, a, 12.0, 3600.0f);
  EXPECT_FLOAT_EQ(d.fuel_left_gal, 32.0f - 8.5f) << "two empty tanks are filled, then burn this frame's share";

  a.controls.throttle = 0.0;
  // Closed throttle at 10 m/s is the standing case of the engine table: no rpm and no fuel flow,
  // so even an hour changes nothing.
  a.output.airspeed = 10.0;
  const float before = d.fuel_left_gal;
  avionics::update_avionics(d, a, 12.0, 3600.0f);
  EXPECT_EQ(d.rpm, 0.0f);
  EXPECT_EQ(d.fuel_left_gal, before) << "an engine at rest burns nothing";
}

TEST(AvionicsData, TrackHistoryKeepsTheLast600PointsAboutEveryTwoSeconds) {
  AvionicsData d;
  const flight::Aircraft a = aircraft_at(47.0, 11.0, 1000.0, 0.0, 50.0);
  avionics::update_avionics(d, a, 12.0, 0.0f);
  EXPECT_TRUE(d.track_history.empty()) << "a paused clock adds nothing";
  avionics::update_avionics(d, a, 12.0, 1.5f);
  // 1.5 and 0.5 add up without rounding in binary, so the timer stands at exactly 2 and tests the
  // strict comparison.
  avionics::update_avionics(d, a, 12.0, 0.5f);
  EXPECT_TRUE(d.track_history.empty()) << "exactly 2 s is not more than 2 s";
  avionics::update_avionics(d, a, 12.0, 0.01f);
  ASSERT_EQ(d.track_history.size(), 1u);
  EXPECT_EQ(d.track_timer, 0.0f);

  // Each 2.5 s step exceeds the interval and adds one point. With the earlier point that makes
  // 601, so the one at 47.0 drops out and the front becomes 47.0001.
  for (double i = 1; i <= 600; ++i) {
    flight::Aircraft moved = aircraft_at(47.0 + i * 1e-4, 11.0, 1000.0, 0.0, 50.0);
    avionics::update_avionics(d, moved, 12.0, 2.5f);
  }
  ASSERT_EQ(d.track_history.size(), 600u) << "the 601st point drops the oldest";
  EXPECT_NEAR(d.track_history.front().first, 47.0001, 1e-9);
  EXPECT_NEAR(d.track_history.back().first, 47.06, 1e-9);
}

TEST(AvionicsData, GatherKeepsTheLastValuesWithoutExactlyOneAircraft) {
  engine::App app;
  app.init_resource<AvionicsData>();
  app.insert_resource(engine::Time{16'000'000, 1'000'000'000, 60});
  app.add_system(engine::Label::Update, engine::system("torvane::avionics::gather_data", avionics::gather_data));
  app.update();
  EXPECT_EQ(app.world.resource<AvionicsData>()->lat, 0.0) << "no aircraft: nothing written";

  app.world.spawn_with(aircraft_at(47.0, 11.0, 1000.0, 0.0, 50.0));
  app.update();
  EXPECT_NEAR(app.world.resource<AvionicsData>()->lat, 47.0, 1e-9);

  // Its latitude of 10 is far from 47, so values taken from it would show at once.
  app.world.spawn_with(aircraft_at(10.0, 10.0, 1000.0, 0.0, 50.0));  // a second one, as during a swap
  app.update();
  EXPECT_NEAR(app.world.resource<AvionicsData>()->lat, 47.0, 1e-9);
}
