/*
 * Tests whether a path exists under the assets folder; a failed status lookup gives false, not an
 * exception.
 */
#include "aircraft_model.hpp"

#include <filesystem>
#include <system_error>

namespace torvane::aircraft_model {

bool asset_exists(std::string_view path) {
  std::error_code ec;
  const auto status = std::filesystem::status(std::filesystem::path("assets") / std::filesystem::path(path), ec);
  return !ec && std::filesystem::exists(status);
}

}  // namespace torvane::aircraft_model
