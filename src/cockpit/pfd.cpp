/*
 * Builds the flight instruments as lines and texts from one avionics record, with no state kept
 * between frames. draw_pfd works out the roll angle once, then calls one function per instrument,
 * each adding to the same line group. The tapes and the compass hold their readout still and move
 * the scale: each mark is placed by its difference from the current value, and tape marks beyond
 * the visible span are skipped. Fixed positions here have to agree with the filled rectangles and
 * the disc that screens.cpp puts underneath.
 */
#include "cockpit/pfd.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cockpit/display_format.hpp"
#include "cockpit/screens.hpp"
#include "engine/numeric.hpp"

namespace torvane::avionics {

namespace {

using render::LineGroup;
using render::TextAlign;
using glm::vec2;
using glm::vec4;


constexpr vec2 C = kAttitudeCentre;
constexpr float kTapeCentreY = 40.0f;
// At 4 px per knot this shows 42 knots either side, and at 0.4 px per foot 420 ft. Together with
// the centre at 40 it gives the limits -128 and 208 used in draw_speed_band.
constexpr float kTapeHalfShown = 168.0f;  // px of tape drawn either side of its centre
constexpr float kReadoutHalf = 26.0f;     // labels this close to the centre hide behind the readout

// True when |v| <= limit; false for NaN, so a broken value is left out rather than drawn.
bool within(float v, float limit) { return std::fabs(v) <= limit; }

// Ladder, moving roll pointer and slip bar go through at(), which turns them about the attitude
// centre by the roll angle; the roll scale, the upper triangle and the yellow aircraft symbol stay
// fixed. s and c must be the sine and cosine of roll, which is in radians.
void attitude(const AvionicsData& d, LineGroup& g, float roll, float s, float c) {
  const DisplayColours& p = colours();
  auto at = [&](vec2 q) { return C + turned(q, s, c); };
  // Rungs stand every 2.5 degrees from -90 to 90. Zero is skipped because the horizon line belongs
  // to the attitude background.
  for (int n = -36; n <= 36; ++n) {
    if (n == 0) continue;
    const float v = 2.5f * float(n);
    // Ten pixels per degree, the same scale as horizon_pose; if they differed, the ladder would
    // slide against the horizon. With a pitch of 3 the 10 degree rung sits 70 px above the centre.
    // The 130 px limit shows 13 degrees either way.
    const float y = (v - d.pitch) * 10.0f;
    if (!within(y, 130.0f)) continue;
    // Multiples of 10 degrees get the longest rung, multiples of 5 a middle one, the rest the
    // shortest.
    const float w = n % 4 == 0 ? 60.0f : n % 2 == 0 ? 30.0f : 15.0f;
    g.line(at({-w, y}), at({w, y}), p.white);
    if (n % 4 != 0) continue;
    // Four steps make 10 degrees, so n = 8 and n = -8 both read 20; the sign is not printed.
    const std::string label = fmt::format("{}", std::abs(n) / 4 * 10);
    g.text(label, at({-(w + 20.0f), y}), roll, 16.0f, TextAlign::Centre, p.white);
    g.text(label, at({w + 20.0f, y}), roll, 16.0f, TextAlign::Centre, p.white);
  }

  std::vector<vec2> arc;
  arc.reserve(121);
  for (int a = -60; a <= 60; ++a) arc.push_back(polar(C, float(a), 165.0f));
  g.polyline(arc, p.white);
  for (int a : {-60, -45, -30, -20, -10, 10, 20, 30, 45, 60}) {
    const float r = std::abs(a) == 30 || std::abs(a) == 60 ? 185.0f : 176.0f;
    g.line(polar(C, float(a), 165.0f), polar(C, float(a), r), p.white);
  }
  g.polyline({{0, 205}, {-10, 221}, {10, 221}, {0, 205}}, p.white);
  g.polyline({at({0, 163}), at({-10, 147}), at({10, 147}), at({0, 163})}, p.white);

  // The bar moves against the lateral load: 0.04 g shifts it 10 px to the left, and it reaches its
  // 30 px stop at 0.12 g.
  const float slip = std::clamp(-250.0f * d.lateral_g, -30.0f, 30.0f);
  g.polyline({at({slip - 11, 144}), at({slip + 11, 144}), at({slip + 13, 138}), at({slip - 13, 138}), at({slip - 11, 144})},
             p.white);

  g.polyline({{0, 40}, {-75, 10}, {-45, 10}, {0, 40}}, p.yellow);
  g.polyline({{0, 40}, {75, 10}, {45, 10}, {0, 40}}, p.yellow);
  g.line({-150, 40}, {-110, 40}, p.yellow);
  g.line({110, 40}, {150, 40}, p.yellow);
}

void airspeed_tape(const AvionicsData& d, LineGroup& g) {
  const DisplayColours& p = colours();
  constexpr float kPixelsPerKnot = 4.0f;
  // A negative or NaN speed puts the tape at zero. The readout below uses the raw value instead,
  // so NaN still reaches the text.
  const float v = std::fmax(d.ias_kt, 0.0f);
  draw_speed_band(v, kPixelsPerKnot, g, 41, 100, -296, p.white);
  draw_speed_band(v, kPixelsPerKnot, g, 50, 140, -291, p.green);
  draw_speed_band(v, kPixelsPerKnot, g, 140, 175, -291, p.yellow);
  draw_speed_band(v, kPixelsPerKnot, g, 175, 260, -291, p.red);

  // Starts a little below the visible span and lets the test in the loop trim it. At 100 knots k
  // is 11, so the marks tried are 55 to 145 and those from 60 to 140 are drawn. None is drawn
  // below 20. The 64-bit k leaves room for the multiplication after the cast to 32 bits.
  const int64_t k = engine::saturating_cast<int32_t>(std::floor((v - 45.0f) / 5.0f));
  for (int64_t s = std::max<int64_t>(20, 5 * k); s < 5 * k + 95; s += 5) {
    const float y = (float(s) - v) * kPixelsPerKnot + kTapeCentreY;
    if (!within(y - kTapeCentreY, kTapeHalfShown)) continue;
    const bool major = s % 10 == 0;
    g.line({-300, y}, {major ? -314.0f : -308.0f, y}, p.white);
    // 26 px are 6.5 knots: at 103 the label 100 would lie behind the readout and is left out, but
    // its tick stays.
    if (major && !within(y - kTapeCentreY, kReadoutHalf))
      g.text(fmt::format("{}", s), {-320, y}, 0.0f, 18.0f, TextAlign::Right, p.white);
  }
  g.rect({-350, 40}, {96, 44}, p.white);
  // Speeds under 20 knots read 0, matching the lowest mark of the tape.
  g.text(fixed(d.ias_kt < 20.0f ? 0.0 : double(d.ias_kt), 0), {-310, 40}, 0.0f, 26.0f, TextAlign::Right, p.white);
  g.text("TAS " + fixed(d.tas_kt, 0) + "KT", {-350, -150}, 0.0f, 15.0f, TextAlign::Centre, p.white);
}

void altitude_tape(const AvionicsData& d, LineGroup& g) {
  const DisplayColours& p = colours();
  constexpr float kPixelsPerFoot = 0.4f;
  // At 3000 ft k is 127, so the loop tries 2540 to 3440 ft. It makes 46 steps whatever the
  // altitude. With NaN each y is NaN and within() rejects every mark. floor keeps the steps right
  // below sea level too.
  const int64_t k = engine::saturating_cast<int32_t>(std::floor((d.alt_ft - 450.0f) / 20.0f));
  for (int64_t a = 20 * k; a < 20 * k + 920; a += 20) {
    const float y = (float(a) - d.alt_ft) * kPixelsPerFoot + kTapeCentreY;
    if (!within(y - kTapeCentreY, kTapeHalfShown)) continue;
    const bool major = a % 100 == 0;
    g.line({260, y}, {major ? 274.0f : 267.0f, y}, p.white);
    if (major && !within(y - kTapeCentreY, kReadoutHalf))
      g.text(fmt::format("{}", a), {280, y}, 0.0f, 18.0f, TextAlign::Left, p.white);
  }
  g.rect({310, 40}, {100, 44}, p.white);
  g.text(fixed(std::round(double(d.alt_ft) / 10.0) * 10.0, 0), {352, 40}, 0.0f, 21.0f, TextAlign::Right, p.white);
  g.text("29.92IN", {310, -150}, 0.0f, 15.0f, TextAlign::Centre, p.cyan);
}

void vertical_speed(const AvionicsData& d, LineGroup& g) {
  const DisplayColours& p = colours();
  struct Mark {
    float fpm;
    const char* label;
  };
  // A mark without a label is a minor one with a shorter tick. 2000 fpm lies 140 px from the
  // centre, so 500 fpm lies 35 px away.
  for (const Mark& m : {Mark{500, nullptr}, Mark{1000, "1"}, Mark{1500, nullptr}, Mark{2000, "2"}}) {
    const float offset = 140.0f * m.fpm / 2000.0f;
    for (const float y : {kTapeCentreY - offset, kTapeCentreY + offset}) {
      g.line({366, y}, {m.label ? 376.0f : 372.0f, y}, p.white);
      if (m.label) g.text(m.label, {388, y}, 0.0f, 14.0f, TextAlign::Centre, p.white);
    }
  }
  // The pointer may go 5 percent past the last mark, to 147 px, which shows that the scale is
  // exceeded. The number inside it is not limited and rounds to 50: 730 reads 750. Below 100 fpm
  // no number appears.
  const float pointer = std::clamp(d.vs_fpm / 2000.0f, -1.05f, 1.05f);
  const float y = 140.0f * pointer + kTapeCentreY;
  g.polyline({{366, y}, {374, y + 9}, {420, y + 9}, {420, y - 9}, {374, y - 9}, {366, y}}, p.white);
  if (std::fabs(d.vs_fpm) >= 100.0f)
    g.text(fixed(std::round(double(d.vs_fpm) / 50.0) * 50.0, 0), {417, y}, 0.0f, 11.0f, TextAlign::Right, p.white);
}

// The card turns by the negated heading, so the current heading is at the top: at 090 the E has
// angle 0. Track and bearing are placed the same way, relative to heading.
void compass(const AvionicsData& d, LineGroup& g) {
  const DisplayColours& p = colours();
  const vec2 K = kCompassCentre;
  const float hdg = d.heading;
  for (int dir = 0; dir < 360; dir += 5)
    g.line(polar(K, float(dir) - hdg, 112.0f), polar(K, float(dir) - hdg, dir % 10 == 0 ? 100.0f : 105.0f), p.white);
  for (int dir = 0; dir < 360; dir += 30) {
    const char* cardinal = dir == 0 ? "N" : dir == 90 ? "E" : dir == 180 ? "S" : dir == 270 ? "W" : nullptr;
    const std::string label = cardinal ? cardinal : fmt::format("{}", dir / 10);
    const float a = float(dir) - hdg;
    g.text(label, polar(K, a, 84.0f), -a * kDisplayRadPerDeg, 18.0f, TextAlign::Centre, p.white);
  }
  g.polyline({{0, -148}, {-8, -134}, {8, -134}, {0, -148}}, p.white);
  g.rect({0, -114}, {80, 30}, p.white);
  // Rounding comes before fmod so that 359.6 wraps to 000 instead of reading 360.
  g.text(fixed3(std::fmod(std::round(double(hdg)), 360.0)), {0, -114}, 0.0f, 20.0f, TextAlign::Centre, p.white);

  g.line({0, -240}, {0, -282}, p.white);
  g.line({-20, -258}, {20, -258}, p.white);
  g.line({-8, -280}, {8, -280}, p.white);
  for (float a : {-18.0f, 18.0f}) g.line(polar(K, a, 116.0f), polar(K, a, 126.0f), p.white);

  // A turn rate of 3 gives an arc of 18 degrees, ending at the ticks drawn just above; from 4 on
  // it stays at 24. Arcs of half a degree or less, and NaN, draw nothing.
  const float trend = std::clamp(6.0f * d.turn_rate, -24.0f, 24.0f);
  if (std::fabs(trend) > 0.5f) {
    std::vector<vec2> arc;
    arc.reserve(17);
    for (int k = 0; k <= 16; ++k) arc.push_back(polar(K, float(k) * trend / 16.0f, 120.0f));
    g.polyline(arc, p.magenta);
  }
  // The angle is the drift: with track equal to heading the diamond sits at the top of the card.
  const vec2 c = polar(K, d.track - hdg, 108.0f);
  g.polyline({{c.x, c.y + 6}, {c.x + 5, c.y}, {c.x, c.y - 6}, {c.x - 5, c.y}, {c.x, c.y + 6}}, p.magenta);
  const float b = d.lowi_bearing - hdg;
  g.line(polar(K, b, 72.0f), polar(K, b, 96.0f), p.cyan);
  g.line(polar(K, b + 180.0f, 72.0f), polar(K, b + 180.0f, 96.0f), p.cyan);
}

void bars(const AvionicsData& d, LineGroup& g) {
  const DisplayColours& p = colours();
  g.text("NAV1 108.00 117.95", {-505, 371}, 0.0f, 13.0f, TextAlign::Left, p.white);
  g.text("NAV2 108.00 117.95", {-505, 352}, 0.0f, 13.0f, TextAlign::Left, p.grey);
  g.text("120.050 118.000 COM1", {505, 371}, 0.0f, 13.0f, TextAlign::Right, p.green);
  g.text("121.500 136.975 COM2", {505, 352}, 0.0f, 13.0f, TextAlign::Right, p.white);
  g.text("GS " + fixed(d.gs_kt, 0) + "KT  TRK " + fixed3(d.track), {0, 371}, 0.0f, 13.0f, TextAlign::Centre, p.white);
  g.text("LOWI  DTK " + fixed3(d.lowi_bearing) + "  " + fixed(d.lowi_nm, 1) + "NM", {0, 352}, 0.0f, 13.0f,
         TextAlign::Centre, p.magenta);

  g.text("OAT " + fixed(d.oat_c, 0) + "C", {-500, -369}, 0.0f, 15.0f, TextAlign::Left, p.white);
  g.text("XPDR 7000 ALT", {150, -369}, 0.0f, 15.0f, TextAlign::Left, p.green);
  // Minutes are cut off, not rounded, so they cannot reach 60: 13.75 hours reads 13:45 and 13.999
  // reads 13:59. The casts saturate because converting an out-of-range or NaN double directly is
  // undefined.
  const uint32_t hours = engine::saturating_cast<uint32_t>(std::floor(d.local_hours));
  const uint32_t minutes = engine::saturating_cast<uint32_t>((d.local_hours - std::trunc(d.local_hours)) * 60.0);
  g.text(fmt::format("LCL {:02}:{:02}", hours, minutes), {500, -369}, 0.0f, 15.0f, TextAlign::Right, p.white);
}

}  // namespace

// Both ends are clamped to the visible tape. At 100 knots the band from 50 to 140 runs from -128
// to 200. A band wholly off the tape ends up with both ends at the same edge and so has no length.
void draw_speed_band(float ias, float pixels_per_knot, LineGroup& lines, float from, float to, float x, vec4 color) {
  const auto y = [&](float s) { return std::clamp((s - ias) * pixels_per_knot + kTapeCentreY, -128.0f, 208.0f); };
  const float y1 = y(from), y2 = y(to);
  for (float dx : {0.0f, 1.5f, 3.0f}) lines.line({x + dx, y1}, {x + dx, y2}, color);
}

void draw_pfd(const AvionicsData& data, LineGroup& lines) {
  const float roll = data.roll * kDisplayRadPerDeg;
  const float s = std::sin(roll), c = std::cos(roll);
  attitude(data, lines, roll, s, c);
  airspeed_tape(data, lines);
  altitude_tape(data, lines);
  vertical_speed(data, lines);
  compass(data, lines);
  bars(data, lines);
}

}  // namespace torvane::avionics
