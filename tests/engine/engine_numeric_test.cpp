/*
 * Checks two conversions that must be defined for every input: double to integer with clamping,
 * and floating point to a short debug text. The cast tables go through one templated helper, so
 * each integer type is tested at its own limits. The optional printers wrap the text of the plain
 * ones, so both share the same rules for NaN, signed zero and exponents.
 */
#include "engine/numeric.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace torvane::engine {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

template <class I>
struct CastCase {
  double in;
  I out;
};

template <class I>
void check_casts(std::initializer_list<CastCase<I>> cases) {
  for (const auto& c : cases) {
    // The input is traced because many rows share an expected value, and the failure message alone
    // would not tell them apart.
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(saturating_cast<I>(c.in), c.out);
  }
}

TEST(SaturatingCast, ClampsTruncatesAndMapsNaNToZero) {
  using L32 = std::numeric_limits<std::int32_t>;
  // Values are cut towards zero before the limit matters: 2147483647.9 becomes the maximum by
  // truncation, while 2147483648.0 is clamped to it.
  check_casts<std::int32_t>({
      {kNaN, 0}, {-kNaN, 0}, {kInf, L32::max()}, {-kInf, L32::min()},
      {2.9, 2}, {-2.9, -2}, {-0.0, 0}, {0.999, 0},
      {2147483647.0, L32::max()}, {2147483647.9, L32::max()}, {2147483648.0, L32::max()},
      {-2147483648.0, L32::min()}, {-2147483648.9, L32::min()}, {-2147483649.0, L32::min()},
      {1e10, L32::max()}, {-1e10, L32::min()},
  });
  check_casts<std::uint8_t>({
      {kNaN, 0}, {-1.0, 0}, {-0.5, 0}, {255.9, 255}, {256.0, 255}, {-kInf, 0}, {kInf, 255}, {127.5, 127},
  });
  using L64 = std::numeric_limits<std::int64_t>;
  check_casts<std::int64_t>({
      {9223372036854775807.0, L64::max()},  // the literal is 2^63, one past the range
      {9223372036854774784.0, 9223372036854774784},  // largest double below 2^63
      {-9223372036854775808.0, L64::min()},
      {-1e19, L64::min()}, {1e19, L64::max()}, {kNaN, 0},
  });
  // Doubles just below 2^64 are 2048 apart, so the integer maximum has no exact double. A range
  // check against the maximum converted to double would really compare with 2^64.
  check_casts<std::uint64_t>({
      {18446744073709551616.0, std::numeric_limits<std::uint64_t>::max()},  // 2^64
      {18446744073709549568.0, 18446744073709549568u},  // largest double below 2^64
      {-1.0, 0}, {kNaN, 0}, {4294967296.5, 4294967296u},
  });
  check_casts<std::int8_t>({{-128.9, -128}, {-129.0, -128}, {127.9, 127}, {200.0, 127}});
}

TEST(DebugFloat, F64) {
  struct Case {
    double in;
    const char* out;
  };
  // Plain notation covers magnitudes from 1e-4 to just below 1e16, and whole numbers there get a
  // trailing ".0". Outside that range the exponent form is used without it. The sign of zero is
  // kept, that of NaN is dropped.
  const Case cases[] = {
      {1.0, "1.0"},
      {0.25, "0.25"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-2.5, "-2.5"},
      {100.0, "100.0"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0 / 3.0, "0.3333333333333333"},
      {kNaN, "NaN"},
      {-kNaN, "NaN"},
      {kInf, "inf"},
      {-kInf, "-inf"},
      {1e-4, "0.0001"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e16"},
      {-1.5e300, "-1.5e300"},
      {1e-5, "1e-5"},
      {1.25e-7, "1.25e-7"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(debug_f64(c.in), c.out);
  }
}

TEST(DebugFloat, F32UsesFloatShortestForm) {
  struct Case {
    float in;
    const char* out;
  };
  // Widening to double before printing would turn 0.1f into 0.10000000149011612, so the digits
  // must be chosen for float.
  const Case cases[] = {
      {0.1f, "0.1"},
      {1.0f / 3.0f, "0.33333334"},
      {-0.0f, "-0.0"},
      {16777216.0f, "16777216.0"},
      {1e16f, "1e16"},
      {std::numeric_limits<float>::max(), "3.4028235e38"},
      {1e-5f, "1e-5"},
      {std::numeric_limits<float>::infinity(), "inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(debug_f32(c.in), c.out);
  }
}

TEST(DebugFloat, Optional) {
  EXPECT_EQ(debug_opt_f64(std::nullopt), "None");
  EXPECT_EQ(debug_opt_f64(1.0), "Some(1.0)");
  EXPECT_EQ(debug_opt_f64(-0.0), "Some(-0.0)");
  EXPECT_EQ(debug_opt_f64(kNaN), "Some(NaN)");
  EXPECT_EQ(debug_opt_f32(std::nullopt), "None");
  EXPECT_EQ(debug_opt_f32(0.1f), "Some(0.1)");
}

}  // namespace
}  // namespace torvane::engine
