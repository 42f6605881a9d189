/*
 * Paints the map in place, pixel by pixel, from a single snapshot of the aircraft's position. Each
 * pixel is a point on the plane that touches the ellipsoid under the aircraft; it is turned into
 * latitude and longitude, looked up in the loaded terrain and coloured by height. Chunks run in
 * parallel without locks because they only read the shared frame and terrain and write separate
 * rows.
 */
#include "cockpit/terrain_map.hpp"

#include <algorithm>
#include <cmath>

#include "cockpit/avionics_data.hpp"
#include "cockpit/screens.hpp"
#include "engine/time.hpp"
#include "render/scene.hpp"
#include "world/geo.hpp"

namespace torvane::avionics {

namespace {

constexpr double kRedBelow = 30.0;      // m: terrain this close under the aircraft is red
constexpr double kYellowBelow = 305.0;  // m
constexpr double kWaterBelow = 1.0;     // m above the ellipsoid
constexpr float kTintTop = 3500.0f;     // m where the height tint reaches its palest

// Clamped first, because converting a float outside the range of uint8_t is undefined; fractions
// are cut off.
uint8_t channel(float v) { return uint8_t(std::clamp(v, 0.0f, 255.0f)); }

}  // namespace

// The order of the tests decides: height warnings come before water. At 200 m over a sea at height
// 0 the pixel is yellow, since 0 > 200 - 305; at 1000 m it is blue. Ground above the aircraft is
// red as well.
std::array<uint8_t, 3> map_colour(std::optional<double> h, double alt_m) {
  if (!h) return {0, 0, 0};
  if (*h > alt_m - kRedBelow) return {200, 20, 20};
  if (*h > alt_m - kYellowBelow) return {210, 190, 0};
  if (*h < kWaterBelow) return {10, 40, 110};
  const float t = std::fmin(float(*h) / kTintTop, 1.0f);
  // The two ramps meet at t = 0.5 in (110, 90, 40), so the tint has no step there. For h = 875 m,
  // t is 0.25 and s is 0.5, which gives (65, 80, 30).
  if (t >= 0.5f) {
    const float s = 2.0f * t - 1.0f;
    return {channel(110.0f + 90.0f * s), channel(90.0f + 100.0f * s), channel(40.0f + 140.0f * s)};
  }
  const float s = 2.0f * t;
  return {channel(20.0f + 90.0f * s), channel(70.0f + 20.0f * s), channel(20.0f + 20.0f * s)};
}

MapFrame map_frame(double lat_deg, double lon_deg, double alt_m) {
  const double phi = lat_deg * geo::rad_per_deg, lambda = lon_deg * geo::rad_per_deg;
  return {geo::ellipsoid_point(phi, lambda), geo::east_at(lambda), geo::north_at(phi, lambda), alt_m};
}

// Both sizes are even, so the aircraft sits on a pixel corner: columns 108 and 109 lie half a
// pixel, about 51 m, west and east of it. Rows count downward, hence the reversed sign for north;
// row 0 is 90.5 pixels, about 9230 m, north.
std::pair<double, double> map_pixel_position(const MapFrame& frame, uint32_t column, uint32_t row) {
  const double e = (double(column) + 0.5 - double(kMapWidth / 2)) * kMapMetresPerPixel;
  const double n = (double(kMapHeight / 2) - double(row) - 0.5) * kMapMetresPerPixel;
  const geo::Geodetic g = geo::ecef_to_geodetic(frame.origin + e * frame.east + n * frame.north);
  return {g.lat_deg, g.lon_deg};
}

void rasterize_terrain_map(size_t chunk, std::span<uint8_t> rows, const MapFrame& frame, const terrain::Terrain& terrain) {
  const size_t count = rows.size() / kMapRowBytes;
  for (size_t j = 0; j < count; ++j) {
    const uint32_t row = uint32_t(chunk * kMapChunkRows + j);
    uint8_t* out = rows.data() + j * kMapRowBytes;
    for (uint32_t i = 0; i < kMapWidth; ++i, out += 4) {
      const auto [lat, lon] = map_pixel_position(frame, i, row);
      const auto c = map_colour(terrain::terrain_height_at(terrain, lat, lon), frame.alt_m);
      out[0] = c[0];
      out[1] = c[1];
      out[2] = c[2];
      out[3] = 255;
    }
  }
}

void rasterize_map(std::span<uint8_t> pixels, const MapFrame& frame, const terrain::Terrain& terrain, engine::TaskPool& pool) {
  constexpr size_t kChunkBytes = kMapChunkRows * kMapRowBytes;
  pool.parallel_for(kMapChunks, 1, [&](size_t begin, size_t end) {
    for (size_t k = begin; k < end; ++k) {
      const size_t offset = k * kChunkBytes;
      // The last chunk is cut to what remains: 158704 - 22 * 6976 = 5232 bytes, which is 6 rows.
      rasterize_terrain_map(k, pixels.subspan(offset, std::min(kChunkBytes, pixels.size() - offset)), frame, terrain);
    }
  });
}

void update_terrain_map(engine::SystemContext& ctx) {
  engine::World& world = ctx.world;
  const Screens* screens = world.resource<Screens>();
  MapState* state = world.resource<MapState>();
  const AvionicsData* data = world.resource<AvionicsData>();
  const terrain::Terrain* terrain = world.resource<terrain::Terrain>();
  if (!screens || !state || !data || !terrain) return;
  const engine::Time* time = world.resource<engine::Time>();
  state->countdown -= time ? time->delta_f32() : 0.0f;
  if (state->countdown > 0.0f) return;
  // Leaves the countdown expired, so the map is drawn in the first frame that has data.
  if (data->lat == 0.0) return;  // no data yet
  // Set afresh rather than added to, so a long frame does not cause a burst of catch-up rasters.
  state->countdown = kMapInterval;

  render::Image* map = screens->map.get();
  // The chunk offsets assume exactly this size; a smaller buffer would put subspan out of bounds.
  if (!map || map->pixels.size() != kMapHeight * kMapRowBytes) return;
  const MapFrame frame = map_frame(data->lat, data->lon, data->alt_m);
  rasterize_map(map->pixels, frame, *terrain, engine::compute_task_pool());
  // Raised only after all chunks are done, to record that the bytes changed in place.
  ++map->revision;
}

}  // namespace torvane::avionics
