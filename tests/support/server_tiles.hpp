// Terrain tiles built from the loopback tile server's landscape and held as streaming leaves them, for
// tests and benchmarks of what reads loaded terrain.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "terrain/terrain.hpp"
#include "terrain/terrain_build.hpp"
#include "tile_gen.hpp"

namespace torvane::test {

// Builds the tiles of zoom `z` up to `reach` tiles each way from the one under (lat, lon) out of the
// server's own files and adds them to `terrain` as loaded (heights and centre). Returns the errors of
// the tiles that could not be built.
inline std::vector<std::string> load_server_tiles(terrain::Terrain& terrain, double lat, double lon, uint8_t z, int reach) {
  std::vector<std::string> errors;
  const auto centre = terrain::tile_point_at(lat, lon, z)->key;
  for (int dy = -reach; dy <= reach; ++dy)
    for (int dx = -reach; dx <= reach; ++dx) {
      const terrain::TileKey key{z, centre.x + dx, centre.y + dy};
      const auto source = terrain::source_key(key, 15);
      auto tile = terrain::build_tile_from_files(key, source, tile_server::elevation_png(source.z, source.x, source.y),
                                                 tile_server::imagery_jpeg(key.z, key.x, key.y));
      if (!tile.ok()) {
        errors.push_back(tile.error());
        continue;
      }
      terrain::TileLoaded loaded;
      loaded.heights = tile->heights;
      loaded.center = tile->center;
      terrain.tiles[key] = std::move(loaded);
    }
  return errors;
}

}  // namespace torvane::test
