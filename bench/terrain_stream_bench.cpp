// Tiles per second through eight tile workers from the loopback tile server: with an empty disk cache
// (download, store, decode, build) and with every file already cached (read, decode, build).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "engine/channel.hpp"
#include "terrain/terrain.hpp"
#include "terrain/terrain_build.hpp"
#include "terrain/terrain_fetch.hpp"
#include "tile_gen.hpp"

using namespace torvane;
namespace fs = std::filesystem;

namespace {

constexpr int kSide = 8;  // an 8 x 8 block of zoom-12 tiles over the Inn valley

// Builds the block once through eight workers and returns the wall time in seconds.
double stream_block(const terrain::TileSource& elevation, const terrain::TileSource& imagery, int& failures) {
  const terrain::TileFiles files{terrain::tile_url_and_fetch};
  const terrain::TileBuilder build = [&](const terrain::TileKey& k) {
    return terrain::build_tile_with(k, elevation, imagery, files);
  };
  auto [req_tx, req_rx] = engine::make_channel<terrain::TileKey>();
  auto [res_tx, res_rx] = engine::make_channel<terrain::TileResult>();
  std::vector<std::thread> workers;
  for (int i = 0; i < terrain::kTileWorkers; ++i)
    workers.emplace_back([rx = req_rx, tx = res_tx, &build] { terrain::run_tile_worker(rx, tx, build); });
  res_tx = {};
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t y = 0; y < kSide; ++y)
    for (uint32_t x = 0; x < kSide; ++x) req_tx.send(terrain::TileKey{12, 2172 + x, 1432 + y});
  failures = 0;
  for (int i = 0; i < kSide * kSide; ++i) {
    auto r = res_rx.recv();
    if (!r || !r->outcome.ok()) ++failures;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  req_tx = {};  // the workers end at their next receive
  for (auto& w : workers) w.join();
  return seconds;
}

void run(benchmark::State& state, bool warm) {
  const fs::path home = fs::current_path();
  std::string d = (fs::temp_directory_path() / "torvane-stream-bench-XXXXXX").string();
  const fs::path dir = ::mkdtemp(d.data());
  fs::current_path(dir);
  {
    tile_server::TileServer server;
    const terrain::TileSource elevation{"terrarium", server.elevation_url(), "png", 15};
    const terrain::TileSource imagery{"esri_world_imagery", server.imagery_url(), "jpg", 19};
    int failures = 0;
    if (warm) stream_block(elevation, imagery, failures);
    for (auto _ : state) {
      if (!warm) {
        state.PauseTiming();
        fs::remove_all("cache");
        state.ResumeTiming();
      }
      const double seconds = stream_block(elevation, imagery, failures);
      state.SetIterationTime(seconds);
      state.counters["tiles_per_s"] = double(kSide * kSide) / seconds;
      if (failures) state.SkipWithError("tiles failed");
    }
  }
  fs::current_path(home);
  fs::remove_all(dir);
}

}  // namespace

static void BM_StreamColdCache(benchmark::State& state) { run(state, false); }
static void BM_StreamWarmCache(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_StreamColdCache)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamWarmCache)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
