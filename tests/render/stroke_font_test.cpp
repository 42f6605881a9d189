// The stroke font: reading Hershey ".jhf" records (pen lifts, records over several lines, damaged
// records) and laying texts out at a size, alignment and angle.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "render/stroke_font.hpp"

using namespace torvane::render;

namespace {

// Space, then "!" as two strokes with the second record continued on the next line, then a glyph
// whose one point makes no stroke.
constexpr const char* kSmallFont =
    "    1  1JZ\n"
    "    2  9MWRFRT RRYQZR[\n"
    "SZRY\n"
    "    3  2JZRR\n";

struct Box {
  float x0 = 1e9f, x1 = -1e9f, y0 = 1e9f, y1 = -1e9f;
};
Box bounds(const std::vector<std::pair<glm::vec2, glm::vec2>>& segments) {
  Box b;
  for (const auto& [p, q] : segments)
    for (glm::vec2 v : {p, q}) b = {std::min(b.x0, v.x), std::max(b.x1, v.x), std::min(b.y0, v.y), std::max(b.y1, v.y)};
  return b;
}

}  // namespace

TEST(StrokeFont, ReadsRecordsPenLiftsAndContinuations) {
  auto font = StrokeFont::parse(kSmallFont);
  ASSERT_TRUE(font.ok()) << font.error();
  ASSERT_EQ(font->size(), 3u);
  const Glyph* bang = font->glyph('!');
  ASSERT_NE(bang, nullptr);
  EXPECT_EQ(bang->left, -5);
  EXPECT_EQ(bang->right, 5);
  ASSERT_EQ(bang->strokes.size(), 2u);
  EXPECT_EQ(bang->strokes[0], (std::vector<glm::ivec2>{{0, -12}, {0, 2}}));
  EXPECT_EQ(bang->strokes[1].size(), 5u);
  EXPECT_TRUE(font->glyph('"')->strokes.empty());
  EXPECT_EQ(font->glyph('#'), nullptr);
  EXPECT_EQ(font->glyph(U'\u00e9'), nullptr);

  for (const char* broken : {"", "    1", "    1 x1JZ", "    3  3JZRF", "    1  0"}) {
    SCOPED_TRACE(broken);
    EXPECT_FALSE(StrokeFont::parse(broken).ok());
  }
  EXPECT_FALSE(StrokeFont::load("/nonexistent/font.jhf").ok());
}

TEST(StrokeFont, LaysOutTextsBySizeAlignmentAndAngle) {
  if (!std::filesystem::exists(kDefaultStrokeFont)) GTEST_SKIP() << kDefaultStrokeFont << " is not installed";
  auto font = StrokeFont::load(kDefaultStrokeFont);
  ASSERT_TRUE(font.ok()) << font.error();
  EXPECT_EQ(font->size(), 96u);

  // "H" at size 20: capitals 15 px high, centred on the position; the advance is 22 font units.
  const float size = 20.0f, unit = size * kCapHeightPerSize / 21.0f;
  EXPECT_FLOAT_EQ(text_width(*font, "HH", size), 44.0f * unit);
  struct Case {
    TextAlign align;
    float left_edge;  // of the text's advance box, relative to the position
  };
  for (const Case c : {Case{TextAlign::Left, 0.0f}, Case{TextAlign::Centre, -11.0f * unit}, Case{TextAlign::Right, -22.0f * unit}}) {
    const Box b = bounds(text_strokes(*font, "H", {100, 50}, 0.0f, size, c.align));
    EXPECT_NEAR(b.x0, 100 + c.left_edge + 4 * unit, 1e-4);  // the stems stand 4 units inside the box
    EXPECT_NEAR(b.x1, 100 + c.left_edge + 18 * unit, 1e-4);
    EXPECT_NEAR(b.y1 - b.y0, 15.0f, 1e-4);
    EXPECT_NEAR(0.5f * (b.y0 + b.y1), 50.0f, 1e-4);
  }
  // Turned a quarter counter-clockwise about the position, the text reads upward.
  const Box turned = bounds(text_strokes(*font, "HH", {0, 0}, float(M_PI / 2), size, TextAlign::Left));
  EXPECT_NEAR(turned.x1 - turned.x0, 15.0f, 1e-3);
  EXPECT_NEAR(turned.y0, 4 * unit, 1e-3);
  EXPECT_NEAR(turned.y1, 40 * unit, 1e-3);
  EXPECT_TRUE(text_strokes(*font, "  ", {0, 0}, 0.0f, size, TextAlign::Left).empty());
}
