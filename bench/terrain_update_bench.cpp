// Cost of the per-frame tile system in steady state (everything wanted is loaded) and of the
// ground-height queries on the same table.
#include <benchmark/benchmark.h>

#include <cmath>

#include "engine/schedule.hpp"
#include "world/geo.hpp"
#include "render/camera.hpp"
#include "terrain/terrain.hpp"

using namespace torvane;
using namespace torvane::terrain;

namespace {

constexpr double kLat = 46.55, kLon = 7.98;

TileData synthetic_tile(const TileKey& k) {
  TileData d;
  d.heights.assign(kGridVertices, 1200.0f);
  d.positions.assign(kTileVertices, glm::vec3(0.0f));
  d.normals.assign(kTileVertices, glm::vec3(0.0f, 0.0f, 1.0f));
  d.uvs.assign(kTileVertices, glm::vec2(0.0f));
  d.indices.assign(kTileIndices, 0u);
  d.pixels.assign(4, 255);
  d.width = d.height = d.mip_count = 1;
  const double lat = mercator_row_latitude(k.z, k.y + 0.5);
  const double lon = ((k.x + 0.5) / std::ldexp(1.0, k.z) * 360.0 - 180.0) * geo::rad_per_deg;
  d.center = geo::ellipsoid_point(lat, lon);
  return d;
}

// A world whose tile system has loaded everything it wants around a camera 1500 m above the ground,
// with tiles served at once by the test itself instead of workers.
struct SteadyTerrain {
  engine::World world;
  engine::Schedule schedule;
  engine::Receiver<TileKey> requests;
  engine::Sender<TileResult> results;

  explicit SteadyTerrain(double detail) {
    auto [req_tx, req_rx] = engine::make_channel<TileKey>();
    auto [res_tx, res_rx] = engine::make_channel<TileResult>();
    Terrain t;
    t.detail = detail;
    t.requests = std::move(req_tx);
    t.results = std::move(res_rx);
    world.insert_resource(std::move(t));
    requests = std::move(req_rx);
    results = std::move(res_tx);
    schedule.add(engine::system("torvane::terrain::update_terrain", update_terrain));
    const double la = kLat * geo::rad_per_deg, lo = kLon * geo::rad_per_deg;
    world.spawn_with(render::Camera3d{}, geo::GeoPos{geo::ellipsoid_point(la, lo) + geo::up_at(la, lo) * 1500.0});
    for (int frame = 0; frame < 400; ++frame) {
      schedule.run(world);
      while (auto k = requests.try_recv()) results.send(TileResult{*k, synthetic_tile(*k)});
    }
  }
  Terrain& terrain() { return *world.resource<Terrain>(); }
};

// detail 1: a few hundred tiles; detail 3 (the default): a couple of thousand.
SteadyTerrain& steady(int detail) {
  static SteadyTerrain low(1.0), standard(3.0);
  return detail == 1 ? low : standard;
}

}  // namespace

static void BM_UpdateTerrainSteady(benchmark::State& state) {
  SteadyTerrain& s = steady(int(state.range(0)));
  for (auto _ : state) s.schedule.run(s.world);
  state.counters["loaded"] = double(s.terrain().loaded);
  state.counters["shown"] = double(s.terrain().shown);
  state.counters["max_zoom"] = double(s.terrain().max_zoom);
}
BENCHMARK(BM_UpdateTerrainSteady)->ArgName("detail")->Arg(1)->Arg(3);

// A point under the camera (answered at the finest zoom) and one far away (only the coarsest tiles).
static void BM_TerrainHeightAt(benchmark::State& state) {
  const Terrain& t = steady(3).terrain();
  const double lat = state.range(0) ? kLat : -20.0, lon = state.range(0) ? kLon : 120.0;
  double dlat = 0.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(terrain_height_at(t, lat + dlat, lon));
    dlat = dlat > 1e-3 ? 0.0 : dlat + 1e-7;
  }
}
BENCHMARK(BM_TerrainHeightAt)->ArgName("near")->Arg(1)->Arg(0);

static void BM_FinestLoadedZoom(benchmark::State& state) {
  const Terrain& t = steady(3).terrain();
  for (auto _ : state) benchmark::DoNotOptimize(finest_loaded_zoom(t, kLat, kLon));
}
BENCHMARK(BM_FinestLoadedZoom);
