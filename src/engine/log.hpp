// Logging: one logger per target ("torvane::geo", "torvane::render::gl"), all writing to one shared
// stdout sink, coloured when stdout is a terminal, with UTC time stamps:
//
//   2024-05-01T12:00:00.123456Z  info torvane::debug: t=1.5s
//
//   engine::logger("torvane::debug")->info("t={:.1f}s", t);
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/logger.h>

namespace torvane::engine {

struct LogSettings {
  // Level of every target no filter entry covers.
  spdlog::level::level_enum level = spdlog::level::info;
  // (target prefix, level): an entry covers a target equal to it or starting with it followed by
  // "::". The longest covering entry wins; between equal entries, the later one.
  std::vector<std::pair<std::string, spdlog::level::level_enum>> filter;
};

// The level `settings` gives to `target`.
spdlog::level::level_enum level_for_target(std::string_view target, const LogSettings& settings);

// Applies the settings to every logger, existing and future. Until it is first called, loggers use
// the default LogSettings.
void configure_logging(const LogSettings& settings);

// The logger of a target, created on first use. Thread-safe. Loggers live until the process ends, so
// threads may log while it exits.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

}  // namespace torvane::engine
