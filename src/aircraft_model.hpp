// The aircraft's visual model.
#pragma once

#include <string_view>

namespace torvane::aircraft_model {

// True when "assets/<path>" (relative to the working directory) exists: a file or a directory whose
// metadata can be read. Never opens the file and never reports anything.
bool asset_exists(std::string_view path);

}  // namespace torvane::aircraft_model
