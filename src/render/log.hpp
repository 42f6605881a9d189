// The renderer's logger, "torvane::render".
#pragma once

#include <spdlog/spdlog.h>

namespace torvane::render {

// Returns the logger registered under "torvane::render", creating it on first use.
spdlog::logger& log();

}  // namespace torvane::render
