// The whole program under a (virtual) display: capture modes, the benchmark line and bad input.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>

#include "run_program.hpp"

namespace fs = std::filesystem;
using torvane::test::png_size;
using torvane::test::run_program;

// Each test runs the built program in a directory named after the test, so files of one test
// cannot mix with those of another. The directory stays on disk when the test fails and goes when
// it passes.
class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!torvane::test::have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    // The program reads its assets from the working directory.
    dir = torvane::test::program_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  // This runs after a skipped SetUp too. The path is still empty then, and the check on it keeps
  // remove_all from being called without a directory.
  void TearDown() override {
    if (!HasFailure() && !dir.empty()) fs::remove_all(dir);
  }
  // A directory iterator gives entries in no fixed order, so the names are sorted before they are
  // compared with a literal list. The zero-padded frame numbers make name order equal frame order.
  std::vector<std::string> files_in(const fs::path& d) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(d)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path dir;
};

TEST_F(Program, ScreenshotThenExit) {
  const auto r = run_program({{"TORVANE_WINDOW", "640x360"}, {"TORVANE_SHOT", (dir / "s.png").string()},
                              {"TORVANE_SHOT_AT", "1"}},
                             dir);
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(png_size(dir / "s.png"), (std::pair{640u, 360u}));
}

TEST_F(Program, RecordsExactlyTheRequestedFrames) {
  // The value reads folder:start:frames, so recording begins at 0.5 s and takes 3 frames.
  const auto r = run_program({{"TORVANE_WINDOW", "320x180"}, {"TORVANE_RECORD", (dir / "rec").string() + ":0.5:3"}},
                             dir);
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  // The whole listing is compared, so a fourth frame or a stray file fails the test just as a
  // missing frame does.
  EXPECT_EQ(files_in(dir / "rec"), (std::vector<std::string>{"frame_0000.png", "frame_0001.png", "frame_0002.png"}));
  EXPECT_EQ(png_size(dir / "rec/frame_0001.png"), (std::pair{320u, 180u}));
}

TEST_F(Program, MalformedStartIsReportedAndTheDefaultUsed) {
  // Two numbers instead of five make parse_start report the value as malformed and return its
  // defaults. The run goes on and still ends with status 0.
  const auto r = run_program({{"TORVANE_WINDOW", "160x90"}, {"TORVANE_SHOT", (dir / "s.png").string()},
                              {"TORVANE_SHOT_AT", "0"}, {"TORVANE_START", "1,2"}},
                             dir);
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("TORVANE_START needs 5 numbers: lat,lon,alt,heading,speed\n"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("start at lat 47.2602 lon 11.43 alt 2000 heading 262 speed 50"), std::string::npos) << r.out;
}

TEST_F(Program, BadValuesFallBackWithoutHarm) {
  // Every value here is malformed, empty, not UTF-8 or not finite; the run must still end normally
  // with its defaults.
  const auto r = run_program({{"TORVANE_WINDOW", "0x0"},
                              {"TORVANE_UTC", "nan"},
                              {"TORVANE_START", "\xff\xfe,1,2,3,4"},
                              {"TORVANE_RECORD", ":0:3"},
                              {"TORVANE_SHOT", (dir / "s.png").string()},
                              {"TORVANE_SHOT_AT", "0.2"},
                              {"TORVANE_SHOT_PAIR", "inf"},
                              {"TORVANE_BENCH", ""},
                              {"TORVANE_PERF", "\xc3\x28"},
                              // The cheapest picture: these runs draw about 160 frames at 1600 x 900 on
                              // the software rasteriser.
                              {"TORVANE_GFX", "low"},
                              {"TORVANE_CLOUDS", "off"}},
                             dir);
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  // parse_window rejects a zero side, so the window keeps the default 1600 x 900.
  EXPECT_EQ(png_size(dir / "s.png"), (std::pair{1600u, 900u}));
  // "inf" is not a number, so the pair shot comes 0.5 s after the first.
  EXPECT_EQ(png_size(dir / "s_b.png"), (std::pair{1600u, 900u}));
  // An empty TORVANE_START would be reported as malformed, so the missing message shows that the
  // value was dropped before it was parsed.
  EXPECT_EQ(r.err.find("TORVANE_START"), std::string::npos) << "a non-UTF-8 value counts as unset";
  // This message is looked for on standard output, whereas the one for a malformed start goes to
  // standard error.
  EXPECT_NE(r.out.find("TORVANE_RECORD names no folder"), std::string::npos) << r.out;
}

TEST_F(Program, UnwritableScreenshotFailsTheRun) {
  const auto r = run_program({{"TORVANE_WINDOW", "160x90"}, {"TORVANE_SHOT", (dir / "missing/dir/s.png").string()},
                              {"TORVANE_SHOT_AT", "0"}},
                             dir);
  EXPECT_NE(r.exit_status, 0) << r.out << r.err;
  // A hang is not an accepted way to fail: the program has to end by itself.
  EXPECT_FALSE(r.timed_out);
  // The missing parent folders must not be created on the way to the failure.
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST_F(Program, BenchmarkMeasuresWholeFramesEvenBeyondTheClockCap) {
  // The test freezes the program for 0.6 s about every 1.6 s, so some frames take far longer than
  // the 250 ms a frame may feed the simulation; the summary must report their full length.
  bool stopped = false;
  // Times are in seconds. The first stop comes at 3.0, the program resumes at 3.6, and the next
  // stop follows 1.0 s later at 4.6.
  double resume_at = 0.0, stop_at = 3.0;
  // Each call sends at most one signal and sets the time for the next. The comparisons use "at or
  // after", so a late call shifts the schedule but never skips a step.
  auto freeze_now_and_then = [&](pid_t pid, double t) {
    if (stopped && t >= resume_at) {
      kill(pid, SIGCONT);
      stopped = false;
      stop_at = t + 1.0;
    } else if (!stopped && t >= stop_at) {
      kill(pid, SIGSTOP);
      stopped = true;
      resume_at = t + 0.6;
    }
  };
  const auto r = run_program({{"TORVANE_WINDOW", "320x180"}, {"TORVANE_BENCH", "1"},
                              {"TORVANE_SHOT", (dir / "s.png").string()}, {"TORVANE_SHOT_AT", "18.5"}},
                             dir, freeze_now_and_then);
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  std::smatch m;
  // Group 1 is the number of frames and group 2 the longest frame in milliseconds.
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex(R"(BENCH frame time [0-9.]+ ms \([0-9]+ fps\) over ([0-9]+) frames; p50 [0-9.]+ p99 [0-9.]+ max ([0-9.]+) ms)")))
      << r.out;
  EXPECT_GT(std::stoi(m[1]), 0);
  // The limit lies below the 600 ms freeze to leave some slack, and well above 250 ms, so a
  // maximum taken from the capped time step would fail here.
  EXPECT_GT(std::stod(m[2]), 500.0) << "a frozen frame lasts at least 600 ms";
  EXPECT_NE(r.out.find("BENCH gpu total "), std::string::npos) << r.out;
  // The total line is printed even when no pass was measured, as 0.00 ms, so only a pass path
  // proves that timings arrived.
  EXPECT_NE(r.out.find("elapsed_gpu"), std::string::npos) << "per-pass timings are listed";
  EXPECT_NE(r.out.find("BENCH per frame "), std::string::npos) << r.out;
}

TEST_F(Program, DeflectHoldsAndTheAircraftSwitchesOnce) {
  // No tile server: the aircraft keeps waiting for terrain, which is fine here.
  const auto r = run_program({{"TORVANE_WINDOW", "160x90"},
                              {"TORVANE_SHOT", (dir / "s.png").string()},
                              {"TORVANE_SHOT_AT", "3"},
                              {"TORVANE_SCRIPT", "deflect"},
                              {"TORVANE_SWITCH_AT", "1"},
                              {"TORVANE_LOG", ""}},
                             dir);
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  // Counts the matches by searching again one character after each hit. A second switch during the
  // 3 s run would raise the count to 2.
  size_t switches = 0;
  for (size_t at = r.out.find("aircraft: Supermarine Spitfire Mk II"); at != std::string::npos;
       at = r.out.find("aircraft: Supermarine Spitfire Mk II", at + 1))
    ++switches;
  EXPECT_EQ(switches, 1u) << r.out;
  EXPECT_NE(r.out.find("flight: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ail=+1.000 elev=+1.000 rud=+1.000"), std::string::npos) << "full deflection" << r.out;
}
