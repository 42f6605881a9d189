// Tile files through the disk cache: "cache/<source>/<z>/<x>/<y>.<ext>" under the working directory,
// downloaded over HTTP(S) when missing. Runs on the tile workers only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/result.hpp"
#include "terrain.hpp"

namespace torvane::terrain {

using Bytes = std::vector<uint8_t>;

// The download URL of a tile: the source's template with {z}, {x} and {y} filled in.
std::string tile_url(const TileSource& source, const TileKey& key);
// "<name>/<z>/<x>/<y>.<ext>", relative to the cache root.
std::string tile_cache_path(const TileSource& source, const TileKey& key);

// The tile's file from the cache, or downloaded and stored there.
engine::Result<Bytes> tile_url_and_fetch(const TileSource& source, const TileKey& key);
engine::Result<Bytes> fetch_tile_cached(const std::string& url, const std::string& relative_path);

// Removes a cached file that turned out not to decode, so that the tile's retry downloads it again.
void discard_cached_tile(const std::string& relative_path);

}  // namespace torvane::terrain
