/*
 * Turns the avionics record into lines and texts for one display: gauges in the left strip, a
 * north-up map to the right of it. draw_mfd runs engine_strip, then map_page, both adding to the
 * caller's line group and keeping nothing between frames. Positions on the map go through
 * map_to_pixel, which measures from the aircraft, so the aircraft stays at kMapCentre and the
 * world moves under it. Track points and the runway are tested with in_map_window before drawing,
 * which also drops coordinates that are NaN.
 */
#include "cockpit/mfd.hpp"

#include <algorithm>
#include <cmath>

#include "cockpit/display_format.hpp"
#include "world/geo.hpp"

namespace torvane::avionics {

namespace {

using glm::vec2;
using glm::vec4;
using render::LineGroup;
using render::TextAlign;


constexpr vec2 kTach{-437.0f, 270.0f};
constexpr float kTachMaxRpm = 2700.0f;
constexpr float kMapHalfWidth = 437.0f, kMapHalfHeight = 364.0f;
// 182 px times 25.43956 m per pixel is 4630 m, which is 2.5 NM; a new map scale needs a new radius
// here.
constexpr float kRangeRingPixels = 182.0f;  // 2.5 NM
constexpr double kRunwayHalfLength = 0.5;   // in units of 2000 m
constexpr float kLongestVector = 2000.0f;   // px

// Dial angle of an engine speed: 0..2700 rpm over -120..120 degrees.
float dial_angle(float rpm) { return rpm / kTachMaxRpm * 240.0f - 120.0f; }

// Takes degrees and converts to radians for geo; the result is an Earth-centred position in
// metres.
glm::dvec3 surface_point(double lat_deg, double lon_deg) {
  return geo::ellipsoid_point(lat_deg * geo::rad_per_deg, lon_deg * geo::rad_per_deg);
}

// The tachometer comes first, then six gauges 48 px apart. The needle stops at the 2700 rpm end of
// the dial, while the number below it prints the speed as it is, rounded to tens: 2347 reads 2350.
void engine_strip(const AvionicsData& d, LineGroup& g) {
  const DisplayColours& p = colours();
  std::vector<vec2> arc;
  arc.reserve(49);
  // 48 steps span the 240 degree dial, so each chord covers 5 degrees.
  for (int i = 0; i <= 48; ++i) arc.push_back(polar(kTach, dial_angle(float(i) / 48.0f * kTachMaxRpm), 52.0f));
  g.polyline(arc, p.grey);
  // Nine green ticks run from 2100 to 2400 rpm, about 67 to 93 degrees on the dial, ending under
  // the red line.
  for (int k = 0; k <= 8; ++k) {
    const float a = dial_angle(2100.0f + 37.5f * float(k));
    g.line(polar(kTach, a, 49.0f), polar(kTach, a, 55.0f), p.green);
  }
  g.line(polar(kTach, dial_angle(2400.0f), 44.0f), polar(kTach, dial_angle(2400.0f), 58.0f), p.red);
  g.line(kTach, polar(kTach, dial_angle(std::fmin(d.rpm, kTachMaxRpm)), 46.0f), p.white);
  g.text(fixed(std::round(double(d.rpm) / 10.0) * 10.0, 0), {-437, 248}, 0.0f, 18.0f, TextAlign::Centre, p.white);
  g.text("RPM", {-437, 228}, 0.0f, 12.0f, TextAlign::Centre, p.white);

  // Oil values are derived from engine speed. At 2400 rpm they give 80 for pressure and 190 for
  // temperature. With the engine stopped, pressure is 0 and temperature is the outside air in
  // Fahrenheit: 15 C becomes 59, so the pointer rests at the 75 end of the scale while the text
  // says 59.
  const bool running = d.rpm > 0.0f;
  const float oil_pressure = running ? 55.0f + 25.0f * d.rpm / 2400.0f : 0.0f;
  const float oil_temperature = running ? 160.0f + 30.0f * d.rpm / 2400.0f : d.oat_c * 1.8f + 32.0f;
  draw_bar_gauge(g, 175, "MAN IN", d.manifold_inhg, 10, 35, 15, 23, fixed(d.manifold_inhg, 1));
  draw_bar_gauge(g, 127, "FFLOW", d.fuel_flow_gph, 0, 20, 4, 16, fixed(d.fuel_flow_gph, 1));
  draw_bar_gauge(g, 79, "OIL P", oil_pressure, 0, 115, 50, 90, fixed(oil_pressure, 0));
  draw_bar_gauge(g, 31, "OIL T", oil_temperature, 75, 245, 100, 245, fixed(oil_temperature, 0));
  draw_bar_gauge(g, -17, "FUEL L", d.fuel_left_gal, 0, 44, 5, 44, fixed(d.fuel_left_gal, 0));
  draw_bar_gauge(g, -65, "FUEL R", d.fuel_right_gal, 0, 44, 5, 44, fixed(d.fuel_right_gal, 0));
  g.text("FLAPS " + fixed(d.flaps, 0), {-437, -119}, 0.0f, 13.0f, TextAlign::Centre, p.white);
}

void map_page(const AvionicsData& d, LineGroup& g) {
  const DisplayColours& p = colours();
  const vec2 C = kMapCentre;
  std::vector<vec2> ring;
  ring.reserve(33);
  for (int k = 0; k <= 32; ++k) {
    const float theta = float(k) * 2.0f * float(M_PI) / 32.0f;
    ring.push_back({C.x + kRangeRingPixels * std::sin(theta), C.y + kRangeRingPixels * std::cos(theta)});
  }
  g.polyline(ring, p.translucent_white);
  // The label sits about 135 px right of and above the map centre, just outside the ring on its
  // north-east side.
  g.text("2.5", {210.22f, 115.22f}, 0.0f, 12.0f, TextAlign::Left, p.white);

  const std::vector<vec2> track = track_points_chain(d.track_history, d.lat, d.lon);
  // The chain can be empty or hold a single point once those outside the window are gone; a line
  // needs two.
  if (track.size() >= 2) g.polyline(track, p.cyan);

  // Distances of -0.5 and 0.5 become 1000 m either way from the reference point, about 79 px from
  // end to end. The runway is drawn only while both ends lie in the window.
  const auto runway = project_map_polyline({-kRunwayHalfLength, kRunwayHalfLength}, kLowiEcef, kLowiRunwayDirection, d.lat, d.lon);
  if (in_map_window(runway[0]) && in_map_window(runway[1])) {
    for (float o : {-1.5f, 0.0f, 1.5f}) g.line(runway[0] + vec2(0, o), runway[1] + vec2(0, o), p.white);
    g.text("LOWI", 0.5f * (runway[0] + runway[1]) - vec2(0, 16), 0.0f, 14.0f, TextAlign::Centre, p.white);
  }

  // A vector longer than the screen's diagonal leaves the picture anyway; capping it keeps absurd
  // speeds from handing the rasteriser absurd coordinates.
  float length = float(double(d.gs_kt) / kKnotsPerMs * 60.0 / kMapMetresPerDisplayPixel);
  // The uncapped length is the distance covered in one minute: 120 kt is 3704 m, or about 146 px.
  length = std::clamp(length, -kLongestVector, kLongestVector);  // NaN stays NaN and is left out
  const float track_rad = d.track * kDisplayRadPerDeg;
  g.line(C, {C.x + length * std::sin(track_rad), C.y + length * std::cos(track_rad)}, p.magenta);

  // Heading counts clockwise from north, so the symbol is turned by the negated angle.
  const float h = -d.heading * kDisplayRadPerDeg;
  const float s = std::sin(h), c = std::cos(h);
  auto q = [&](vec2 v) { return C + turned(v, s, c); };
  g.polyline({q({0, 16}), q({-10, -10}), q({0, -4}), q({10, -10}), q({0, 16})}, p.white);

  g.polyline({{470, 316}, {463, 292}, {477, 292}, {470, 316}}, p.white);
  g.text("N", {470, 278}, 0.0f, 12.0f, TextAlign::Centre, p.white);
  g.text("MAP - NAVIGATION MAP", {-360, 364}, 0.0f, 15.0f, TextAlign::Left, p.white);
  g.text("GS " + fixed(d.gs_kt, 0) + "KT  TRK " + fixed3(d.track) + "  NORTH UP  10NM", {500, 364}, 0.0f, 14.0f,
         TextAlign::Right, p.green);
  g.text("TAWS: RED <100FT  YELLOW <1000FT", {-350, -360}, 0.0f, 12.0f, TextAlign::Left, p.grey);
}

}  // namespace

// Subtracts the two Earth-centred positions and projects the difference on the east and north unit
// vectors at the aircraft; the vertical part is dropped. A point 2544 m north lands 100 px above
// the centre. The work stays in double because coordinates of millions of metres would lose
// precision in float before the subtraction.
vec2 map_to_pixel(double lat, double lon, double ref_lat, double ref_lon) {
  const glm::dvec3 d = surface_point(lat, lon) - surface_point(ref_lat, ref_lon);
  const double phi = ref_lat * geo::rad_per_deg, lambda = ref_lon * geo::rad_per_deg;
  const double east = -std::sin(lambda) * d.x + std::cos(lambda) * d.y;
  const double north = -std::sin(phi) * std::cos(lambda) * d.x - std::sin(phi) * std::sin(lambda) * d.y + std::cos(phi) * d.z;
  return {float(east / kMapMetresPerDisplayPixel + double(kMapCentre.x)),
          float(north / kMapMetresPerDisplayPixel + double(kMapCentre.y))};
}

bool in_map_window(vec2 p) {
  return std::fabs(p.x - kMapCentre.x) < kMapHalfWidth && std::fabs(p.y - kMapCentre.y) < kMapHalfHeight;
}

// Filters in history order, so the result may be shorter than the history. All points are
// projected again for each call because the reference moves with the aircraft.
std::vector<vec2> track_points_chain(const std::deque<std::pair<double, double>>& history, double ref_lat, double ref_lon) {
  std::vector<vec2> out;
  out.reserve(history.size());
  for (const auto& [lat, lon] : history) {
    const vec2 p = map_to_pixel(lat, lon, ref_lat, ref_lon);
    if (in_map_window(p)) out.push_back(p);
  }
  return out;
}

std::vector<vec2> project_map_polyline(std::initializer_list<double> distances, glm::dvec3 origin, glm::dvec3 direction,
                                       double ref_lat, double ref_lon) {
  std::vector<vec2> out;
  out.reserve(distances.size());
  for (double t : distances) {
    // Going through latitude and longitude discards the height, so a straight line in space ends
    // up on the same surface that map_to_pixel measures on.
    const geo::Geodetic g = geo::ecef_to_geodetic(origin + (t * 2000.0) * direction);
    out.push_back(map_to_pixel(g.lat_deg, g.lon_deg, ref_lat, ref_lon));
  }
  return out;
}

// The scale maps min to x -500 and max to -374, so min and max must differ. For manifold pressure
// on 10 to 35, the green band from 15 to 23 runs from about -474.8 to -434.5.
void draw_bar_gauge(LineGroup& g, float y, const std::string& label, float value, float min, float max, float green_from,
                    float green_to, const std::string& value_text) {
  const DisplayColours& p = colours();
  const auto x = [&](float v) { return (v - min) / (max - min) * 126.0f - 500.0f; };
  g.text(label, {-500, y + 22}, 0.0f, 11.0f, TextAlign::Left, p.white);
  g.text(value_text, {-374, y + 22}, 0.0f, 11.0f, TextAlign::Right, p.white);
  g.line({-500, y}, {-374, y}, p.grey);
  for (float o : {-1.5f, 0.0f, 1.5f}) g.line({x(green_from), y + o}, {x(green_to), y + o}, p.green);
  // fmax and fmin return the other operand when one is NaN, so a broken value puts the pointer at
  // the minimum.
  const float px = x(std::fmin(std::fmax(value, min), max));
  g.polyline({{px, y + 2}, {px - 6, y + 10}, {px + 6, y + 10}, {px, y + 2}}, p.white);
}

void draw_mfd(const AvionicsData& data, LineGroup& lines) {
  engine_strip(data, lines);
  map_page(data, lines);
}

}  // namespace torvane::avionics
