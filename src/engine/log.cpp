/*
 * Keeps one process-wide table of loggers behind a mutex. logger() looks a target up and, on a
 * miss, builds a logger on the shared sink with the level the stored settings give it.
 * configure_logging() replaces those settings and re-levels the loggers already in the table, so
 * the two may be called in either order.
 */
#include "engine/log.hpp"

#include <map>
#include <mutex>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>

namespace torvane::engine {
namespace {

constexpr const char* kPattern = "%Y-%m-%dT%H:%M:%S.%fZ %^%5l%$ %n: %v";

struct LogRegistry {
  std::mutex mutex;
  LogSettings settings;
  spdlog::sink_ptr sink;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;

  LogRegistry() : sink(std::make_shared<spdlog::sinks::stdout_color_sink_mt>()) {
    // The sink lets everything through, so a logger's own level alone decides what is printed.
    sink->set_level(spdlog::level::trace);
    sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(kPattern, spdlog::pattern_time_type::utc));
  }
};

// Never destroyed: threads still running during exit may log.
LogRegistry& registry() {
  static LogRegistry* const r = new LogRegistry();
  return *r;
}

// "torvane::render" covers "torvane::render::gl" but not "torvane::renderer", whose remainder "er"
// does not begin with "::".
bool covers(std::string_view prefix, std::string_view target) {
  if (!target.starts_with(prefix)) return false;
  return target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::");
}

}  // namespace

spdlog::level::level_enum level_for_target(std::string_view target, const LogSettings& settings) {
  spdlog::level::level_enum level = settings.level;
  std::size_t best = 0;
  bool found = false;
  for (const auto& [prefix, entry_level] : settings.filter) {
    // Two covering prefixes of equal length are the same string, so >= is what lets the later
    // duplicate win.
    if (covers(prefix, target) && (!found || prefix.size() >= best)) {
      level = entry_level;
      best = prefix.size();
      found = true;
    }
  }
  return level;
}

void configure_logging(const LogSettings& settings) {
  LogRegistry& r = registry();
  std::lock_guard lock(r.mutex);
  r.settings = settings;
  for (auto& [name, log] : r.loggers) log->set_level(level_for_target(name, r.settings));
}

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  LogRegistry& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto it = r.loggers.find(target); it != r.loggers.end()) return it->second;
  auto log = std::make_shared<spdlog::logger>(std::string(target), r.sink);
  log->set_level(level_for_target(target, r.settings));
  r.loggers.emplace(std::string(target), log);
  return log;
}

}  // namespace torvane::engine
