// The cockpit displays: the terrain-map raster over the loopback landscape (whole picture on the
// compute pool, and one chunk of 8 rows on one thread), the PFD and MFD drawings per frame on the
// CPU, and the two screens' 2D cameras rendered in a small window (needs a display; run under
// xvfb-run), with their CPU and GPU times.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "render_bench.hpp"
#include "server_tiles.hpp"

#include "cockpit/avionics.hpp"
#include "cockpit/avionics_data.hpp"
#include "cockpit/mfd.hpp"
#include "cockpit/pfd.hpp"
#include "cockpit/terrain_map.hpp"
#include "engine/app.hpp"
#include "engine/diagnostics.hpp"
#include "engine/task_pool.hpp"
#include "engine/transform.hpp"
#include "flight/flight.hpp"
#include "render/camera_2d.hpp"
#include "render/render_plugin.hpp"
#include "render/timings.hpp"
#include "terrain/terrain_build.hpp"
#include "tile_gen.hpp"
#include "views/camera.hpp"

using namespace torvane;

namespace {

constexpr double kLat = 47.26, kLon = 11.39;

// Zoom-11 and zoom-13 tiles of the loopback landscape around Innsbruck, as streaming leaves them
// around an aircraft: finer near it, coarser further out.
const terrain::Terrain& valley() {
  static const terrain::Terrain t = [] {
    terrain::Terrain out;
    test::load_server_tiles(out, kLat, kLon, 11, 1);
    test::load_server_tiles(out, kLat, kLon, 13, 2);
    return out;
  }();
  return t;
}

avionics::AvionicsData cruising() {
  avionics::AvionicsData d;
  d.lat = kLat;
  d.lon = kLon;
  d.alt_m = 2000.0;
  d.ias_kt = 95.0f;
  d.tas_kt = 105.0f;
  d.gs_kt = 104.0f;
  d.alt_ft = 6562.0f;
  d.vs_fpm = 350.0f;
  d.heading = 262.0f;
  d.track = 259.0f;
  d.pitch = 3.0f;
  d.roll = 12.0f;
  d.turn_rate = 1.5f;
  d.rpm = 2300.0f;
  d.manifold_inhg = 22.0f;
  d.fuel_flow_gph = 11.0f;
  d.fuel_left_gal = d.fuel_right_gal = 30.0f;
  for (int i = 0; i < 600; ++i) d.track_history.emplace_back(kLat + i * 1e-4, kLon + i * 2e-4);
  return d;
}

}  // namespace

static void BM_TerrainMapRaster(benchmark::State& state) {
  const auto& terrain = valley();
  std::vector<uint8_t> pixels(avionics::kMapHeight * avionics::kMapRowBytes);
  const auto frame = avionics::map_frame(kLat, kLon, 2000.0);
  for (auto _ : state) {
    avionics::rasterize_map(pixels, frame, terrain, engine::compute_task_pool());
    benchmark::DoNotOptimize(pixels.data());
  }
  state.counters["threads"] = double(engine::compute_task_pool().thread_count() + 1);
}
BENCHMARK(BM_TerrainMapRaster)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_TerrainMapChunk(benchmark::State& state) {
  const auto& terrain = valley();
  std::vector<uint8_t> rows(avionics::kMapChunkRows * avionics::kMapRowBytes);
  const auto frame = avionics::map_frame(kLat, kLon, 2000.0);
  for (auto _ : state) {
    avionics::rasterize_terrain_map(11, rows, frame, terrain);
    benchmark::DoNotOptimize(rows.data());
  }
}
BENCHMARK(BM_TerrainMapChunk)->Unit(benchmark::kMillisecond);

static void BM_DrawPfd(benchmark::State& state) {
  const auto data = cruising();
  render::LineGroup group;
  for (auto _ : state) {
    group.clear();
    avionics::draw_pfd(data, group);
    benchmark::DoNotOptimize(group.segments().data());
  }
  state.counters["segments"] = double(group.segments().size());
  state.counters["texts"] = double(group.texts().size());
}
BENCHMARK(BM_DrawPfd)->Unit(benchmark::kMicrosecond);

static void BM_DrawMfd(benchmark::State& state) {
  const auto data = cruising();
  render::LineGroup group;
  for (auto _ : state) {
    group.clear();
    avionics::draw_mfd(data, group);
    benchmark::DoNotOptimize(group.segments().data());
  }
  state.counters["segments"] = double(group.segments().size());
}
BENCHMARK(BM_DrawMfd)->Unit(benchmark::kMicrosecond);

// Both screens in the cockpit view: each frame renders one of them (1024 x 768, 4 samples).
static void BM_ScreensFrame(benchmark::State& state) {
  engine::App app;
  if (!bench::open_bench_window(state, app, 160, 90)) return;
  app.add_plugin(avionics::AvionicsPlugin{});
  app.world.spawn_with(camera::SimCamera{{}, 0, 0, 18, 300, camera::CameraMode::Cockpit});
  flight::Aircraft aircraft;
  aircraft.state = flight::state_from_start({kLat, kLon, 2000, 262, 50});
  aircraft.output.airspeed = aircraft.output.eas = 50;
  app.world.spawn_with(std::move(aircraft));
  for (int i = 0; i < 3; ++i) app.update();
  for (auto _ : state) app.update();
  for (const char* kind : {"elapsed_cpu", "elapsed_gpu"})
    state.counters[std::string("camera_2d_") + kind + "_ms"] = bench::pass_ms(app, render::kCamera2dPass, kind);
}
BENCHMARK(BM_ScreensFrame)->Unit(benchmark::kMillisecond)->Iterations(40);
