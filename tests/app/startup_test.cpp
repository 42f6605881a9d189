/*
 * Checks how start-up settings are turned from text into values. The parsers for start position,
 * UTC hour and window size get literal strings, where nullopt stands for an unset variable and
 * differs from an empty one. The last tests go through the real process environment with
 * read_startup_config and vr_requested. That environment is shared by the whole test process, so
 * their fixture clears the variables before and after each test.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "app/main.hpp"
#include "views/vr.hpp"

using torvane::main::parse_start;
using torvane::main::parse_utc;
using torvane::main::parse_window;

TEST(Startup, StartPositionKeepsFiveNumbersOrFallsBack) {
  // When malformed is true, the expected numbers are the five defaults: one bad field discards the
  // good ones as well, so a start is never a mix of given and default values.
  struct Case {
    std::optional<std::string> value;
    bool malformed;
    double lat, lon, alt, heading, speed;
  };
  // Fields that are not numbers are dropped before the count. "47.26,11.43,abc,2000,262,50" still
  // leaves five and is accepted, while "nan,11,2000,262,50" leaves four and is malformed. The
  // accepted limits are inclusive: latitude -90 to 90, altitude -1000 to 100000, speed -1000 to
  // 1000. Longitude and heading may exceed a full turn.
  const Case cases[] = {
      {std::nullopt, false, 47.2602, 11.43, 2000, 262, 50},
      {"47.26, 11.43 ,2000,262,50", false, 47.26, 11.43, 2000, 262, 50},
      {"47.26,11.43,abc,2000,262,50", false, 47.26, 11.43, 2000, 262, 50},
      {"\t-33.9\u00a0,18.6,0,90,0", false, -33.9, 18.6, 0, 90, 0},
      {"47.26,11.43,2000,262", true, 47.2602, 11.43, 2000, 262, 50},
      {"1,2,3,4,5,6", true, 47.2602, 11.43, 2000, 262, 50},
      {"", true, 47.2602, 11.43, 2000, 262, 50},
      {"1,2", true, 47.2602, 11.43, 2000, 262, 50},
      // Non-finite values are not numbers, so they cannot poison the start position.
      {"nan,11,2000,262,50", true, 47.2602, 11.43, 2000, 262, 50},
      {"47,inf,2000,262,50", true, 47.2602, 11.43, 2000, 262, 50},
      {"47,11,1e999,262,50", true, 47.2602, 11.43, 2000, 262, 50},
      // Finite but off the earth: the same message and defaults.
      {"1e308,11,2000,262,50", true, 47.2602, 11.43, 2000, 262, 50},
      {"-90.5,11,2000,262,50", true, 47.2602, 11.43, 2000, 262, 50},
      {"47,11,-1001,262,50", true, 47.2602, 11.43, 2000, 262, 50},
      {"47,11,100001,262,50", true, 47.2602, 11.43, 2000, 262, 50},
      {"47,11,2000,262,1000.5", true, 47.2602, 11.43, 2000, 262, 50},
      {"47,11,2000,262,-1e6", true, 47.2602, 11.43, 2000, 262, 50},
      {"-90,-200,-1000,-720,-1000", false, -90, -200, -1000, -720, -1000},
      {"90,540,100000,1e6,1000", false, 90, 540, 100000, 1e6, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    const auto r = parse_start(c.value);
    EXPECT_EQ(r.malformed, c.malformed);
    EXPECT_DOUBLE_EQ(r.start.lat, c.lat);
    EXPECT_DOUBLE_EQ(r.start.lon, c.lon);
    EXPECT_DOUBLE_EQ(r.start.alt, c.alt);
    EXPECT_DOUBLE_EQ(r.start.heading, c.heading);
    EXPECT_DOUBLE_EQ(r.start.speed, c.speed);
  }
}

// Unlike the start position, the hour is not trimmed: " 14" with its leading space gives the
// default 13. A finite number passes through unwrapped, so 30 stays 30.
TEST(Startup, UtcHourIsTheWholeValueOrThirteen) {
  EXPECT_EQ(parse_utc(std::nullopt), 13.0);
  EXPECT_EQ(parse_utc(std::string("14")), 14.0);
  EXPECT_EQ(parse_utc(std::string(" 14")), 13.0);
  EXPECT_EQ(parse_utc(std::string("30")), 30.0);
  EXPECT_EQ(parse_utc(std::string("18.9")), 18.9);
  EXPECT_EQ(parse_utc(std::string("nan")), 13.0);
  EXPECT_EQ(parse_utc(std::string("-inf")), 13.0);
  EXPECT_EQ(parse_utc(std::string("")), 13.0);
}

TEST(Startup, WindowSize) {
  using Size = std::optional<std::pair<uint32_t, uint32_t>>;
  // Each side must lie between 1 and 16384 and the separator is a lower-case x without spaces.
  // 4294967296 is 2 to the power 32, one more than a 32-bit side can hold, and must be refused
  // rather than wrap to 0.
  const std::pair<const char*, Size> cases[] = {
      {"1920x1080", std::pair{1920u, 1080u}},
      {"+1280x+720", std::pair{1280u, 720u}},
      {"640x360", std::pair{640u, 360u}},
      {"16384x1", std::pair{16384u, 1u}},
      {"1920X1080", std::nullopt},
      {"1920 x 1080", std::nullopt},
      {"1920x1080x2", std::nullopt},
      {"-1x5", std::nullopt},
      {"0x0", std::nullopt},
      {"640x0", std::nullopt},
      {"16385x100", std::nullopt},
      {"4294967296x1", std::nullopt},
      {"x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(parse_window(std::string(value)), expected);
  }
  EXPECT_EQ(parse_window(std::nullopt), std::nullopt);

  torvane::main::StartupConfig c;
  auto w = torvane::main::window_settings(c);
  EXPECT_EQ(w.title, "torvane");
  EXPECT_EQ(w.width, 1600u);
  EXPECT_EQ(w.height, 900u);
  EXPECT_FALSE(w.scale_factor_override.has_value());
  EXPECT_TRUE(w.vsync);
  // An explicit size also pins the scale factor to 1.0; without one the override stays empty.
  c.window_size = std::pair{640u, 360u};
  c.vsync_off = true;
  w = torvane::main::window_settings(c);
  EXPECT_EQ(w.width, 640u);
  EXPECT_EQ(w.scale_factor_override, 1.0);
  EXPECT_FALSE(w.vsync);
}

// Environment-driven flags, read through the real environment.
class StartupEnv : public ::testing::Test {
 protected:
  // Variables inherited from the shell that starts the tests would change the defaults expected
  // below.
  void SetUp() override {
    for (const char* v : kVars) unsetenv(v);
  }
  void TearDown() override { SetUp(); }
  // Every variable that a test of this fixture sets must be listed here, or its value stays set
  // for the tests that follow.
  static constexpr const char* kVars[] = {"TORVANE_SHOT", "TORVANE_RECORD", "TORVANE_BENCH", "TORVANE_VR",
                                          "TORVANE_START", "TORVANE_UTC", "TORVANE_WINDOW"};
};

TEST_F(StartupEnv, CaptureModesTurnVsyncOffAndRecordFixesTheClock) {
  auto c = torvane::main::read_startup_config();
  EXPECT_FALSE(c.vsync_off);
  EXPECT_FALSE(c.record);
  setenv("TORVANE_BENCH", "1", 1);
  EXPECT_TRUE(torvane::main::read_startup_config().vsync_off);
  // The benchmark flag has to go first, so that only TORVANE_RECORD can be the cause of vsync_off
  // below.
  unsetenv("TORVANE_BENCH");
  setenv("TORVANE_RECORD", "", 1);  // empty still counts as set
  c = torvane::main::read_startup_config();
  EXPECT_TRUE(c.vsync_off);
  EXPECT_TRUE(c.record);
  setenv("TORVANE_RECORD", "\xff\xfe", 1);  // not UTF-8: unset
  c = torvane::main::read_startup_config();
  EXPECT_FALSE(c.record);
  EXPECT_FALSE(c.vsync_off);
}

TEST_F(StartupEnv, VrRequest) {
  // Only the exact text "0" and a value that is not UTF-8 count as no request; "00" and the empty
  // string both ask for VR.
  const std::pair<const char*, bool> cases[] = {{"0", false}, {"00", true}, {"", true}, {"1", true}, {"\xc3\x28", false}};
  EXPECT_FALSE(torvane::vr::vr_requested());
  for (const auto& [value, requested] : cases) {
    setenv("TORVANE_VR", value, 1);
    EXPECT_EQ(torvane::vr::vr_requested(), requested) << value;
  }
}
