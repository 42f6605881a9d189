/*
 * Formats numbers and supplies the colours and the angle-to-point conversion for the displays,
 * with dashes in place of values too large or not finite.
 */
#include "cockpit/display_format.hpp"

#include <cmath>

#include <fmt/format.h>

#include "render/line_groups.hpp"

namespace torvane::avionics {

namespace {

bool printable(double v) { return std::isfinite(v) && std::fabs(v) < kLargestShown; }

}  // namespace

std::string fixed(double v, int decimals) {
  if (!printable(v)) return kNoValue;
  // The limit is tested before rounding, so 9999999.96 with one decimal still prints as
  // 10000000.0.
  return fmt::format("{:.{}f}", v, decimals);
}

std::string fixed3(double v) {
  if (!printable(v)) return kNoValue;
  return fmt::format("{:03.0f}", v);
}

const DisplayColours& colours() {
  static const DisplayColours c{
      glm::vec4(1.0f),                          // white
      render::srgba(1.0f, 1.0f, 1.0f, 0.5f),    // translucent white
      render::srgba(1.0f, 0.9f, 0.0f),          // yellow
      render::srgba(0.1f, 0.9f, 0.1f),          // green
      render::srgba(1.0f, 0.1f, 0.1f),          // red
      render::srgba(1.0f, 0.2f, 1.0f),          // magenta
      render::srgba(0.0f, 1.0f, 1.0f),          // cyan
      render::srgba(0.6f, 0.6f, 0.6f),          // grey
  };
  return c;
}

glm::vec2 polar(glm::vec2 centre, float a_deg, float r) {
  const float a = a_deg * kDisplayRadPerDeg;
  // Sine goes with x and cosine with y because angles start at straight up: 90 degrees lands at
  // (centre.x + r, centre.y), apart from rounding.
  return {centre.x + r * std::sin(a), centre.y + r * std::cos(a)};
}

}  // namespace torvane::avionics
