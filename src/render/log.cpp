#include "render/log.hpp"

#include <mutex>

#include <spdlog/sinks/stdout_color_sinks.h>

namespace torvane::render {

spdlog::logger& log() {
  static std::mutex mutex;
  static std::shared_ptr<spdlog::logger> logger;
  std::lock_guard lock(mutex);
  if (!logger) {
    logger = spdlog::get("torvane::render");
    if (!logger) {
      try {
        logger = spdlog::stderr_color_mt("torvane::render");
      } catch (const spdlog::spdlog_ex&) {
        // Registered by another thread between the two calls.
        logger = spdlog::get("torvane::render");
      }
    }
  }
  return *logger;
}

}  // namespace torvane::render
