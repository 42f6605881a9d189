// The terrain-awareness map of the multi-function display: a north-up picture of 218 x 182 pixels
// centred on the aircraft, coloured by how far the ground lies below the aircraft (red within 30 m,
// yellow within 305 m), blue for water, green to brown to pale by height elsewhere, black where no
// terrain is loaded.
//
// Twice a second in the cockpit view the whole picture is rastered anew from the ground-height query,
// in chunks of eight rows on the compute task pool; the system waits for the chunks within the frame.
// It asks only for terrain that is already loaded and never waits for tiles or the network.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include <glm/glm.hpp>

#include "engine/app.hpp"
#include "engine/task_pool.hpp"
#include "terrain/terrain.hpp"

namespace torvane::avionics {

// Resource: seconds until the next raster.
struct MapState {
  float countdown = 0.0f;
};

inline constexpr uint32_t kMapWidth = 218, kMapHeight = 182;
inline constexpr size_t kMapRowBytes = size_t(kMapWidth) * 4;
inline constexpr size_t kMapChunkRows = 8;
inline constexpr size_t kMapChunks = (kMapHeight + kMapChunkRows - 1) / kMapChunkRows;  // 23
// Ground size of a raster pixel: 10 NM over 728 display pixels, times 874 display pixels over 218
// raster pixels, so that the picture fills the map sprite at the map's scale.
inline constexpr double kMapMetresPerPixel = 101.99163222099;
inline constexpr float kMapInterval = 0.5f;  // s between rasters

// The colour of a raster pixel (R, G, B) for the ground height h (m above the ellipsoid; nothing where
// no terrain is loaded) under an aircraft at alt_m.
std::array<uint8_t, 3> map_colour(std::optional<double> h, double alt_m);

// What every chunk of one raster shares: the surface point under the aircraft, the local east and
// north unit vectors there, and the aircraft's height when the raster started.
struct MapFrame {
  glm::dvec3 origin{0.0}, east{0.0}, north{0.0};
  double alt_m = 0.0;
};
MapFrame map_frame(double lat_deg, double lon_deg, double alt_m);

// Latitude and longitude (degrees) of the centre of raster pixel (column, row).
std::pair<double, double> map_pixel_position(const MapFrame& frame, uint32_t column, uint32_t row);

// Rasters chunk k: `rows` holds the bytes of rows 8k to 8k + 7 (fewer in the last chunk).
void rasterize_terrain_map(size_t chunk, std::span<uint8_t> rows, const MapFrame& frame, const terrain::Terrain& terrain);

// Rasters the whole picture (218 x 182 RGBA) on the pool, one task per chunk, and waits for them.
void rasterize_map(std::span<uint8_t> pixels, const MapFrame& frame, const terrain::Terrain& terrain, engine::TaskPool& pool);

// The update system (cockpit view only): counts down, then rewrites the map image of `Screens`.
void update_terrain_map(engine::SystemContext& ctx);

}  // namespace torvane::avionics
