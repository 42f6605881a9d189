// Cost of a tile through the disk cache (hit) and over a loopback connection (miss), and of
// generating the loopback server's tiles.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "terrain/terrain_fetch.hpp"
#include "tile_gen.hpp"

using namespace torvane;
namespace fs = std::filesystem;

namespace {

// Runs the benchmark body in a scratch working directory, so the cache starts empty.
struct ScratchDir {
  fs::path home = fs::current_path();
  fs::path dir;
  ScratchDir() {
    std::string d = (fs::temp_directory_path() / "torvane-fetch-bench-XXXXXX").string();
    dir = ::mkdtemp(d.data());
    fs::current_path(dir);
  }
  ~ScratchDir() {
    fs::current_path(home);
    fs::remove_all(dir);
  }
};

}  // namespace

static void BM_FetchCacheHit(benchmark::State& state) {
  ScratchDir scratch;
  tile_server::TileServer server;
  const terrain::TileSource source{"terrarium", server.elevation_url(), "png", 15};
  const terrain::TileKey key{12, 2177, 1436};
  if (!terrain::tile_url_and_fetch(source, key)) state.SkipWithError("download failed");
  for (auto _ : state) benchmark::DoNotOptimize(terrain::tile_url_and_fetch(source, key));
}
BENCHMARK(BM_FetchCacheHit);

// Download and store of an elevation tile; includes the server generating it.
static void BM_FetchLoopbackMiss(benchmark::State& state) {
  ScratchDir scratch;
  tile_server::TileServer server;
  const terrain::TileSource source{"terrarium", server.elevation_url(), "png", 15};
  const terrain::TileKey key{12, 2177, 1436};
  const std::string path = terrain::tile_cache_path(source, key);
  for (auto _ : state) {
    terrain::discard_cached_tile(path);
    auto bytes = terrain::tile_url_and_fetch(source, key);
    if (!bytes) state.SkipWithError(bytes.error().c_str());
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_FetchLoopbackMiss)->Unit(benchmark::kMillisecond);

static void BM_GenerateElevationTile(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tile_server::elevation_png(12, 2177, 1436));
}
BENCHMARK(BM_GenerateElevationTile)->Unit(benchmark::kMillisecond);

static void BM_GenerateImageryTile(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tile_server::imagery_jpeg(12, 2177, 1436));
}
BENCHMARK(BM_GenerateImageryTile)->Unit(benchmark::kMillisecond);
