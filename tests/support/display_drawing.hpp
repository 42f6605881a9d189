// Looking into what a display drew into its line group.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "render/line_groups.hpp"

namespace torvane::test {

// Compares the whole string, so case and spaces count. The results are copies in the group's own
// order, and the vector is empty when nothing matches.
inline std::vector<render::StrokeText> texts_equal(const render::LineGroup& g, const std::string& text) {
  std::vector<render::StrokeText> out;
  for (const auto& t : g.texts())
    if (t.text == text) out.push_back(t);
  return out;
}

// rfind with start 0 can match at the first character and nowhere else, so the rest of the text is
// not searched. An empty prefix matches every text.
inline std::vector<render::StrokeText> texts_starting(const render::LineGroup& g, const std::string& prefix) {
  std::vector<render::StrokeText> out;
  for (const auto& t : g.texts())
    if (t.text.rfind(prefix, 0) == 0) out.push_back(t);
  return out;
}

// Compares all four components for exact equality, alpha included, so pass the same float values
// that were drawn with.
inline std::vector<render::LineSegment> segments_coloured(const render::LineGroup& g, const glm::vec4& color) {
  std::vector<render::LineSegment> out;
  for (const auto& s : g.segments())
    if (glm::all(glm::equal(s.color, color))) out.push_back(s);
  return out;
}

// Everything drawn lies within |x| <= half.x, |y| <= half.y, and no text is longer than `max_text`
// or spells out a non-number.
inline ::testing::AssertionResult drawn_within(const render::LineGroup& g, glm::vec2 half, size_t max_text = 40) {
  // The bounds are inclusive. A NaN coordinate makes its comparison false, so it counts as outside
  // and fails the check.
  auto inside = [&](glm::vec2 p) { return std::abs(p.x) <= half.x && std::abs(p.y) <= half.y; };
  for (const auto& s : g.segments())
    if (!inside(s.a) || !inside(s.b))
      return ::testing::AssertionFailure() << "segment (" << s.a.x << "," << s.a.y << ")-(" << s.b.x << "," << s.b.y << ")";
  for (const auto& t : g.texts()) {
    if (!inside(t.position)) return ::testing::AssertionFailure() << "text \"" << t.text << "\" at " << t.position.x << "," << t.position.y;
    // Length is in bytes: with the default limit 40 pass and 41 fail. The number check finds "nan"
    // and "inf" inside words too, so a label such as "info" fails.
    if (t.text.size() > max_text || t.text.find("nan") != std::string::npos || t.text.find("inf") != std::string::npos)
      return ::testing::AssertionFailure() << "text \"" << t.text << "\"";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace torvane::test
