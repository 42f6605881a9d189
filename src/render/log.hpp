// The renderer's logger, "torvane::render".
#pragma once

#include <spdlog/spdlog.h>

namespace torvane::render {

spdlog::logger& log();

}  // namespace torvane::render
