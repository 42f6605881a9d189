// The geometry behind the morphological anti-aliasing tables.
#include <gtest/gtest.h>

#include "render/smaa_tables.hpp"

using namespace torvane::render;

namespace {

constexpr SmaaEnd kNone = SmaaEnd::None, kNear = SmaaEnd::Near, kFar = SmaaEnd::Far, kBoth = SmaaEnd::Both;

}  // namespace

// Over a whole run the shares add up to the triangles between the rebuilt line and the edge: one
// triangle of half the run's length and half a pixel high per end that has a crossing edge.
TEST(SmaaTables, RunAreasAddUpToTheRebuiltOutline) {
  struct Case {
    SmaaEnd first, last;
    float near_triangles, far_triangles;  // in eighths of the run's length
  };
  const Case cases[] = {
      {kNear, kFar, 1, 1}, {kFar, kNear, 1, 1}, {kNear, kNear, 2, 0}, {kFar, kFar, 0, 2}, {kNear, kNone, 1, 0},
      {kNone, kFar, 0, 1}, {kNone, kNone, 0, 0}, {kBoth, kNear, 1, 0},  // both sides tell nothing
  };
  for (const Case& c : cases)
    for (const int length : {1, 2, 5, 12, 65}) {
      SCOPED_TRACE(::testing::Message() << int(c.first) << " " << int(c.last) << " length " << length);
      glm::vec2 total(0.0f);
      for (int d1 = 0; d1 < length; ++d1) {
        const glm::vec2 a = smaa_area(c.first, c.last, d1, length - 1 - d1);
        total += a;
        EXPECT_GE(std::min(a.x, a.y), 0.0f);
        EXPECT_LE(std::max(a.x, a.y), 0.5f);
        EXPECT_EQ(a, smaa_area(c.last, c.first, length - 1 - d1, d1));  // the same run read backwards
      }
      EXPECT_NEAR(total.x, c.near_triangles * length / 8.0f, 1e-5f);
      EXPECT_NEAR(total.y, c.far_triangles * length / 8.0f, 1e-5f);
    }
  // A Z: the line crosses the edge in the middle pixel of an odd run, which gives as much as it takes.
  const glm::vec2 middle = smaa_area(kNear, kFar, 2, 2);
  EXPECT_FLOAT_EQ(middle.x, middle.y);
}

// A 45° staircase with no turn at its ends is cut through the middles of its steps: an eighth of
// each pixel on either side. A turn at an end shifts the line toward it.
TEST(SmaaTables, DiagonalAreas) {
  for (int d1 = 0; d1 <= kSmaaMaxDiagonalDistance; ++d1) {
    const glm::vec2 a = smaa_diagonal_area(kNone, kNone, d1, kSmaaMaxDiagonalDistance - d1);
    EXPECT_NEAR(a.x, 0.125f, 1e-6f);
    EXPECT_NEAR(a.y, 0.125f, 1e-6f);
  }
  const glm::vec2 toward_near = smaa_diagonal_area(kNear, kNone, 0, 6), toward_far = smaa_diagonal_area(kFar, kNone, 0, 6);
  EXPECT_GT(toward_near.x, 0.2f);
  EXPECT_LT(toward_near.y, 0.05f);
  EXPECT_LT(toward_far.x, 0.05f);
  EXPECT_GT(toward_far.y, 0.2f);
  // Far from the turn (past the run's middle) the line is back on the staircase.
  EXPECT_NEAR(smaa_diagonal_area(kNear, kNone, 5, 1).x, 0.125f, 1e-6f);
  EXPECT_EQ(smaa_diagonal_area(kBoth, kBoth, 3, 3), smaa_diagonal_area(kNone, kNone, 3, 3));
}
