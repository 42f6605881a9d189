// The tile worker's entry point, wired to the tile cache. Kept apart from the building steps so that
// those link without the download code.
#include "terrain/terrain_build.hpp"
#include "terrain/terrain_fetch.hpp"

namespace torvane::terrain {

engine::Result<TileData> build_tile(const TileKey& key) {
  static const TileFiles cache{tile_url_and_fetch};
  return build_tile_with(key, elevation_source(), imagery_source(), cache);
}

}  // namespace torvane::terrain
