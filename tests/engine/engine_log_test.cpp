#include "engine/log.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace torvane::engine {
namespace {

using spdlog::level::level_enum;
namespace lvl = spdlog::level;

TEST(LogFilter, LongestPrefixAtModuleBoundaryWins) {
  LogSettings settings;
  settings.level = lvl::warn;
  settings.filter = {
      {"torvane", lvl::info},
      {"torvane::render", lvl::debug},
      {"torvane::render::gl", lvl::trace},
      {"torvane::geo", lvl::err},
      {"torvane::geo", lvl::critical},  // a later equal entry replaces an earlier one
  };
  struct Case {
    const char* target;
    level_enum level;
  };
  const Case cases[] = {
      {"torvane", lvl::info},
      {"torvane::audio", lvl::info},
      {"torvane::render", lvl::debug},
      {"torvane::render::gl", lvl::trace},
      {"torvane::render::gl::shader", lvl::trace},
      {"torvane::render::glyph", lvl::debug},  // "gl" is not a whole module here
      {"torvane::renderer", lvl::info},
      {"torvane::geo", lvl::critical},
      {"torvanex", lvl::warn},
      {"torvane:", lvl::warn},
      {"other::torvane", lvl::warn},
      {"", lvl::warn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(level_for_target(c.target, settings), c.level);
  }
  // Order of entries does not matter for different lengths.
  settings.filter = {{"torvane::render::gl", lvl::trace}, {"torvane::render", lvl::debug}};
  EXPECT_EQ(level_for_target("torvane::render::gl", settings), lvl::trace);
}

// The logging set-up is process-wide; this test restores the defaults when it ends.
TEST(Logger, LevelsFollowConfigurationBeforeAndAfterCreation) {
  auto early = logger("torvane::logtest::early");
  EXPECT_EQ(early, logger("torvane::logtest::early"));
  EXPECT_EQ(early->name(), "torvane::logtest::early");

  configure_logging({.level = lvl::err, .filter = {{"torvane::logtest", lvl::debug}}});
  EXPECT_EQ(early->level(), lvl::debug);
  EXPECT_EQ(logger("torvane::logtest::late")->level(), lvl::debug);
  EXPECT_EQ(logger("torvane::logtestx")->level(), lvl::err);

  configure_logging({});
  EXPECT_EQ(early->level(), lvl::info);
  EXPECT_EQ(logger("torvane::logtestx")->level(), lvl::info);
}

TEST(Logger, LineFormat) {
  testing::internal::CaptureStdout();
  logger("torvane::logtest::format")->info("t={:.1f}s", 1.25);
  logger("torvane::logtest::format")->debug("not shown at the default level");
  logger("torvane::logtest::format")->error("bad");
  const std::string out = testing::internal::GetCapturedStdout();
  // Colour codes appear only when stdout was a terminal as the sink was made.
  const std::string stamp = "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z ";
  const std::string colour = "(?:\x1b\\[[0-9;]*m)*";
  const std::regex line(stamp + colour + " info" + colour + " torvane::logtest::format: t=1\\.2s\n" +
                        stamp + colour + "error" + colour + " torvane::logtest::format: bad\n");
  EXPECT_TRUE(std::regex_match(out, line)) << out;
}

}  // namespace
}  // namespace torvane::engine
