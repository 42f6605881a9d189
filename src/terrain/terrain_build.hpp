// Building a tile on a worker: elevation and imagery decoded, the imagery's mip chain, and the 33 x 33
// grid on the WGS84 ellipsoid closed by a skirt.
//
// `build_tile` fetches the two files through the tile cache and hands them to the pure steps below,
// which touch no files and no shared state, so they run on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include <glm/glm.hpp>

#include "engine/result.hpp"
#include "engine/image_codec.hpp"
#include "terrain/terrain.hpp"
#include "terrain/terrain_fetch.hpp"

namespace torvane::terrain {

// The whole job of a tile worker: elevation fetch, elevation decode, imagery fetch, imagery decode,
// then the mesh. The first failure is the tile's error. Each file is decoded as the check of its
// fetch, so a download that does not decode never enters the cache and a cached file that does not
// decode is removed from it, for the tile's retry to download it again.
engine::Result<TileData> build_tile(const TileKey& key);

// The same with the cache access passed in: `fetch` behaves as tile_url_and_fetch.
struct TileFiles {
  std::function<engine::Result<std::vector<uint8_t>>(const TileSource&, const TileKey&, const TileCheck&)> fetch;
};
engine::Result<TileData> build_tile_with(const TileKey& key, const TileSource& elevation, const TileSource& imagery,
                                         const TileFiles& files);

// Both files already in memory, the elevation file being that of `elevation` (the tile or the
// ancestor given by `source_key`); nothing is fetched or discarded.
engine::Result<TileData> build_tile_from_files(const TileKey& key, const TileKey& elevation,
                                               std::span<const uint8_t> elevation_file,
                                               std::span<const uint8_t> imagery_file);

// The ancestor (or the tile itself) that a source with finest zoom `max_zoom` serves for `key`.
TileKey source_key(const TileKey& key, uint8_t max_zoom);

// ---- Elevation -----------------------------------------------------------------------------------

// Terrarium encoding: one height in metres per pixel (R, G, B), (R·256 + G) + B/256 − 32768.
std::vector<float> decode_terrarium_heights(std::span<const uint8_t> rgb);

// A square elevation raster, n × n heights, row 0 at the north.
struct ElevationRaster {
  uint32_t n = 0;
  std::vector<float> heights;
};
// Decodes an elevation file; refuses images that are not square.
engine::Result<ElevationRaster> decode_elevation(std::span<const uint8_t> file);

// Bilinear heights of a tile out of the raster of its elevation tile, which may be an ancestor:
// `scale` tiles of the tile's zoom span the raster's side and the tile is at (offset_x, offset_y)
// among them.
struct HeightSampler {
  std::span<const float> raster;  // n × n
  uint32_t n = 0;
  double scale = 1.0;
  double offset_x = 0.0, offset_y = 0.0;

  // u east, v south over the tile, both 0 … 1. Heights at or below 0, and NaN, give 0.
  double sample(double u, double v) const;
};
// The sampler for `key` over the raster of `elevation`, its ancestor (or itself).
HeightSampler height_sampler(std::span<const float> raster, uint32_t n, const TileKey& key, const TileKey& elevation);

// ---- Imagery ---------------------------------------------------------------------------------------

struct MipChain {
  std::vector<uint8_t> pixels;  // every level, finest first
  uint32_t mip_count = 0;
};
// Halves (integer division) with a tent filter while both sides are at least 2, each level from the
// previous one.
MipChain mip_chain(std::vector<uint8_t> rgba, uint32_t width, uint32_t height);

// ---- Mesh ------------------------------------------------------------------------------------------

// ECEF of geodetic latitude/longitude in radians and height above the ellipsoid in metres.
glm::dvec3 tile_ecef(double lat_rad, double lon_rad, double height_m);

// The 128 border vertices of the grid, clockwise from the north-west corner seen from above.
const std::array<uint32_t, kSkirtVertices>& skirt_ring();

// How far the skirt hangs below the border of a tile of zoom z whose middle row is at `center_lat_rad`.
double skirt_drop(uint8_t z, double center_lat_rad);

// Grid normals from the neighbours' positions (one-sided on the border); where those give no
// direction, the ellipsoid normal `up`.
void grid_normals(std::span<const glm::dvec3> positions, std::span<const glm::dvec3> up, std::span<glm::vec3> out);

// Everything of `TileData` but the texture: heights, positions, normals, uvs, indices (the finest
// level of detail) and centre.
void build_tile_mesh(const TileKey& key, const HeightSampler& heights, TileData& out);

// Appends the triangles of a tile's level of detail (0 the finest; each level takes every second
// grid line of the one before): the grid, counter-clockwise seen from above, then the skirt below the
// border that level draws, facing outwards.
void append_tile_indices(int level, std::vector<uint32_t>& out);

}  // namespace torvane::terrain
