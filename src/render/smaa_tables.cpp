#include "render/smaa_tables.hpp"

#include <algorithm>
#include <cmath>

namespace torvane::render {

namespace {

// Half a pixel towards the near side, towards the far side, or none.
double end_offset(SmaaEnd end) {
  switch (end) {
    case SmaaEnd::Near: return 0.5;
    case SmaaEnd::Far: return -0.5;
    default: return 0.0;
  }
}

// The rebuilt line's height over the run's edge at t (0 … length), positive towards the near side:
// from each end's offset to the middle of the run, where it meets the edge or the other end's line.
double line_height(double t, double length, double first, double last) {
  const double half = 0.5 * length;
  return t < half ? first * (1.0 - t / half) : last * (t / half - 1.0);
}

// The integrals of the positive and of the negative part of a straight piece of line.
glm::dvec2 signed_parts(double t0, double t1, double h0, double h1) {
  const double width = t1 - t0;
  if (width <= 0.0) return {0.0, 0.0};
  if (h0 >= 0.0 && h1 >= 0.0) return {0.5 * (h0 + h1) * width, 0.0};
  if (h0 <= 0.0 && h1 <= 0.0) return {0.0, -0.5 * (h0 + h1) * width};
  const double zero = t0 + width * h0 / (h0 - h1);
  const double a = 0.5 * h0 * (zero - t0), b = 0.5 * h1 * (t1 - zero);  // opposite signs
  return h0 > 0.0 ? glm::dvec2(a, -b) : glm::dvec2(b, -a);
}

uint8_t byte(double share) { return uint8_t(std::lround(std::clamp(share, 0.0, 1.0) * 255.0)); }

// The run pixels among the two a search read (0, 1 or 2), from the run edges and crossing edges of
// the nearer and farther pixel (crossing edges on the run's row and on the row across).
int search_count(bool toward_first, bool run_near, bool run_far, bool cross_near, bool cross_far,
                 bool cross_near_across, bool cross_far_across) {
  const bool open_near = !cross_near && !cross_near_across, open_far = !cross_far && !cross_far_across;
  if (toward_first) {
    // The nearer pixel's crossing edges lie between the two pixels: the farther one is cut off.
    if (!run_near) return 0;
    return open_near && run_far ? 2 : 1;
  }
  // Toward the last end each pixel's crossing edges lie before it.
  if (!run_near || !open_near) return 0;
  return open_far && run_far ? 2 : 1;
}

}  // namespace

glm::vec2 smaa_area(SmaaEnd first, SmaaEnd last, int d1, int d2) {
  const double length = double(d1) + double(d2) + 1.0;
  const double a = end_offset(first), b = end_offset(last);
  // The pixel spans [d1, d1 + 1]; the line bends only in the run's middle.
  const double t0 = d1, t1 = d1 + 1.0, middle = 0.5 * length;
  glm::dvec2 area{0.0};
  const double cuts[3] = {t0, std::clamp(middle, t0, t1), t1};
  for (int i = 0; i < 2; ++i)
    area += signed_parts(cuts[i], cuts[i + 1], line_height(cuts[i], length, a, b), line_height(cuts[i + 1], length, a, b));
  return glm::vec2(area);
}

glm::vec2 smaa_diagonal_area(SmaaEnd first, SmaaEnd last, int d1, int d2) {
  // The run's pixels lie at (i, -i), i = 0 … length - 1, each differing from its neighbours below
  // and to the left; the staircase's middles lie on x + y = 1/2. Position along the run:
  // t = (x - y) / 2 + 1/2, from 0 at the first pixel's top-left corner to length at the last one's
  // bottom-right corner; the line is x + y = 1/2 + height(t) (positive: towards the run's pixels' side).
  const double length = double(d1) + double(d2) + 1.0;
  const double a = end_offset(first), b = end_offset(last);
  constexpr int kSamples = 16;
  // In halves: a sample point on the line counts half to either side.
  int beyond = 0, within = 0;  // of the run's pixel across the line, of the one below on this side
  for (int sy = 0; sy < kSamples; ++sy)
    for (int sx = 0; sx < kSamples; ++sx) {
      const double x = d1 + (sx + 0.5) / kSamples;
      for (const double y : {-d1 + (sy + 0.5) / kSamples, -d1 - 1.0 + (sy + 0.5) / kSamples}) {
        const double line = 0.5 + line_height(std::clamp((x - y) * 0.5 + 0.5, 0.0, length), length, a, b);
        const int across = x + y < line ? 2 : x + y == line ? 1 : 0;
        if (y > -d1) beyond += across;
        else within += 2 - across;
      }
    }
  const double n = 2.0 * kSamples * kSamples;
  return {float(beyond / n), float(within / n)};
}

DataTexture smaa_area_table() {
  constexpr uint32_t kSide = kSmaaMaxDistance + 1, kDiagonalSide = kSmaaMaxDiagonalDistance + 1;
  DataTexture table;
  table.format = TexelFormat::RG8;
  table.repeat = false;
  table.width = 4 * (kSide + kDiagonalSide);
  table.height = 4 * kSide;
  table.texels.assign(size_t(table.width) * table.height * 2, 0);
  const auto put = [&](uint32_t x, uint32_t y, glm::vec2 area) {
    uint8_t* texel = &table.texels[(size_t(y) * table.width + x) * 2];
    texel[0] = byte(area.x);
    texel[1] = byte(area.y);
  };
  for (int e1 = 0; e1 < 4; ++e1)
    for (int e2 = 0; e2 < 4; ++e2) {
      const SmaaEnd first = SmaaEnd(e1), last = SmaaEnd(e2);
      for (uint32_t d1 = 0; d1 < kSide; ++d1)
        for (uint32_t d2 = 0; d2 < kSide; ++d2) put(e1 * kSide + d1, e2 * kSide + d2, smaa_area(first, last, int(d1), int(d2)));
      for (uint32_t d1 = 0; d1 < kDiagonalSide; ++d1)
        for (uint32_t d2 = 0; d2 < kDiagonalSide; ++d2)
          put(4 * kSide + e1 * kDiagonalSide + d1, e2 * kDiagonalSide + d2, smaa_diagonal_area(first, last, int(d1), int(d2)));
    }
  return table;
}

DataTexture smaa_search_table() {
  constexpr uint32_t kSide = kSmaaSearchLevels + 1;
  // Weights of the nearer and farther pixel on the run's row and on the row across, in 32nds.
  constexpr int kNear = 21, kFar = 7, kNearAcross = 3, kFarAcross = 1;
  DataTexture table;
  table.format = TexelFormat::RG8;
  table.repeat = false;
  table.width = table.height = kSide;
  table.texels.assign(size_t(kSide) * kSide * 2, 0);
  for (int cross = 0; cross < 16; ++cross)
    for (int run = 0; run < 16; ++run) {
      const auto bit = [](int bits, int i) { return (bits >> i & 1) != 0; };
      const int cross_sum = kNear * bit(cross, 0) + kFar * bit(cross, 1) + kNearAcross * bit(cross, 2) + kFarAcross * bit(cross, 3);
      const int run_sum = kNear * bit(run, 0) + kFar * bit(run, 1) + kNearAcross * bit(run, 2) + kFarAcross * bit(run, 3);
      uint8_t* texel = &table.texels[(size_t(run_sum) * kSide + size_t(cross_sum)) * 2];
      for (int channel = 0; channel < 2; ++channel) {
        const int count = search_count(channel == 0, bit(run, 0), bit(run, 1), bit(cross, 0), bit(cross, 1),
                                            bit(cross, 2), bit(cross, 3));
        texel[channel] = uint8_t(std::min(count * 128, 255));
      }
    }
  return table;
}

}  // namespace torvane::render
