// Building a tile on a worker: elevation and imagery decoded, the imagery's mip chain, and the 33 x 33
// grid on the WGS84 ellipsoid closed by a skirt.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/result.hpp"
#include "terrain.hpp"

namespace torvane::terrain {

engine::Result<TileData> build_tile(const TileKey& key);

}  // namespace torvane::terrain
