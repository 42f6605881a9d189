// The flight-data overlay text, the key legend and the terrain detail keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cockpit/hud.hpp"
#include "cockpit/ui_markers.hpp"
#include "controls/head.hpp"
#include "engine/app.hpp"
#include "engine/diagnostics.hpp"
#include "engine/transform.hpp"
#include "render/screen_text.hpp"
#include "render/window.hpp"
#include "terrain/terrain.hpp"
#include "views/camera.hpp"
#include "world/geo.hpp"
#include "world/sky.hpp"

using namespace torvane;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t from = 0;
  // Each newline ends a piece and the search resumes just behind it. What follows the last newline
  // is added after the loop, so text without a newline gives one line and a final newline gives an
  // extra empty one.
  for (size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1) out.push_back(text.substr(from, at - from));
  out.push_back(text.substr(from));
  return out;
}

flight::Aircraft aircraft_at(flight::StartPosition start) {
  flight::Aircraft a;
  a.state = flight::state_from_start(start);
  // Waiting for placement outranks the other status words, so leaving it set would make each
  // overlay read LOADING TERRAIN.
  a.awaiting_placement = false;
  return a;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(HudText, LegendAndAttributionAreTheFixedTexts) {
  // Pins the length in bytes, so any edit that changes the legend's length must update this number
  // too. Thirteen newlines with none at the end make fourteen lines.
  EXPECT_EQ(hud::kKeyLegend.size(), 655u);
  EXPECT_EQ(std::count(hud::kKeyLegend.begin(), hud::kKeyLegend.end(), '\n'), 13);
  EXPECT_NE(hud::kKeyLegend.back(), '\n');
  EXPECT_EQ(hud::kAttribution.size(), 111u);
}

TEST(HudText, NumbersAreRoundedPaddedAndSigned) {
  struct Case {
    const char* what;
    flight::StartPosition start;
    double vertical_fpm;
    double utc;
    // Zero-based index into the seven lines of the overlay.
    int line;
    std::string expected;
  };
  // Heading 359.6 rounds to 360 and is not turned into 000. Local time adds longitude / 15 to UTC:
  // 23.5 + 1 wraps to 00:30, and at -180 degrees 23.5 - 12 gives 11:30. The trailing spaces in
  // some fragments are part of the check, as they fix the gap before the next field.
  const std::vector<Case> cases = {
      {"heading rounds up to 360", {10, 20, 1000, 359.6, 0}, 0, 12, 3, "HDG 360   "},
      {"heading zero-padded", {10, 20, 1000, 5.2, 0}, 0, 12, 3, "HDG 005   "},
      {"sign counts in the width, down", {10, 20, 1000, 90, 0}, -500, 12, 1, "VS   -500 ft/min"},
      {"sign counts in the width, up", {10, 20, 1000, 90, 0}, 500, 12, 1, "VS   +500 ft/min"},
      {"local time past midnight", {10, 15, 1000, 90, 0}, 0, 23.5, 5, "local solar 00:30"},
      {"local time at the date line", {10, -180, 1000, 90, 0}, 0, 23.5, 5, "local solar 11:30"},
      {"position with five decimals", {47.2602, 11.43, 1000, 90, 0}, 0, 12, 5, "47.26020, 11.43000   "},
      {"altitude in feet", {10, 20, 1000, 90, 0}, 0, 12, 2, "ALT   3281 ft"},
  };
  for (const Case& c : cases) {
    flight::Aircraft a = aircraft_at(c.start);
    // One m/s is 196.85 ft/min, so 500 ft/min becomes 2.54 m/s along the local up axis. The
    // assignment replaces the whole start velocity.
    a.state.velocity = geo::enu_matrix_at(a.state.position)[2] * (c.vertical_fpm / 196.85);
    hud::HudContext ctx;
    ctx.utc_hour = c.utc;
    const auto lines = lines_of(hud::hud_text(a, ctx));
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_TRUE(contains(lines[c.line], c.expected)) << c.what << ": " << lines[c.line];
  }
}

TEST(HudText, WholeTextOfAParkedAircraft) {
  flight::Aircraft a = aircraft_at({47.2603, 11.36, 600, 262, 0});
  a.output.on_ground = true;
  a.output.stall = true;  // on the ground wins
  a.output.agl = 1.5;
  a.controls.throttle = 0.756;
  a.controls.flap_deg = 20;
  a.controls.trim = -0.125;
  // Even this slight braking has to read BRK ON.
  a.controls.brakes = 0.01;
  // The values are positional: load factor, camera word, frame rate, UTC hour, tiles loaded, shown
  // and loading, deepest zoom level, detail factor. The local time expected below is 13 + 11.36 /
  // 15 = 13.757 hours, shown as 13:45 with the odd seconds cut off.
  hud::HudContext c{1.0, "Cockpit", 59.56, 13.0, 40, 30, 2, 14, 3.0};
  auto lines = lines_of(hud::hud_text(a, c));
  ASSERT_EQ(lines.size(), 7u);
  // Pitch and roll of a level attitude come out as tiny numbers of either sign.
  EXPECT_EQ(lines[3].substr(0, 16), "HDG 262   PITCH ") << lines[3];
  EXPECT_EQ(lines[3].substr(lines[3].size() - 24), "   AoA  +0.0   SLIP +0.0") << lines[3];
  // The attitude line has been checked by its two ends, leaving out the unstable signs between
  // them. Removing it lets the other six be compared exactly. Among them, trim -0.125 lies halfway
  // between two printable values and comes out as -0.12.
  lines.erase(lines.begin() + 3);
  EXPECT_EQ(lines, (std::vector<std::string>{"ON GROUND   cam Cockpit   60 fps",
                                             "IAS     0 kt   TAS     0 kt   GS     0 kt   VS     +0 ft/min",
                                             "ALT   1969 ft   AGL      5 ft",
                                             "G +1.0   THR  76%   FLAPS 20   TRIM -0.12   BRK ON",
                                             "47.26030, 11.36000   local solar 13:45",
                                             "tiles: 40 loaded, 30 shown, 2 loading, max z14, lod 3.0"}));
}

TEST(HudText, StatusWordFirstMatchWins) {
  struct Case {
    bool awaiting, paused, on_ground, stall;
    const char* word;
  };
  // Each row clears the highest flag still set and leaves the lower ones on, so the rows together
  // prove the order of precedence and not just the words.
  for (const Case& c : std::vector<Case>{{true, true, true, true, "LOADING TERRAIN"},
                                         {false, true, true, true, "PAUSED"},
                                         {false, false, true, true, "ON GROUND"},
                                         {false, false, false, true, "STALL"},
                                         {false, false, false, false, "AIRBORNE"}}) {
    flight::Aircraft a;
    a.awaiting_placement = c.awaiting;
    a.paused = c.paused;
    a.output.on_ground = c.on_ground;
    a.output.stall = c.stall;
    EXPECT_EQ(hud::status_word(a), c.word);
  }
}

TEST(HudKeys, DetailFactorStepsWithinItsLimits) {
  struct Case {
    double detail;
    bool minus, equal;
    double expected;
  };
  // A step divides or multiplies by 1.25 and is held within 0.5 to 12: 0.55 would become 0.44 and
  // stops at 0.5, and 10 would become 12.5 and stops at 12. With both keys, minus is applied and
  // limited first, so 0.5 stays 0.5 and then rises to 0.625, while 3.0 returns to 3.0.
  for (const Case& c : std::vector<Case>{{0.55, true, false, 0.5},
                                         {0.5, true, false, 0.5},
                                         {10.0, false, true, 12.0},
                                         {12.0, false, true, 12.0},
                                         {3.0, true, true, 3.0},
                                         {0.5, true, true, 0.625},
                                         {3.0, false, false, 3.0}}) {
    EXPECT_DOUBLE_EQ(hud::step_detail(c.detail, c.minus, c.equal), c.expected) << c.detail;
  }
  EXPECT_DOUBLE_EQ(hud::step_detail(3.0, true, false), 2.4);
}

TEST(ScreenText, BlocksAnchorToTheirWindowEdges) {
  render::ScreenText t;
  t.padding = {4, 4, 2, 2};
  t.right = 4.0f;
  t.bottom = 4.0f;
  // Padding widens the 100 by 10 text to a box of 108 by 14, and right and bottom measure from the
  // window edge to that box. The origin is therefore (528, 342).
  EXPECT_EQ(render::screen_text_origin(t, {100, 10}, {640, 360}), glm::vec2(640 - 4 - 108, 360 - 4 - 14));
  // Right and bottom are still set here, so this shows that left and top take precedence over
  // them.
  t.left = 8.0f;
  t.top = 8.0f;
  EXPECT_EQ(render::screen_text_origin(t, {100, 10}, {640, 360}), glm::vec2(8, 8));
}

// ---- in an application ----

class HudApp : public ::testing::Test {
 protected:
  // The resources are in place before the plugin's first update. GoogleTest builds a new fixture
  // for each test, so no entity or key press carries over.
  void SetUp() override {
    app.insert_resource(sky::SunTime{13.0, 172.0});
    app.insert_resource(terrain::Terrain{});
    app.insert_resource(render::KeyboardInput{});
    app.add_plugin(hud::HudPlugin{});
    app.update();  // start-up spawns the nodes
  }
  std::string overlay() {
    // Yields an entity only when exactly one matches. The placeholder text keeps a missing or
    // duplicated overlay apart from one that is merely empty.
    const auto e = app.world.query<hud::HudText, render::ScreenText>().single();
    return e ? app.world.get<render::ScreenText>(*e)->text : "<no overlay>";
  }
  engine::Entity spawn_aircraft() {
    return app.world.spawn_with(aircraft_at({47, 11, 1500, 90, 50}));
  }
  engine::App app;
};

TEST_F(HudApp, SpawnsThreeNodesWithTheirMarkers) {
  EXPECT_EQ(app.world.query<render::ScreenText>().count(), 3u);
  // The extra parentheses are needed because the macro would otherwise split its argument at the
  // comma between the template parameters.
  EXPECT_EQ((app.world.query<hud::HudText, ui::HudOverlay>().count()), 1u);
  const auto legend = app.world.query<hud::HelpText, ui::HelpOverlay, render::ScreenText>().single();
  ASSERT_TRUE(legend);
  EXPECT_EQ(app.world.get<render::ScreenText>(*legend)->text, hud::kKeyLegend);
  EXPECT_EQ(overlay(), "") << "empty until there is an aircraft";
}

TEST_F(HudApp, OverlayFollowsTheOneAircraftAndKeepsItsTextOtherwise) {
  const engine::Entity a = spawn_aircraft();
  app.update();
  const std::string first = overlay();
  // With no camera and no recorded frame rate, the camera word is blank and the rate reads 0.
  EXPECT_TRUE(contains(first, "AIRBORNE   cam    0 fps")) << first;
  EXPECT_TRUE(contains(first, "G +1.0 ")) << "no pilot head: one g";

  head::PilotHead head;
  head.load_factor = 2.34;
  app.world.insert(a, head);
  const engine::Entity cam = app.world.spawn_with(camera::SimCamera{});
  app.world.get<camera::SimCamera>(cam)->mode = camera::CameraMode::Free;
  app.world.init_resource<engine::DiagnosticsStore>().record("fps", 24.4);
  app.update();
  const std::string second = overlay();
  EXPECT_TRUE(contains(second, "cam Free   24 fps")) << second;
  EXPECT_TRUE(contains(second, "G +2.3 ")) << second;

  // A second aircraft (a frame of an aircraft switch): the text stays as it was.
  const engine::Entity b = spawn_aircraft();
  // Pausing the first aircraft would change the status word, so unchanged text proves that nothing
  // was rewritten while two aircraft exist.
  app.world.get<flight::Aircraft>(a)->paused = true;
  app.update();
  EXPECT_EQ(overlay(), second);
  // With one aircraft left the overlay is written again, and the pause set earlier now appears.
  app.world.despawn(b);
  app.world.spawn_with(camera::SimCamera{});  // two cameras: no camera word
  app.update();
  EXPECT_TRUE(contains(overlay(), "PAUSED   cam    ")) << overlay();
}

TEST_F(HudApp, MinusAndEqualChangeTheDetailFactorAndMarkTerrainOnlyWhenPressed) {
  // The tick records the last time the resource was marked as changed. A frame without a key press
  // must leave it alone, or code watching for terrain changes would react on every frame.
  const engine::Tick before = app.world.resource_changed_tick<terrain::Terrain>();
  app.update();
  EXPECT_EQ(app.world.resource_changed_tick<terrain::Terrain>(), before);
  app.world.resource<render::KeyboardInput>()->pressed.set(SDL_SCANCODE_MINUS);
  app.update();
  // One step down from the initial factor: 3.0 / 1.25 = 2.4.
  EXPECT_DOUBLE_EQ(app.world.resource<terrain::Terrain>()->detail, 2.4);
  EXPECT_GT(app.world.resource_changed_tick<terrain::Terrain>(), before);
}
