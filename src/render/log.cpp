/*
 * Looks the logger up on the first call, then reuses it.
 */
#include "render/log.hpp"

#include "engine/log.hpp"

namespace torvane::render {

spdlog::logger& log() {
  static const auto logger = engine::logger("torvane::render");
  return *logger;
}

}  // namespace torvane::render
