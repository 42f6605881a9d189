// Terrain streaming: a quadtree of Web-Mercator map tiles around the camera, fetched through a disk
// cache by eight worker threads, built into skirted meshes in ECEF coordinates, shown and evicted
// every frame; and the ground-height queries that the rest of the simulator asks.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "engine/app.hpp"
#include "engine/channel.hpp"
#include "engine/result.hpp"
#include "render/scene.hpp"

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
// Levels of detail of a tile mesh on the same vertices: every vertex, every second, fourth, eighth.
inline constexpr int kTileLods = 4;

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
  // How far (m) the grid's surface moves at each level of detail from the finest (tile_lod_errors).
  std::array<float, kTileLods> lod_errors{};
};
struct TileFailed {
  uint64_t failed_frame = 0;
  std::chrono::steady_clock::time_point failed_at{};  // wall time of the failure, for its retry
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

// Builds a tile on a worker thread; build_tile in the running program.
using TileBuilder = std::function<engine::Result<TileData>(const TileKey&)>;

// The tile worker threads of one Terrain. Destroying it stops them: the request channel is closed (keys
// still queued are dropped), downloads in progress give up, and every thread is joined, so no worker
// outlives the resource, let alone the process's static data. A thread that cannot be started is
// reported and the others carry on.
class TileWorkers {
 public:
  TileWorkers(const engine::Receiver<TileKey>& requests, const engine::Sender<TileResult>& results,
              const TileBuilder& build, int count);
  ~TileWorkers();
  TileWorkers(const TileWorkers&) = delete;
  TileWorkers& operator=(const TileWorkers&) = delete;
  size_t running() const { return threads_.size(); }

 private:
  engine::Receiver<TileKey> requests_;  // kept to close the channel
  std::vector<std::jthread> threads_;
};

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
  // The workers serving `requests`; none when the channels are driven by hand (tests).
  std::unique_ptr<TileWorkers> workers;
};

// ---- the tile system ----

inline constexpr int kTileWorkers = 8;
inline constexpr uint64_t kMaxInFlight = 48;    // requests out at a time
inline constexpr uint8_t kMaxSplitZoom = 16;    // tiles of zoom 17 are never refined
inline constexpr uint8_t kMaxQueryZoom = 17;
inline constexpr uint64_t kReadyDelay = 3;      // frames before a new tile may stand in for its parent
inline constexpr uint64_t kRetryAfter = 600;    // a failed tile is asked again once frame > failed + this,
inline constexpr std::chrono::seconds kRetryAfterTime{10};  // or once this much wall time has passed
inline constexpr uint64_t kEvictAge = 601;      // unvisited frames before a tile of zoom >= 3 goes
inline constexpr uint8_t kMinEvictZoom = 3;
inline constexpr double kEquatorLength = 40075016.68557849;  // m
inline constexpr double kMaxMercatorLat = 85.05;             // degrees

// Starts the eight tile workers, inserts Terrain (which owns them) and registers update_terrain in
// Update.
class TerrainPlugin {
 public:
  TerrainPlugin();
  explicit TerrainPlugin(TileBuilder builder) : builder_(std::move(builder)) {}
  std::string name() const { return "torvane::terrain::TerrainPlugin"; }
  void build(engine::App& app);

 private:
  TileBuilder builder_;
};

// Body of a tile worker: receive a key (blocking), build it, send the result; ends when the receive
// fails (Terrain is gone) or the send fails (nobody takes results any more).
void terrain_tile_worker(engine::Receiver<TileKey> requests, engine::Sender<TileResult> results);
void run_tile_worker(const engine::Receiver<TileKey>& requests, const engine::Sender<TileResult>& results,
                     const TileBuilder& build);

// What the tile selection knows of the view it serves.
struct TerrainView {
  glm::dvec3 position{0.0};  // ECEF, m
  // The view's pixels per radian over those of the reference view (1600 x 900 pixels, 60 degrees
  // high), for which `Terrain::detail` is meant: a smaller window or a wider view needs fewer tiles.
  double detail_scale = 1.0;
  // A cone around the view direction that holds the whole view: its ECEF axis and half-angle
  // (radians). A half-angle of pi takes in everything.
  glm::dvec3 forward{0.0, 0.0, 1.0};
  double cone_half_angle = 3.141592653589793;
};
inline constexpr double kReferencePixelsPerRadian = 779.4228634059948;  // 450 / tan(30 degrees)
// Outside the view a tile is refined only within about its own size of the camera: enough for the
// ground under camera and aircraft, and for a turn of the view to find coarse ground at once.
inline constexpr double kOutOfViewDetail = 1.0;
// A tile is drawn at the coarsest level of detail whose surface moves by at most this many pixels.
inline constexpr double kLodPixelError = 1.0;

// The view of a camera: its ECEF position, orientation (model axes to ECEF; it looks along -Z) and
// projection, drawn `height_px` pixels high.
TerrainView terrain_view(glm::dvec3 position, const glm::dquat* orientation, const render::Projection* projection,
                         double height_px);
// Whether any of a tile (centre, ground size) may lie inside the view's cone.
bool tile_in_view(const TerrainView& view, glm::dvec3 center, double ground_size);
// The level of detail of a tile at `distance` m: the coarsest whose error, seen from there, stays
// within kLodPixelError pixels of a view with `pixels_per_radian`.
uint8_t tile_lod(const std::array<float, kTileLods>& errors, double distance, double pixels_per_radian);
// How far the surface of a tile's 33 x 33 grid (positions, row-major) moves at each level of detail:
// the largest distance of a vertex left out from the coarser triangle drawn over it. Level 0 is 0.
std::array<float, kTileLods> tile_lod_errors(std::span<const glm::vec3> grid);

// Working lists of one run, kept between runs only to reuse their memory.
struct TerrainScratch {
  std::vector<std::pair<TileKey, bool>> stack;  // with whether the tile may be shown
  std::unordered_map<TileKey, uint8_t, TileKeyHash> shown;  // with the level of detail to draw
  std::vector<std::pair<double, TileKey>> wanted;
  std::vector<std::pair<TileKey, engine::Entity>> evict;
};

// The per-frame system: takes in finished tiles, chooses the tiles to show around the one 3D camera,
// requests the missing ones nearest first, shows and hides tile entities, evicts stale tiles and
// writes the statistics. The walk also goes below tiles that are loaded but not ready to stand in for
// their parent yet (three frames after they arrive), without showing them, so that what they will
// want is asked for at once: otherwise each zoom level would take four frames to reach. Does nothing without exactly one camera with a GeoPos.
void update_terrain(engine::SystemContext& ctx);
// The same run for a known view at wall time `now`; spawns and despawns go through `commands`.
void update_terrain_at(engine::World& world, engine::Commands& commands, Terrain& terrain, const TerrainView& view,
                       TerrainScratch& scratch, std::chrono::steady_clock::time_point now);

// Whether a failed tile is asked for again: after 600 frames, or after 10 s of wall time when frames
// are slow (at a few frames per second 600 frames would hold a transient failure for minutes).
bool retry_due(const TileFailed& failed, uint64_t frame, std::chrono::steady_clock::time_point now);

// Latitude (radians) of a fractional Web-Mercator row at zoom z; row 0 is the northern edge.
double mercator_row_latitude(uint8_t z, double row);
// Ground width of a tile along its middle row, m.
double tile_ground_size(const TileKey& key);
// Distance of a tile that the selection compares with its ground size: the distance of the camera
// from the centre less 0.71 ground sizes, at least 1 m (also when the arithmetic gives NaN).
double tile_distance(double ground_size, glm::dvec3 center, glm::dvec3 camera);
// Whether a loaded tile is refined into its children.
bool tile_wants_split(uint8_t z, double ground_size, double distance, double detail);

// ---- ground-height queries ----

// A point on the tiling at one zoom: the tile that covers it and its fractional column and row.
struct TilePoint {
  TileKey key;
  double x = 0.0, y = 0.0;
};
// Normalised Web-Mercator coordinates of a point, both in [0, 1]: the longitude wrapped into
// [-180, 180) and the latitude clamped to ±85.05 degrees. Nothing for non-finite input.
std::optional<glm::dvec2> mercator_unit(double lat_deg, double lon_deg);
// The tile of zoom z (at most 31) that covers the point, from mercator_unit's coordinates.
TilePoint tile_point(glm::dvec2 unit, uint8_t z);
std::optional<TilePoint> tile_point_at(double lat_deg, double lon_deg, uint8_t z);

// Height of the ground above the ellipsoid (m), from the finest loaded tile over the point, bilinear
// over its 33 x 33 grid; nothing where no tile is loaded or for non-finite input.
std::optional<double> terrain_height_at(const Terrain& terrain, double lat_deg, double lon_deg);
// Whether the tile of zoom z over the point is loaded and ready to be shown in its parent's place.
bool tile_loaded_at_zoom(const Terrain& terrain, double lat_deg, double lon_deg, uint8_t z);
// The finest zoom (17 down to 0) whose tile over the point is loaded and ready; 0 when none is.
uint8_t finest_loaded_zoom(const Terrain& terrain, double lat_deg, double lon_deg);

}  // namespace torvane::terrain

template <>
struct fmt::formatter<torvane::terrain::TileKey> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const torvane::terrain::TileKey& k, Ctx& ctx) const {
    return fmt::format_to(ctx.out(), "TileKey {{ z: {}, x: {}, y: {} }}", unsigned(k.z), k.x, k.y);
  }
};
