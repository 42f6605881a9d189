// The cockpit screens without a window: the attitude background, when the screen cameras render, the
// panel quads and where they are hung, and the start-up set-up.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "aircraft/aircraft_model.hpp"
#include "cockpit/avionics.hpp"
#include "cockpit/avionics_data.hpp"
#include "cockpit/screens.hpp"
#include "engine/app.hpp"
#include "engine/transform.hpp"
#include "flight/flight.hpp"
#include "log_capture.hpp"
#include "render/camera_2d.hpp"
#include "render/gltf.hpp"
#include "views/camera.hpp"

using namespace torvane;
using avionics::screen_active;

TEST(Screens, HorizonTurnsWithRollAndMovesWithPitch) {
  struct Case {
    float pitch, roll;
    float angle;
    glm::vec2 translation;
  };
  // The pose is the pivot (0, 40) plus the pitch offset turned by the roll. For pitch -5 and roll
  // -30 the offset (0, 50) turns clockwise to (50 sin 30, 50 cos 30) = (25, 43.3), which is then
  // added to the pivot.
  const Case cases[] = {
      {0, 0, 0, {0, 40}},
      {10, 0, 0, {0, -60}},                             // nose up: the horizon moves down 10 px per degree
      {0, 90, float(M_PI / 2), {0, 40}},               // right wing down: a quarter turn counter-clockwise
      {10, 90, float(M_PI / 2), {100, 40}},            // ... and the pitch offset turns with it
      {-5, -30, float(-M_PI / 6), {25.0f, 40 + 43.30127f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pitch << " " << c.roll);
    const auto pose = avionics::horizon_pose(c.pitch, c.roll);
    EXPECT_NEAR(pose.angle, c.angle, 1e-6);
    EXPECT_NEAR(pose.translation.x, c.translation.x, 1e-3);
    EXPECT_NEAR(pose.translation.y, c.translation.y, 1e-3);
  }
}

TEST(Screens, CamerasTakeTurnsOnlyInTheCockpit) {
  struct Case {
    uint32_t index;
    uint64_t frame;
    bool cockpit, off, active;
  };
  // In the cockpit, with screens on, a camera renders when the frame number's parity equals its
  // index: frame 7 is odd, so index 1 is active and index 0 waits. Outside the cockpit, or
  // switched off, parity no longer matters.
  const Case cases[] = {
      {0, 0, true, false, true},   {1, 0, true, false, false}, {0, 7, true, false, false}, {1, 7, true, false, true},
      {0, 0, false, false, false}, {1, 1, false, false, false}, {0, 0, true, true, false},  {1, 1, true, true, false},
      // the counter wrapping from its largest (odd) value to 0 (even) keeps the alternation
      {1, UINT64_MAX, true, false, true}, {0, UINT64_MAX + uint64_t(1), true, false, true},
      {1, UINT32_MAX, true, false, true}, {0, uint64_t(UINT32_MAX) + 1, true, false, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(screen_active(c.index, c.frame, c.cockpit, c.off), c.active) << c.index << " " << c.frame;
}

TEST(Screens, PanelQuadLeansBackWithTheImageUpright) {
  // The arguments are the left and right x of the quad. Height and depth are fixed by the
  // function, so both screens share one plane.
  const render::Mesh m = avionics::panel_quad(-0.37f, -0.147f);
  ASSERT_EQ(m.positions.size(), 4u);
  EXPECT_EQ(m.positions[0], glm::vec3(-0.37f, 0.244f, -1.1995f));
  EXPECT_EQ(m.positions[2], glm::vec3(-0.147f, 0.418f, -1.1795f));
  // The upper edge is 0.174 higher and 0.02 further along z than the lower one. The edge is 0.175
  // long, so the unit normal is (0, -0.02 / 0.175, 0.174 / 0.175) = (0, -0.114, 0.993).
  EXPECT_NEAR(m.normals[0].y, -0.114, 1e-3);
  EXPECT_NEAR(m.normals[0].z, 0.993, 1e-3);
  // The upper edge (vertices 2, 3) shows the image's first row, v = 0.
  EXPECT_EQ(m.uvs[2].y, 0.0f);
  EXPECT_EQ(m.uvs[3].y, 0.0f);
  EXPECT_EQ(m.uvs[0], glm::vec2(0, 1));
  // Counter-clockwise seen from the pilot (in front of the panel, along the normal).
  const glm::vec3 n = glm::cross(m.positions[m.indices[1]] - m.positions[m.indices[0]], m.positions[m.indices[2]] - m.positions[m.indices[0]]);
  // The cross product of the first triangle's edges must agree with the stored normal. With the
  // index order reversed, back-face culling would hide the screen from the pilot.
  EXPECT_GT(glm::dot(n, m.normals[0]), 0.0f);
}

namespace {

// Runs the avionics plugin in an app without a window. Each test gets a new world holding one
// simulator camera but no aircraft, because the aircraft type decides whether there are screens; a
// test spawns its own and then steps the app by update().
class ScreensApp : public ::testing::Test {
 protected:
  void SetUp() override {
    // A value inherited from the shell could switch the screens off. It is cleared again in
    // TearDown, since one test sets it and the environment outlives the fixture.
    unsetenv("TORVANE_PERF");
    app.add_plugin(engine::TransformPlugin{});
    app.add_plugin(avionics::AvionicsPlugin{});
    camera = app.world.spawn_with(camera::SimCamera{});
  }
  void TearDown() override { unsetenv("TORVANE_PERF"); }

  engine::Entity spawn_aircraft(flight::SelectedAircraft kind) {
    flight::Aircraft a;
    a.kind = kind;
    // The aircraft starts with its wings level and its nose on the horizon, which the 10 degree
    // pitch check relies on.
    a.state = flight::state_from_start({47.26, 11.39, 2000, 0, 50});
    return app.world.spawn_with(std::move(a));
  }
  void set_mode(camera::CameraMode mode) { app.world.get<camera::SimCamera>(camera)->mode = mode; }
  // Which screen cameras are active, PFD then MFD.
  std::pair<bool, bool> active() {
    // Both flags start false, so a camera that does not exist reads the same as one that is not
    // rendering.
    std::pair<bool, bool> out;
    app.world.query<render::Camera2d, avionics::ScreenCamera>().each([&](engine::Entity, render::Camera2d& c, avionics::ScreenCamera& s) {
      (s.index == 0 ? out.first : out.second) = c.active;
    });
    return out;
  }
  size_t panel_quads(engine::Entity scene) {
    size_t n = 0;
    if (const auto* children = app.world.get<engine::Children>(scene))
      for (engine::Entity c : children->entities) n += app.world.has<render::NotShadowCaster>(c) && app.world.has<render::Mesh3d>(c);
    return n;
  }

  engine::App app;
  engine::Entity camera;
};

}  // namespace

TEST_F(ScreensApp, SetUpOnceAndRenderedAlternatelyInTheCockpitOfTheC182) {
  spawn_aircraft(flight::SelectedAircraft::C182);
  // The first update runs the start-up work, so the screen images and cameras can be looked up
  // only after it.
  app.update();
  const auto* screens = app.world.resource<avionics::Screens>();
  ASSERT_NE(screens, nullptr);
  EXPECT_EQ(screens->pfd->width, 1024u);
  EXPECT_EQ(screens->pfd->height, 768u);
  EXPECT_EQ(screens->map->width, 218u);
  EXPECT_EQ(screens->map->pixels[3], 255) << "the map starts opaque black";
  EXPECT_EQ(app.world.query<avionics::Horizon>().count(), 1u);
  EXPECT_EQ(active(), (std::pair{false, false})) << "the chase camera: both dark";

  set_mode(camera::CameraMode::Cockpit);
  std::vector<std::pair<bool, bool>> seen;
  for (int i = 0; i < 4; ++i) {
    app.update();
    seen.push_back(active());
  }
  // Which screen comes first depends on the frame count so far, so the test asks only for exactly
  // one active screen per frame and a change from each frame to the next.
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_NE(seen[i].first, seen[i].second) << "one screen per frame";
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_NE(seen[i].first, seen[i - 1].first) << "taking turns";

  // The attitude background follows the aircraft in the cockpit: 10 degrees nose up.
  flight::Aircraft& a = *app.world.get<flight::Aircraft>(*app.world.query<flight::Aircraft>().single());
  // Multiplying on the right turns the aircraft about its own axes, and a positive angle about y
  // raises the nose. Ten degrees at 10 px each move the horizon from 40 to -60, and this must
  // arrive within the same update.
  a.state.attitude = a.state.attitude * glm::angleAxis(glm::radians(10.0), glm::dvec3(0, 1, 0));
  app.update();
  const auto horizon = *app.world.query<avionics::Horizon>().single();
  EXPECT_NEAR(app.world.get<engine::Transform>(horizon)->translation.y, -60.0f, 1e-3);

  // The variable is set long after start-up and must still take effect in the next update, so
  // reading it once at start would fail here. Its value is a comma-separated list, and the switch
  // is found behind another entry.
  setenv("TORVANE_PERF", "nodiag,noavionics", 1);
  app.update();
  EXPECT_EQ(active(), (std::pair{false, false})) << "switched off for measurements";
}

TEST_F(ScreensApp, NoScreensInTheSpitfire) {
  spawn_aircraft(flight::SelectedAircraft::Spitfire);
  set_mode(camera::CameraMode::Cockpit);
  // Three frames give each of the two screens its turn, so neither can be missed through parity.
  for (int i = 0; i < 3; ++i) {
    app.update();
    EXPECT_EQ(active(), (std::pair{false, false}));
  }
}

TEST_F(ScreensApp, PanelQuadsHangUnderEachReadyFullModelOfTheC182) {
  test::LogCapture log({"torvane::avionics"});
  const auto aircraft = spawn_aircraft(flight::SelectedAircraft::C182);
  // Start-up has to come before any model is ready, because the quads' materials refer to the
  // images it creates.
  app.update();
  const auto scene = app.world.spawn_with(aircraft_model::AircraftScene{}, engine::Transform{}, engine::GlobalTransform{});
  app.world.set_parent(scene, aircraft);
  const auto lod = app.world.spawn_with(aircraft_model::AircraftLodScene{}, engine::Transform{}, engine::GlobalTransform{});
  // No model file is loaded: the ready event is sent by hand. Its handler works immediately, so
  // the quads can be counted without another update.
  app.world.trigger(render::kSceneReady, lod);
  EXPECT_EQ(panel_quads(lod), 0u) << "not on the level-of-detail model";
  app.world.trigger(render::kSceneReady, scene);
  EXPECT_EQ(panel_quads(scene), 2u);
  const auto* children = app.world.get<engine::Children>(scene);
  // The first child is expected to carry the primary flight display. The order in which the quads
  // are attached therefore matters to this test.
  const auto* material = app.world.get<render::MeshMaterial3d>(children->entities[0]);
  ASSERT_NE(material, nullptr);
  EXPECT_TRUE(material->material->unlit);
  EXPECT_TRUE(material->material->display_referred);
  EXPECT_EQ(material->material->base_color_texture, app.world.resource<avionics::Screens>()->pfd);
  // This scene has no parent, so the quads do not depend on it hanging under the aircraft.
  const auto second = app.world.spawn_with(aircraft_model::AircraftScene{}, engine::Transform{}, engine::GlobalTransform{});
  app.world.trigger(render::kSceneReady, second);
  EXPECT_EQ(panel_quads(second), 2u) << "a reloaded model gets its own pair";
  // One line for each full model, and none for the level-of-detail one.
  EXPECT_EQ(log.count("info|cockpit screens attached"), 2u);

  // A Spitfire's model gets none.
  app.world.despawn_recursive(aircraft);
  spawn_aircraft(flight::SelectedAircraft::Spitfire);
  const auto fighter = app.world.spawn_with(aircraft_model::AircraftScene{}, engine::Transform{}, engine::GlobalTransform{});
  app.world.trigger(render::kSceneReady, fighter);
  EXPECT_EQ(panel_quads(fighter), 0u);
}
