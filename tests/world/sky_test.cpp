#include <gtest/gtest.h>

#include <cmath>

#include "clouds/clouds.hpp"
#include "engine/transform.hpp"
#include "world/geo.hpp"
#include "render/camera.hpp"
#include "render/window.hpp"
#include "world/sky.hpp"

using namespace torvane;

TEST(Sky, DaylightExposureLaw) {
  const std::pair<float, float> cases[] = {{20, 13.0f}, {15, 13.0f}, {7.5f, 11.75f}, {0, 10.5f},
                                           {-2, 9.5f},  {-5, 8.0f},  {-30, 8.0f}};
  for (auto [e, ev] : cases) EXPECT_FLOAT_EQ(sky::daylight_ev100(e), ev) << e;
  EXPECT_NEAR(sky::daylight_ev100(15.0001f), sky::daylight_ev100(15.0f), 1e-3f);
  EXPECT_NEAR(sky::daylight_ev100(0.0001f), sky::daylight_ev100(0.0f), 1e-3f);
}

TEST(Sky, TimeKeyKeepsTheHourInADay) {
  EXPECT_DOUBLE_EQ(sky::advance_utc_hour(23.5, 2.0, 0.5), 0.5);
  EXPECT_DOUBLE_EQ(sky::advance_utc_hour(0.25, -2.0, 0.5), 23.25);
  EXPECT_DOUBLE_EQ(sky::advance_utc_hour(25.0, 2.0, 0.0), 1.0);
  // A result a hair below zero must not come back as exactly 24.
  const double h = sky::advance_utc_hour(0.0, -1.0, 1e-17);
  EXPECT_GE(h, 0.0);
  EXPECT_LT(h, 24.0);
}

TEST(Sky, DeclinationAndSunPosition) {
  EXPECT_NEAR(sky::solar_declination(172) * geo::deg_per_rad, 23.44, 0.01);
  EXPECT_NEAR(sky::solar_declination(355) * geo::deg_per_rad, -23.44, 0.1);
  // Noon UTC: the sun stands over longitude 0; at 25 h as at 1 h.
  const glm::dvec3 s = sky::sun_direction({12.0, 80.0});
  EXPECT_NEAR(s.y, 0.0, 1e-12);
  EXPECT_GT(s.x, 0.9);
  EXPECT_NEAR(glm::length(sky::sun_direction({25.0, 172}) - sky::sun_direction({1.0, 172})), 0.0, 1e-12);
  // Innsbruck on the default day: high at 13 h, about 2 degrees up at 18.9 h, below the horizon at 23 h.
  const double lat = 47.26 * geo::rad_per_deg, lon = 11.43 * geo::rad_per_deg;
  EXPECT_GT(sky::sun_elevation_deg({13.0, 172}, lat, lon), 50.0f);
  EXPECT_NEAR(sky::sun_elevation_deg({18.9, 172}, lat, lon), 2.0f, 1.5f);
  EXPECT_LT(sky::sun_elevation_deg({23.0, 172}, lat, lon), -10.0f);
}

TEST(Sky, UpdateSunPointsTheLightAndSetsExposure) {
  engine::App app;
  app.insert_resource(sky::SunTime{13.0, 172.0});
  app.add_plugin(sky::SkyPlugin{});
  const glm::dvec3 cam = geo::ellipsoid_point(47.26 * geo::rad_per_deg, 11.43 * geo::rad_per_deg);
  const auto camera = app.world.spawn_with(geo::GeoPos{cam}, render::Camera3d{}, render::Exposure{12.995f});
  app.update();
  EXPECT_FLOAT_EQ(app.world.get<render::Exposure>(camera)->ev100, 12.995f) << "within 0.01: left alone";
  auto sun = app.world.query<sky::Sun, geo::GeoRot>().single();
  ASSERT_TRUE(sun);
  EXPECT_EQ(app.world.get<geo::GeoPos>(*sun)->ecef, cam);
  // The light's -z axis points from the sun toward the ground.
  const glm::dvec3 minus_z = app.world.get<geo::GeoRot>(*sun)->q * glm::dvec3(0, 0, -1);
  EXPECT_NEAR(glm::dot(minus_z, -sky::sun_direction({13.0, 172})), 1.0, 1e-9);

  app.world.resource<sky::SunTime>()->utc_hour = 23.0;  // night
  app.update();
  EXPECT_FLOAT_EQ(app.world.get<render::Exposure>(camera)->ev100, 8.0f);

  // While a cloud-shadow map is on the light, the sun keeps the map's pose.
  const clouds::SunPose pose{cam + glm::dvec3(100.0, 0.0, 0.0), glm::dquat(0.5, 0.5, 0.5, 0.5), true};
  app.insert_resource(pose);
  app.update();
  EXPECT_EQ(app.world.get<geo::GeoPos>(*sun)->ecef, pose.position);
  EXPECT_EQ(app.world.get<geo::GeoRot>(*sun)->q, pose.rotation);
  app.world.resource<clouds::SunPose>()->applied = false;
  app.update();
  EXPECT_EQ(app.world.get<geo::GeoPos>(*sun)->ecef, cam);

  // Two cameras: exposure and sun stay as they are, the time key still works.
  app.world.spawn_with(geo::GeoPos{cam}, render::Camera3d{}, render::Exposure{1.0f});
  app.world.resource<sky::SunTime>()->utc_hour = 13.0;
  app.update();
  EXPECT_FLOAT_EQ(app.world.get<render::Exposure>(camera)->ev100, 8.0f);
}
