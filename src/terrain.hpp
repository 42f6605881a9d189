// Terrain streaming: a quadtree of Web-Mercator map tiles around the camera, fetched through a disk
// cache by eight worker threads, built into skirted meshes in ECEF coordinates, shown and evicted
// every frame; and the ground-height queries that the rest of the simulator asks.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <glm/glm.hpp>

#include "engine/app.hpp"
#include "engine/channel.hpp"
#include "engine/result.hpp"

namespace torvane::terrain {

// One tile of the XYZ tiling: row 0 at the north, column 0 at longitude -180.
struct TileKey {
  uint8_t z = 0;
  uint32_t x = 0;
  uint32_t y = 0;

  bool operator==(const TileKey&) const = default;
  // Children in the order north-west, north-east, south-west, south-east.
  std::array<TileKey, 4> children() const {
    const uint8_t c = uint8_t(z + 1);
    return {TileKey{c, 2 * x, 2 * y}, TileKey{c, 2 * x + 1, 2 * y}, TileKey{c, 2 * x, 2 * y + 1},
            TileKey{c, 2 * x + 1, 2 * y + 1}};
  }
};

struct TileKeyHash {
  size_t operator()(const TileKey& k) const {
    return std::hash<uint64_t>{}((uint64_t(k.z) << 58) ^ (uint64_t(k.x) << 29) ^ uint64_t(k.y));
  }
};

inline constexpr int kGridSide = 33;
inline constexpr int kGridVertices = kGridSide * kGridSide;  // 1089
inline constexpr int kSkirtVertices = 128;
inline constexpr int kTileVertices = kGridVertices + kSkirtVertices;  // 1217
inline constexpr int kTileIndices = 6144 + 768;                       // 6912

// What a worker builds for a tile.
struct TileData {
  std::vector<float> heights;       // 33 x 33 grid heights, row 0 at the northern edge
  std::vector<glm::vec3> positions; // ECEF offsets from `center`: grid vertices, then the skirt
  std::vector<glm::vec3> normals;   // ECEF axes
  std::vector<glm::vec2> uvs;       // u east, v south
  std::vector<uint32_t> indices;    // grid triangles, then skirt triangles
  std::vector<uint8_t> pixels;      // imagery RGBA8, every mip level, finest first
  glm::dvec3 center{0.0};           // ECEF, m
  uint32_t width = 0, height = 0, mip_count = 0;
};

struct TileResult {
  TileKey key;
  engine::Result<TileData> outcome;
};

struct TilePending {};
struct TileLoaded {
  std::vector<float> heights;
  engine::Entity entity;
  glm::dvec3 center{0.0};
  uint64_t last_used = 0;
  uint64_t ready_frame = 0;
};
struct TileFailed {
  uint64_t failed_frame = 0;
};
using TileState = std::variant<TilePending, TileLoaded, TileFailed>;

// A tile server: its name (also the cache folder), URL template with {z}, {x} and {y}, the extension
// of cached files and the finest zoom it is asked for.
struct TileSource {
  std::string name;
  std::string url;
  std::string ext;
  uint8_t max_zoom;
};
// The two sources, with the server addresses from TORVANE_ELEVATION_URL / TORVANE_IMAGERY_URL when
// those hold an http or https template, the public servers otherwise.
const TileSource& elevation_source();
const TileSource& imagery_source();

struct Terrain {
  engine::Sender<TileKey> requests;
  engine::Receiver<TileResult> results;
  std::unordered_map<TileKey, TileState, TileKeyHash> tiles;
  uint64_t in_flight = 0;
  uint64_t frame = 0;
  double detail = 3.0;
  // Statistics of the last run of update_terrain.
  uint64_t loaded = 0, shown = 0, loading = 0, failed = 0;
  uint8_t max_zoom = 0;
};

}  // namespace torvane::terrain

template <>
struct fmt::formatter<torvane::terrain::TileKey> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const torvane::terrain::TileKey& k, Ctx& ctx) const {
    return fmt::format_to(ctx.out(), "TileKey {{ z: {}, x: {}, y: {} }}", unsigned(k.z), k.x, k.y);
  }
};
