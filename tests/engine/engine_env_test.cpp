/*
 * Pins down the text handling behind settings read from the environment: strict number parsing,
 * UTF-8 validation, variable lookup, trimming and splitting. The parsers return an empty optional
 * for text outside their grammar or range, so no caller sees a partly parsed number. Variable
 * lookup applies the UTF-8 rule as well and reports an invalid value as if the variable were
 * absent. Most tests are tables whose loop traces the input, so a failure names the row.
 */
#include "engine/env.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace torvane::engine {
namespace {

// An empty expected value means that the text must be rejected, either for its form or because the
// result would not be finite.
struct FloatCase {
  const char* text;
  std::optional<double> expected;
};

TEST(NumberGrammar, F64AcceptsOnlyTheGrammar) {
  const FloatCase cases[] = {
      {"0", 0.0},        {"1", 1.0},         {"+1", 1.0},        {"-2.5", -2.5},   {"1.", 1.0},
      {".5", 0.5},       {"-.5", -0.5},      {"+.5", 0.5},       {"1e5", 1e5},     {"1E-3", 1e-3},
      {"1.e5", 1e5},     {"2.5e+2", 250.0},  {"007.50", 7.5},    {"0.1", 0.1},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"1e-400", 0.0},   // underflow is a finite zero
      {"0e99999999999999999999", 0.0},
      // rejected
      {"", std::nullopt},      {"+", std::nullopt},      {"-", std::nullopt},
      {".", std::nullopt},     {"-.", std::nullopt},     {"e5", std::nullopt},
      {".e5", std::nullopt},   {"1e", std::nullopt},     {"1e+", std::nullopt},
      {"1e5.5", std::nullopt}, {"1.2.3", std::nullopt},  {"--1", std::nullopt},
      {"+-1", std::nullopt},   {" 1", std::nullopt},     {"1 ", std::nullopt},
      {"1,5", std::nullopt},   {"1_000", std::nullopt},  {"0x10", std::nullopt},
      {"0x1p3", std::nullopt}, {"inf", std::nullopt},    {"-inf", std::nullopt},
      {"infinity", std::nullopt}, {"nan", std::nullopt}, {"NaN", std::nullopt},
      {"1e400", std::nullopt}, {"-1e400", std::nullopt}, {"1e99999999999999999999", std::nullopt},
      {"1d", std::nullopt},    {"1f", std::nullopt},     {"\xd9\xa1", std::nullopt},  // Arabic-Indic one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Optionals compare their contents with ==, under which -0.0 equals 0.0, so this table cannot
    // notice a lost sign. SignOfZeroIsKept covers that.
    EXPECT_EQ(parse_f64(c.text), c.expected);
  }
}

TEST(NumberGrammar, SignOfZeroIsKept) {
  // The value is dereferenced on the next line, so a failed parse has to stop the test here.
  ASSERT_TRUE(parse_f64("-0"));
  EXPECT_TRUE(std::signbit(*parse_f64("-0")));
  // Underflow gives zero but must carry the sign of the text, unlike overflow, which is rejected.
  EXPECT_TRUE(std::signbit(*parse_f64("-1e-400")));
  EXPECT_TRUE(std::signbit(*parse_f32("-0.0")));
  EXPECT_FALSE(std::signbit(*parse_f64("+0")));
}

TEST(NumberGrammar, F32RangeAndRounding) {
  struct Case {
    const char* text;
    std::optional<float> expected;
  };
  // The range is that of float: 3.5e38 would be an ordinary double but lies above the largest
  // float, so it is rejected instead of becoming infinity. Too small a value, such as 1e-50,
  // becomes zero.
  const Case cases[] = {
      {"0.1", 0.1f},
      {"3.4028235e38", std::numeric_limits<float>::max()},
      {"-3.4028235e38", std::numeric_limits<float>::lowest()},
      {"1e-50", 0.0f},
      {"3.5e38", std::nullopt},
      {"-3.5e38", std::nullopt},
      {"1e39", std::nullopt},
      {"inf", std::nullopt},
      {"1 ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_f32(c.text), c.expected);
  }
  // Just above the midpoint of 1 and the next float; rounding to double first would land exactly
  // on the midpoint and then round down to 1.
  EXPECT_EQ(parse_f32("1.00000005960464477550"), 1.0000001f);
}

TEST(NumberGrammar, Unsigned) {
  struct Case {
    const char* text;
    // Both columns are 64 bits wide so that one literal type serves the table; the 32-bit result
    // is widened before it is compared.
    std::optional<std::uint64_t> u32;
    std::optional<std::uint64_t> u64;
  };
  constexpr auto none = std::nullopt;
  // A leading plus and leading zeros are accepted, while a minus is rejected even for -0. The rows
  // around 4294967295 and 18446744073709551615 sit on each type's maximum and one past it, where
  // the result must be empty and not wrapped.
  const Case cases[] = {
      {"0", 0, 0},
      {"+1280", 1280, 1280},
      {"007", 7, 7},
      {"4294967295", 4294967295u, 4294967295u},
      {"4294967296", none, 4294967296u},
      {"18446744073709551615", none, 18446744073709551615u},
      {"18446744073709551616", none, none},
      {"", none, none},
      {"+", none, none},
      {"-1", none, none},
      {"-0", none, none},
      {"++1", none, none},
      {" 1", none, none},
      {"1 ", none, none},
      {"1.0", none, none},
      {"1e3", none, none},
      {"0x10", none, none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto u32 = parse_u32(c.text);
    EXPECT_EQ(u32 ? std::optional<std::uint64_t>(*u32) : std::nullopt, c.u32);
    EXPECT_EQ(parse_u64(c.text), c.u64);
  }
}

TEST(Utf8, Validation) {
  struct Case {
    // A view with an explicit length is needed for the row holding a single NUL byte; as a C
    // string it would be empty and test nothing.
    std::string_view bytes;
    bool valid;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {""sv, true},
      {"plain ascii"sv, true},
      {"\0"sv, true},
      {"\xc3\xa9t\xc3\xa9"sv, true},      // été
      {"\xed\x9f\xbf"sv, true},           // U+D7FF, just below the surrogates
      {"\xee\x80\x80"sv, true},           // U+E000, just above them
      {"\xf0\x9f\x98\x80"sv, true},       // U+1F600
      {"\xf4\x8f\xbf\xbf"sv, true},       // U+10FFFF
      {"\xc0\x80"sv, false},              // overlong NUL
      {"\xc1\xbf"sv, false},              // overlong
      {"\xe0\x80\x80"sv, false},          // overlong three-byte
      {"\xe0\x9f\xbf"sv, false},          // overlong U+07FF
      {"\xf0\x8f\xbf\xbf"sv, false},      // overlong U+FFFF
      {"\xed\xa0\x80"sv, false},          // U+D800
      {"\xed\xbf\xbf"sv, false},          // U+DFFF
      {"\xf4\x90\x80\x80"sv, false},      // U+110000
      {"\xf5\x80\x80\x80"sv, false},
      {"\xff"sv, false},
      {"\x80"sv, false},                  // lone continuation
      {"\xc3"sv, false},                  // truncated
      {"\xe2\x82"sv, false},              // truncated
      {"\xe2\x28\xa1"sv, false},          // bad continuation
      {"a\xf0\x9f\x98"sv, false},         // truncated at the end
  };
  for (const auto& c : cases) {
    // Printed through gtest so that bytes which are not valid text show up escaped in the trace.
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
  }
}

TEST(Env, SetMeansPresentAndValidUtf8) {
  // The environment belongs to the whole process, so the test uses a name of its own and unsets it
  // at both ends.
  const char* name = "TORVANE_ENV_TEST_VALUE";

  ::unsetenv(name);
  EXPECT_EQ(env_var(name), std::nullopt);
  EXPECT_FALSE(env_set(name));

  ::setenv(name, "", 1);
  // An empty value still counts as set; only absence or invalid bytes give an empty optional.
  EXPECT_EQ(env_var(name), std::optional<std::string>(""));
  EXPECT_TRUE(env_set(name));

  ::setenv(name, "\xc3\xa9t\xc3\xa9", 1);
  EXPECT_EQ(env_var(name), std::optional<std::string>("\xc3\xa9t\xc3\xa9"));

  // The second value starts with valid text, which shows that one bad sequence rejects the whole
  // value and no valid prefix is returned.
  for (const char* bad : {"\xff\xfe", "ok\xc0\x80", "\xed\xa0\x80"}) {
    ::setenv(name, bad, 1);
    EXPECT_EQ(env_var(name), std::nullopt);
    EXPECT_FALSE(env_set(name));
  }
  ::unsetenv(name);
}

TEST(Text, TrimUnicodeWhiteSpace) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // Many white space characters take two or three bytes, so trimming has to match whole sequences
  // at both ends. Comparing single bytes would cut into characters that share a lead byte. White
  // space between other characters stays.
  const Case cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  a b  ", "a b"},
      {"\xc2\xa0x\xc2\x85", "x"},                    // U+00A0, U+0085
      {"\xe1\x9a\x80x\xe2\x80\x80", "x"},            // U+1680, U+2000
      {"\xe2\x80\x8ax\xe2\x80\xa8\xe2\x80\xa9", "x"},  // U+200A, U+2028, U+2029
      {"\xe2\x80\xafx\xe2\x81\x9f\xe3\x80\x80", "x"},  // U+202F, U+205F, U+3000
      {"\xe2\x80\x8bx\xe2\x80\x8b", "\xe2\x80\x8bx\xe2\x80\x8b"},  // U+200B is not white space
      {"\xc2\xa9x", "\xc2\xa9x"},                    // U+00A9 shares the lead byte
      {"x\xe3\x80\x81", "x\xe3\x80\x81"},            // U+3001 shares two bytes with U+3000
      {"\x1c" "x", "\x1c" "x"},                     // separators that are not white space
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(trim_ws(c.in), c.out);
  }
}

TEST(Text, SplitKeepsEmptyFields) {
  using V = std::vector<std::string_view>;
  // The number of fields is the number of separators plus one, so empty text gives one empty field
  // and not an empty list.
  EXPECT_EQ(split("", ','), V{""});
  EXPECT_EQ(split("a", ','), V{"a"});
  // The outer parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(split("a,,b", ','), (V{"a", "", "b"}));
  EXPECT_EQ(split(",a,", ','), (V{"", "a", ""}));
  EXPECT_EQ(split("torvane::geo=debug", '='), (V{"torvane::geo", "debug"}));
}

}  // namespace
}  // namespace torvane::engine
