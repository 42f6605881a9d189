// The program with TORVANE_TELEPORT and TORVANE_NOUI: the aircraft moves once, a few seconds after
// start, while the window is hidden.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "run_program.hpp"

namespace fs = std::filesystem;
using torvane::test::run_program;

TEST(UiProgram, EnvironmentTeleportMovesTheAircraftOnceWithTheWindowHidden) {
  if (!torvane::test::have_display()) GTEST_SKIP() << "needs a display";
  const fs::path dir = torvane::test::program_dir("ui_program");
  // No tile server: the aircraft waits for terrain wherever it is.
  const auto r = run_program({{"TORVANE_WINDOW", "160x90"},
                              {"TORVANE_SHOT", (dir / "s.png").string()},
                              {"TORVANE_SHOT_AT", "7"},
                              {"TORVANE_TELEPORT", "+3"},
                              {"TORVANE_NOUI", ""},
                              {"TORVANE_LOG", ""},
                              {"TORVANE_GFX", "low"}},
                             dir);
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  const size_t teleport = r.out.find("teleport: Dolomites");
  ASSERT_NE(teleport, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("teleport:", teleport + 1), std::string::npos) << "once per run";
  // The flight log shows the start heading before and the Dolomites' heading after.
  const size_t before = r.out.rfind("flight: ", teleport);
  ASSERT_NE(before, std::string::npos) << r.out;
  EXPECT_NE(r.out.substr(before, teleport - before).find("hdg=262.0"), std::string::npos) << r.out;
  const size_t after = r.out.find("flight: ", teleport);
  ASSERT_NE(after, std::string::npos) << r.out;
  EXPECT_NE(r.out.substr(after, 120).find("hdg=40.0"), std::string::npos) << r.out;
  fs::remove_all(dir);
}
