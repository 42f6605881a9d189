// The primary flight display's drawing: where ladder, tapes, scales and compass put their marks and
// texts for given instrument values, and that broken values still draw a sane picture.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cockpit/pfd.hpp"
#include "display_drawing.hpp"

using namespace torvane;
using avionics::AvionicsData;
using render::LineGroup;
using test::texts_equal;
using test::texts_starting;

namespace {

LineGroup drawn(const AvionicsData& d) {
  LineGroup g;
  avionics::draw_pfd(d, g);
  return g;
}

// Pitch, roll, turn rate and the rest keep their defaults, so a test changes just the value it is
// about. Heading and track agree, and 3000 ft keeps the altitude tape's sea level label "0" from
// being mistaken for the airspeed readout.
AvionicsData level(float ias = 100.0f, float alt_ft = 3000.0f) {
  AvionicsData d;
  d.ias_kt = ias;
  d.alt_ft = alt_ft;
  d.heading = 90.0f;
  d.track = 90.0f;
  return d;
}

// The y of every airspeed tick (horizontal lines starting at x = -300).
std::vector<float> speed_ticks(const LineGroup& g) {
  std::vector<float> ys;
  for (const auto& s : g.segments())
    if (s.a.x == -300.0f && s.a.y == s.b.y) ys.push_back(s.a.y);
  return ys;
}

// Ladder rungs: horizontal white lines symmetric about x = 0 with a half-width of 15, 30 or 60.
std::vector<render::LineSegment> rungs(const LineGroup& g) {
  std::vector<render::LineSegment> out;
  for (const auto& s : g.segments()) {
    const float w = std::abs(s.a.x);
    // This works for an unrolled ladder only. Once rolled, rungs are no longer horizontal and none
    // is found, which is why the roll case below searches the segments itself.
    if (s.a.x == -s.b.x && s.a.y == s.b.y && s.a.x < 0 && (w == 15.0f || w == 30.0f || w == 60.0f)) out.push_back(s);
  }
  return out;
}

}  // namespace

TEST(Pfd, AirspeedTapeAndReadout) {
  struct Case {
    float ias;
    const char* readout;
    float lowest_tick;  // y of the 20 kt mark, the lowest the tape shows
  };
  // The tape moves 4 px per knot around y 40. At 15 kt the 20 kt mark is 5 * 4 = 20 px up, at y
  // 60, although the readout already shows 0. Negative speed is held at zero: -10 kt gives the
  // same 80 px, y 120, as standing still.
  for (const Case c : {Case{15.0f, "0", 60.0f}, Case{-10.0f, "0", 120.0f}, Case{0.0f, "0", 120.0f}}) {
    SCOPED_TRACE(c.ias);
    const LineGroup g = drawn(level(c.ias));
    const auto readout = texts_equal(g, c.readout);
    // Exactly one match is needed before readout[0] is used, and it shows that no tape label reads
    // the same.
    ASSERT_EQ(readout.size(), 1u);
    EXPECT_EQ(readout[0].position, glm::vec2(-310, 40));
    EXPECT_EQ(readout[0].align, render::TextAlign::Right);
    const auto ticks = speed_ticks(g);
    ASSERT_FALSE(ticks.empty());
    EXPECT_EQ(*std::min_element(ticks.begin(), ticks.end()), c.lowest_tick);
  }

  // At 98 kt the 100 kt mark lies 8 px from the centre: its tick is drawn, its label hides.
  const LineGroup g = drawn(level(98.0f));
  EXPECT_TRUE(texts_equal(g, "100").empty());
  ASSERT_EQ(texts_equal(g, "90").size(), 1u);
  // 90 kt is 8 kt below the centre, so its label stands at 40 - 8 * 4 = 8. At 32 px away it is
  // clear of the readout and stays visible.
  EXPECT_EQ(texts_equal(g, "90")[0].position, glm::vec2(-320, 8));
  const auto ticks = speed_ticks(g);
  EXPECT_NE(std::find(ticks.begin(), ticks.end(), 48.0f), ticks.end());
  EXPECT_EQ(texts_equal(g, "98").size(), 1u) << "readout";
  EXPECT_EQ(texts_starting(g, "TAS").size(), 1u);
}

TEST(Pfd, AltitudeTapeBelowSeaLevel) {
  const LineGroup g = drawn(level(100.0f, -130.0f));
  EXPECT_EQ(texts_equal(g, "-130").size(), 1u) << "readout";
  EXPECT_EQ(texts_equal(g, "-200").size(), 1u);
  EXPECT_EQ(texts_equal(g, "0").size(), 1u);
  EXPECT_TRUE(texts_equal(g, "-100").empty()) << "12 px from the centre, behind the readout";
  ASSERT_EQ(texts_equal(g, "-200").size(), 1u);
  // The altitude tape moves 0.4 px per foot: -200 ft is 70 ft below the aircraft, so 28 px under y
  // 40. By the same scale -100 ft is at y 52, too close to the readout for a label.
  EXPECT_EQ(texts_equal(g, "-200")[0].position, glm::vec2(280, 12));
}

TEST(Pfd, PitchLadderAndRoll) {
  const auto labels = [](const LineGroup& g, const char* t) { return texts_equal(g, t).size(); };
  // At 200 kt no speed label reads like a ladder label.
  {
    const LineGroup g = drawn(level(200.0f));
    const auto r = rungs(g);
    // Rungs come every 2.5 degrees, which makes eleven from -12.5 to 12.5. The one at 0 is left to
    // the horizon, so ten remain.
    EXPECT_EQ(r.size(), 10u) << "-12.5 to 12.5 degrees, none at 0";
    for (const auto& s : r) EXPECT_NE(s.a.y, 40.0f);
    EXPECT_EQ(labels(g, "10"), 4u) << "left and right, above and below the horizon";
  }
  {
    AvionicsData d = level(200.0f);
    d.pitch = 85.0f;
    const LineGroup g = drawn(d);
    // The start value lies below any rung, so a picture without rungs fails the comparison instead
    // of passing it.
    float top = -1e9f;
    for (const auto& s : rungs(g)) top = std::max(top, s.a.y);
    // Ladder scale is 10 px per degree: the 90 degree rung is 5 degrees above the nose, at y 90.
    // Without the stop at the zenith, rungs for 92.5, 95 and 97.5 would follow at y 115, 140 and
    // 165.
    EXPECT_EQ(top, 40.0f + 50.0f) << "the 90 degree rung is the last";
    EXPECT_EQ(labels(g, "90"), 2u);
  }
  {
    // A right roll turns the ladder counter-clockwise: the 10 degree rung stands upright left of centre.
    AvionicsData d = level();
    // The 10 degree rung runs from (-60, 100) to (60, 100) relative to the pivot (0, 40). A
    // quarter turn counter-clockwise maps (x, y) to (-y, x), giving (-100, -20) and (-100, 100) on
    // the display.
    d.roll = 90.0f;
    const LineGroup g = drawn(d);
    bool found = false;
    for (const auto& s : g.segments())
      found = found || (std::abs(s.a.x + 100) < 1e-3 && std::abs(s.a.y + 20) < 1e-3 && std::abs(s.b.x + 100) < 1e-3 &&
                        std::abs(s.b.y - 100) < 1e-3);
    EXPECT_TRUE(found);
    for (const auto& t : texts_equal(g, "10")) EXPECT_NEAR(t.angle, M_PI / 2, 1e-6);
  }
  {
    AvionicsData d = level();
    // Positive lateral g moves the bar to the left. At the stop its centre is at x -30, and it is
    // 22 px wide.
    d.lateral_g = 0.2f;  // slip bar at its left stop
    const LineGroup g = drawn(d);
    bool found = false;
    for (const auto& s : g.segments()) found = found || (s.a == glm::vec2(-41, 184) && s.b == glm::vec2(-19, 184));
    EXPECT_TRUE(found);
  }
}

TEST(Pfd, VerticalSpeedTurnTrendAndBars) {
  const auto magenta = render::srgba(1.0f, 0.2f, 1.0f);
  struct Case {
    float vs, turn;
    const char* digits;  // nullptr: none
    float pointer_y;
    size_t magenta_segments;  // the track diamond (4) plus the trend arc (16)
  };
  // The pointer moves 0.07 px per ft/min from y 40: 99 gives 46.93 and -1234 gives -46.38. At 5000
  // it stops at 187, the place of 2100 ft/min, while the digits go on to 5000. Digits are rounded
  // to 50, hence -1250, and are absent at 99. A turn rate of 0.08 draws no trend arc.
  for (const Case c : {Case{99.0f, 0.08f, nullptr, 46.93f, 4}, Case{5000.0f, 5.0f, "5000", 187.0f, 20},
                       Case{-1234.0f, -1.0f, "-1250", -46.38f, 20}}) {
    SCOPED_TRACE(c.vs);
    AvionicsData d = level();
    d.vs_fpm = c.vs;
    d.turn_rate = c.turn;
    const LineGroup g = drawn(d);
    bool pointer = false;
    for (const auto& s : g.segments()) pointer = pointer || (s.a.x == 366.0f && std::abs(s.a.y - c.pointer_y) < 1e-3 && s.b.x == 374.0f);
    EXPECT_TRUE(pointer);
    size_t digits = 0;
    // Digits are counted by their column, not their text, so an unwanted number is noticed
    // whatever it says.
    for (const auto& t : g.texts()) digits += t.position.x == 417.0f;
    EXPECT_EQ(digits, c.digits ? 1u : 0u);
    if (c.digits) EXPECT_EQ(texts_equal(g, c.digits).size(), 1u);
    EXPECT_EQ(test::segments_coloured(g, magenta).size(), c.magenta_segments);
  }

  AvionicsData d = level();
  // 359.6 rounds to 360. The heading box wraps that to 000, while the track text keeps 360.
  d.heading = 359.6f;
  d.track = 359.6f;
  d.gs_kt = 101.4f;
  d.lowi_bearing = 90.2f;
  d.lowi_nm = 5.04f;
  d.oat_c = -4.6f;
  // 13.999 hours is 13:59.94. Minutes are cut off, not rounded, so the clock must not show 14:00
  // early.
  d.local_hours = 13.999;
  LineGroup g = drawn(d);
  EXPECT_EQ(texts_equal(g, "000").size(), 1u) << "heading box";
  EXPECT_EQ(texts_equal(g, "GS 101KT  TRK 360").size(), 1u);
  EXPECT_EQ(texts_equal(g, "LOWI  DTK 090  5.0NM").size(), 1u);
  EXPECT_EQ(texts_equal(g, "OAT -5C").size(), 1u);
  EXPECT_EQ(texts_equal(g, "LCL 13:59").size(), 1u);
  d.local_hours = 0.0;
  g = drawn(d);
  EXPECT_EQ(texts_equal(g, "LCL 00:00").size(), 1u);
}

TEST(Pfd, BrokenValuesDrawASanePicture) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // 3e9 is finite but too large for a 32-bit int, and 1e30 for a 64-bit one. Converting such a
  // float to an integer type that cannot hold it is undefined in C++, so the drawing code has to
  // limit values before it makes digits of them.
  for (const float v : {nan, inf, -inf, 1e30f, -1e30f, 3e9f}) {
    SCOPED_TRACE(v);
    AvionicsData d;
    for (float* f : {&d.ias_kt, &d.tas_kt, &d.gs_kt, &d.alt_ft, &d.vs_fpm, &d.heading, &d.track, &d.pitch, &d.roll,
                     &d.lateral_g, &d.turn_rate, &d.oat_c, &d.lowi_bearing, &d.lowi_nm})
      *f = v;
    // The clock is a double, so it cannot join the list of float pointers above.
    d.local_hours = double(v);
    const LineGroup g = drawn(d);
    EXPECT_TRUE(test::drawn_within(g, {520, 390}));
    EXPECT_GT(g.segments().size(), 100u) << "the fixed parts are still there";
  }
}
