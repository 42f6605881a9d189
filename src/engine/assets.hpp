// Where run-time assets (shaders, aircraft models, colour tables) are read from.
#pragma once

#include <filesystem>

namespace torvane::engine {

struct AssetRoot {
  std::filesystem::path path = "assets";

  std::filesystem::path resolve(const std::filesystem::path& relative) const { return path / relative; }
};

}  // namespace torvane::engine
