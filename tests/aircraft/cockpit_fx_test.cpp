// The cockpit effect settings and the windscreen's sunlight.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "aircraft/cockpit_fx.hpp"
#include "clouds/clouds.hpp"
#include "engine/transform.hpp"
#include "flight/flight.hpp"
#include "render/material_extension.hpp"
#include "world/geo.hpp"

using namespace torvane;
using namespace torvane::cockpit_fx;

// Checks the cockpit effects at three points: settings read from the environment, the sunlight
// colour as a pure function, and the windscreen material that the plugin fills in. The last test
// joins them: dirt from the settings, sun colour from the time and aircraft position, and cloud
// visibility all end up in one material extension. The first test changes a process-wide variable,
// so it clears it again before finishing.
TEST(CockpitFx, PropellerAsTheEyeSeesItOnlyForExactlyEye) {
  const std::pair<std::optional<const char*>, bool> cases[] = {
      {"eye", false}, {"Eye", true}, {"eye ", true}, {"", true}, {"camera", true}, {std::nullopt, true}};
  // The variable is set or removed before each read, so no case inherits the value of the one
  // before.
  for (const auto& [value, filmed] : cases) {
    if (value) setenv("TORVANE_PROP", *value, 1);
    else unsetenv("TORVANE_PROP");
    const CockpitFx fx = cockpit_fx_from_env();
    EXPECT_EQ(fx.prop_filmed, filmed) << (value ? *value : "unset");
    EXPECT_EQ(fx.windscreen_dirt, 1.5f);
    EXPECT_TRUE(fx.lens_distortion);
  }
  unsetenv("TORVANE_PROP");
}

TEST(CockpitFx, SunlightThroughTheAtmosphere) {
  // sun_colour takes the sine of the elevation, not the angle, so the table's degrees pass through
  // here.
  const auto sine = [](double deg) { return std::sin(deg * geo::rad_per_deg); };
  struct Case {
    double elevation_deg, height_m;
    glm::vec3 colour;
  };
  const Case cases[] = {
      {90.0, 0.0, {0.8825f, 0.8378f, 0.7335f}},
      {30.0, 0.0, {0.7794f, 0.7026f, 0.5389f}},
      {5.0, 0.0, {0.2758f, 0.1614f, 0.0410f}},
      {0.0, 0.0, {0.0058f, 0.0008f, 0.0f}},  // on the horizon, two thirds faded
      {90.0, 10'000.0, {0.9871f, 0.9725f, 0.9362f}},
      {-1.0, 0.0, {0.0f, 0.0f, 0.0f}},       // the fade reaches black without a jump
      {-1.5, 0.0, {0.0f, 0.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    const glm::vec3 got = sun_colour(sine(c.elevation_deg), c.height_m);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], c.colour[i], 1e-4f) << c.elevation_deg << " deg, " << c.height_m << " m";
  }
  // Full from half a degree up: the horizon fade ends there.
  EXPECT_NEAR(sun_colour(sine(0.5001), 0.0).r / sun_colour(sine(0.5), 0.0).r, 1.0f, 1e-3f);
}

TEST(CockpitFx, WindscreenGetsTheSunTheDirtAndItsModelSpace) {
  engine::App app;
  app.add_plugin(CockpitFxPlugin{});
  engine::World& w = app.world;
  w.resource<CockpitFx>()->windscreen_dirt = 2.5f;
  w.insert_resource(sky::SunTime{12.0, 172.0});
  w.insert_resource(clouds::SunVisibility{0.5f});
  flight::Aircraft plane;
  plane.state.position = flight::state_from_start(flight::StartPosition{0.0, 0.0, 0.0, 0.0, 0.0}).position;
  w.spawn_with(std::move(plane));
  const auto material = make_windscreen_material(render::StandardMaterial{});

  app.update();  // no windscreen yet: nothing to do
  // Zero params mean the plugin has not written to the material; after the handle is inserted they
  // become (1, 1, 0, 0).
  EXPECT_EQ(render::read_extension<WindscreenExt>(*material).params, glm::vec4(0.0f));

  engine::GlobalTransform root;
  root.matrix[3] = glm::vec4(10, 20, 30, 1);
  const engine::Entity scene = w.spawn_with(root);
  w.insert_resource(WindscreenHandle{material, scene});
  app.update();
  const WindscreenExt ext = render::read_extension<WindscreenExt>(*material);
  // Noon at the equator on the day of the June solstice: the sun 66.6 degrees up.
  const glm::vec3 sun = sun_colour(std::sin(66.56 * geo::rad_per_deg), 0.0) * 0.5f;
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(ext.sun[i], sun[i], 2e-4f);
  EXPECT_EQ(ext.sun.w, 2.5f);
  EXPECT_EQ(ext.params, glm::vec4(1, 1, 0, 0));
  // The scene root sits at (10, 20, 30), so the inverse of its transform must take that point to
  // the model's origin.
  EXPECT_EQ(ext.model_from_world * glm::vec4(10, 20, 30, 1), glm::vec4(0, 0, 0, 1));
}
