// Numbers as the cockpit displays print them, and the pieces of drawing both displays share.
#pragma once

#include <string>

#include <glm/glm.hpp>

namespace torvane::avionics {

// Values at or beyond this magnitude, and values that are not finite, print as dashes: a diverging
// state shows a flag instead of a string of digits across the screen.
inline constexpr double kLargestShown = 1e7;
inline constexpr const char* kNoValue = "---";

// Fixed-point with `decimals` decimals (ties to even, as printing does): "{:.1}" of 2.25 is "2.2".
std::string fixed(double v, int decimals);
// No decimals, at least three characters with leading zeros: "005", "360", "-05".
std::string fixed3(double v);

// The colours of both displays (linear RGBA).
struct DisplayColours {
  glm::vec4 white, translucent_white, yellow, green, red, magenta, cyan, grey;
};
const DisplayColours& colours();

// Degrees to radians in single precision, as the displays turn every angle.
inline constexpr float kDisplayRadPerDeg = 0.017453292f;

// The point at angle `a` (degrees clockwise from straight up) and radius r about `centre`.
glm::vec2 polar(glm::vec2 centre, float a_deg, float r);

// p turned counter-clockwise by the angle whose sine and cosine are s and c.
inline glm::vec2 turned(glm::vec2 p, float s, float c) { return {p.x * c - p.y * s, p.x * s + p.y * c}; }

}  // namespace torvane::avionics
