// The multi-function display's drawing: engine strip, map projection (checked against GeographicLib),
// flown track, the LOWI runway at the edge of the map, ownship, and broken values.
#include <gtest/gtest.h>

#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/LocalCartesian.hpp>

#include <cmath>
#include <limits>

#include "cockpit/display_format.hpp"
#include "cockpit/mfd.hpp"
#include "display_drawing.hpp"

using namespace torvane;
using avionics::AvionicsData;
using render::LineGroup;
using test::texts_equal;

namespace {

// The runway test steps back 5 and 6 nautical miles from this point to place the aircraft, so it
// has to agree with the LOWI position the display draws to within its 2 px tolerance.
constexpr double kLowiLat = 47.2602, kLowiLon = 11.344;

LineGroup drawn(const AvionicsData& d) {
  LineGroup g;
  avionics::draw_mfd(d, g);
  return g;
}

// The outside temperature matters to the engine strip: with the engine at 0 rpm the oil
// temperature is expected to read 59, which is 15 C in Fahrenheit.
AvionicsData at(double lat, double lon) {
  AvionicsData d;
  d.lat = lat;
  d.lon = lon;
  d.oat_c = 15.0f;
  return d;
}

// The ends are compared in order, so a line drawn from b to a does not match. Expected points must
// follow the drawing direction.
bool has_segment(const LineGroup& g, glm::vec2 a, glm::vec2 b, float tolerance = 1e-3f) {
  for (const auto& s : g.segments())
    if (glm::distance(s.a, a) < tolerance && glm::distance(s.b, b) < tolerance) return true;
  return false;
}

}  // namespace

TEST(Mfd, EngineStrip) {
  const glm::vec2 tach{-437, 270};
  struct Case {
    float rpm;
    float needle_deg;
    const char* rpm_text;
    const char* oil_pressure;
    const char* oil_temperature;
  };
  // The dial spans 240 degrees and is full at 2700 rpm: 2400 / 2700 * 240 - 120 = 93.33 degrees.
  // At 3000 rpm the needle therefore stops at 120 while the text still reads 3000. The red line
  // further down lies in the same 93.33 degree direction, between 44 and 58 px from the centre.
  for (const Case c : {Case{0, -120, "0", "0", "59"}, Case{3000, 120, "3000", "86", "198"}, Case{2400, 93.333336f, "2400", "80", "190"}}) {
    SCOPED_TRACE(c.rpm);
    AvionicsData d = at(47, 11);
    d.rpm = c.rpm;
    const LineGroup g = drawn(d);
    EXPECT_TRUE(has_segment(g, tach, avionics::polar(tach, c.needle_deg, 46.0f)));
    bool value = false;
    // Text alone is not enough to find the value: at 0 rpm the oil pressure reads "0" as well, so
    // the position 22 px below the dial's centre decides.
    for (const auto& t : texts_equal(g, c.rpm_text)) value = value || t.position == glm::vec2(-437, 248);
    EXPECT_TRUE(value) << "value under the dial";
    for (const auto& [label, value] : {std::pair{"OIL P", c.oil_pressure}, std::pair{"OIL T", c.oil_temperature}}) {
      // A gauge's value sits right-aligned at x -374 on the line of its label.
      const auto l = texts_equal(g, label);
      // This must stop the test on failure, because l[0] is read below.
      ASSERT_EQ(l.size(), 1u);
      bool found = false;
      for (const auto& t : texts_equal(g, value)) found = found || (t.position == glm::vec2(-374, l[0].position.y));
      EXPECT_TRUE(found) << label << " " << value;
    }
  }
  // The red line at 2400 rpm, as fixed for the dial.
  EXPECT_TRUE(has_segment(drawn(at(47, 11)), {-393.07443f, 267.44162f}, {-379.09811f, 266.62759f}));

  // A low manifold pressure keeps its true number in the text while the pointer sits at x -500.
  // Just one edge of the pointer is looked for.
  AvionicsData d = at(47, 11);
  d.manifold_inhg = 8.0f;
  const LineGroup g = drawn(d);
  EXPECT_EQ(texts_equal(g, "8.0").size(), 1u);
  EXPECT_TRUE(has_segment(g, {-500, 177}, {-506, 185})) << "pointer at the left end of the bar";
}

TEST(Mfd, MapProjectionIsTheTangentPlaneAtTheAircraft) {
  const double ref_lat = 47.3, ref_lon = 11.2;
  const GeographicLib::LocalCartesian local(ref_lat, ref_lon, 0.0);
  // The last pair is the aircraft's own position. East and north are 0 there, so it must land on
  // (75, -20), the map's centre.
  for (const auto& [lat, lon] : {std::pair{47.32, 11.25}, {47.25, 11.1}, {47.3, 11.2}}) {
    double east = 0, north = 0, up = 0;
    local.Forward(lat, lon, 0.0, east, north, up);
    const glm::vec2 p = avionics::map_to_pixel(lat, lon, ref_lat, ref_lon);
    // Pixel x grows with east and y with north. The tolerance of 0.001 px is about 2.5 cm on the
    // ground at 25.44 m per pixel, so an approximation by plain degrees would show.
    EXPECT_NEAR(p.x, east / avionics::kMapMetresPerDisplayPixel + 75.0, 1e-3);
    EXPECT_NEAR(p.y, north / avionics::kMapMetresPerDisplayPixel - 20.0, 1e-3);
  }
}

TEST(Mfd, FlownTrackSkipsPointsOutsideTheWindow) {
  const auto cyan = render::srgba(0.0f, 1.0f, 1.0f);
  AvionicsData d = at(47.0, 11.0);
  // This also shows that nothing else on the display is cyan, which lets the later count of one
  // segment stand for the track alone.
  EXPECT_TRUE(test::segments_coloured(drawn(d), cyan).empty()) << "no history";
  d.track_history = {{47.01, 11.0}};
  EXPECT_TRUE(test::segments_coloured(drawn(d), cyan).empty()) << "one point";
  // 33 km is about 1300 px, far outside the window. Dropping that point must join its neighbours
  // with one line, from 43.7 px above the centre to 29.9 px right of it, rather than break the
  // track or run a line off the map.
  d.track_history = {{47.01, 11.0}, {47.3, 11.0}, {47.0, 11.01}};  // the middle one is 33 km north
  const auto track = test::segments_coloured(drawn(d), cyan);
  ASSERT_EQ(track.size(), 1u);
  EXPECT_NEAR(track[0].a.y, -20.0 + 1112.0 / 25.43956, 1.0) << "1.1 km north";
  EXPECT_NEAR(track[0].b.x, 75.0 + 760.0 / 25.43956, 1.0) << "0.76 km east";
}

TEST(Mfd, LowiRunwayOnlyWhenWhollyOnTheMap) {
  const GeographicLib::Geodesic& wgs84 = GeographicLib::Geodesic::WGS84();
  for (const double nm : {5.0, 6.0}) {
    SCOPED_TRACE(nm);
    double lat = 0, lon = 0;
    // Azimuth 270 is walked from LOWI, so the aircraft ends up west of it and the runway appears
    // to the right. At 5 nm that is 9260 m, or 364 px, giving x 439; at 6 nm it would be x 512.
    wgs84.Direct(kLowiLat, kLowiLon, 270.0, nm * 1852.0, lat, lon);  // LOWI due east of the aircraft
    const LineGroup g = drawn(at(lat, lon));
    const auto label = texts_equal(g, "LOWI");
    if (nm == 6.0) {
      EXPECT_TRUE(label.empty());
      continue;
    }
    ASSERT_EQ(label.size(), 1u);
    EXPECT_NEAR(label[0].position.x, 75.0 + 5.0 * 1852.0 / 25.43956, 2.0);
    int runway = 0;
    for (const auto& s : test::segments_coloured(g, glm::vec4(1.0f))) {
      const float length = glm::distance(s.a, s.b);
      // A white line counts as part of the runway if it is about 79 px long, some 2 km at map
      // scale, and centred on the label's x. Length and midpoint together keep other white lines
      // out of the count.
      if (std::abs(length - 79.0f) < 1.0f && std::abs(0.5f * (s.a.x + s.b.x) - label[0].position.x) < 0.01f) ++runway;
    }
    EXPECT_EQ(runway, 3);
  }
}

TEST(Mfd, OwnshipAndGroundTrackVector) {
  const auto magenta = render::srgba(1.0f, 0.2f, 1.0f);
  AvionicsData d = at(47, 11);
  d.heading = 90.0f;
  d.track = 90.0f;
  LineGroup g = drawn(d);
  bool nose = false;
  // The ownship sits at (75, -20), so the nose is 16 px to its right. Only the start of a segment
  // is compared.
  for (const auto& s : g.segments()) nose = nose || glm::distance(s.a, glm::vec2(91, -20)) < 1e-3f;
  EXPECT_TRUE(nose) << "the nose points right at heading 90";
  auto vector = test::segments_coloured(g, magenta);
  ASSERT_EQ(vector.size(), 1u);
  // A standing aircraft still gets its vector, with both ends on one point, so the segment count
  // is the same at rest and in motion.
  EXPECT_EQ(vector[0].a, vector[0].b) << "no ground speed, no length";

  d.gs_kt = 100.0f;
  vector = test::segments_coloured(drawn(d), magenta);
  ASSERT_EQ(vector.size(), 1u);
  // 100 kt is 51.44 m/s, or 3087 m in a minute, which is 121.3 px. Track 90 puts the whole length
  // on x.
  EXPECT_NEAR(vector[0].b.x - vector[0].a.x, 100.0 / 1.94384 * 60.0 / 25.43956, 1e-2) << "one minute's ground distance";
}

TEST(Mfd, BrokenValuesDrawASanePicture) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Place {
    double lat, lon;
  };
  // Besides values that are not finite, these include both poles, where longitude has no meaning,
  // and a place just west of the 180 degree meridian. The track point at -179.999 below is a mere
  // 0.002 degrees from that one, across the jump in sign.
  const Place places[] = {{std::nan(""), 11.0}, {47.0, INFINITY}, {90.0, 0.0}, {-90.0, 0.0}, {47.0, 179.999}, {1e300, -1e300}};
  for (const float v : {nan, inf, -inf, 1e30f, -1e30f}) {
    for (const Place& p : places) {
      SCOPED_TRACE(testing::Message() << v << " at " << p.lat << "," << p.lon);
      AvionicsData d = at(p.lat, p.lon);
      for (float* f : {&d.gs_kt, &d.track, &d.heading, &d.rpm, &d.manifold_inhg, &d.fuel_flow_gph, &d.oat_c,
                       &d.fuel_left_gal, &d.fuel_right_gal, &d.flaps})
        *f = v;
      d.track_history = {{p.lat, p.lon}, {47.0, -179.999}, {std::nan(""), 0.0}, {p.lat + 0.001, p.lon}};
      const LineGroup g = drawn(d);
      EXPECT_TRUE(test::drawn_within(g, {2100, 2100}));
      // An empty picture would pass the bounds check, so a minimum number of lines is required
      // too.
      EXPECT_GT(g.segments().size(), 50u);
    }
  }
}
