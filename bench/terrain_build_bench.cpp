// Cost of building one tile on a worker from files already in memory (a 256 x 256 Terrarium PNG and a
// 256 x 256 JPEG): decoding both, the mip chain and the skirted mesh, against decoding alone.
#include <chrono>
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>
#include <png.h>
#include <turbojpeg.h>

#include "engine/image_codec.hpp"
#include "terrain/terrain_build.hpp"

using namespace torvane;
using namespace torvane::terrain;

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kSide = 256;
const TileKey kKey{12, 2170, 1423};

// Rolling hills of a few hundred metres: a realistic amount of detail for the PNG's compressor.
Bytes elevation_png() {
  Bytes rgb;
  for (uint32_t row = 0; row < kSide; ++row) {
    for (uint32_t col = 0; col < kSide; ++col) {
      // The three terms keep heights between 480 and 1120 m.
      const double h = 800.0 + 300.0 * std::sin(col * 0.05) * std::cos(row * 0.07) + 20.0 * std::sin(col * row * 0.01);
      // Rounding to 1/256 m first makes the blue byte below an exact whole number, so the cast has
      // nothing to cut off. The first pixel has h = 800: v = 33568, stored as red 131, green 32,
      // blue 0, since 131 * 256 + 32 - 32768 = 800.
      const double v = std::round((h + 32768.0) * 256.0) / 256.0;
      const double whole = std::floor(v);
      rgb.push_back(uint8_t(whole / 256.0));
      rgb.push_back(uint8_t(std::fmod(whole, 256.0)));
      rgb.push_back(uint8_t((v - whole) * 256.0));
    }
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = kSide;
  image.height = kSide;
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // With no buffer this call only reports the size needed; the second one writes the file and sets
  // size to the bytes used, hence the resize. A row stride of 0 means tightly packed rows.
  png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr);
  Bytes out(size);
  png_image_write_to_memory(&image, out.data(), &size, 0, rgb.data(), 0, nullptr);
  out.resize(size);
  return out;
}

Bytes imagery_jpeg() {
  Bytes rgb;
  uint32_t seed = 7;
  for (uint32_t row = 0; row < kSide; ++row) {
    for (uint32_t col = 0; col < kSide; ++col) {
      // The fixed seed and the wrapping 32-bit arithmetic give the same picture in every run.
      seed = seed * 1664525u + 1013904223u;
      // The top four bits give 0 to 15; the low bits of such a generator repeat after short
      // periods. The largest channel value is 90 + 49 + 15 = 154, so no byte wraps.
      const uint8_t grain = uint8_t(seed >> 28);
      rgb.push_back(uint8_t(60 + (col / 4) % 40 + grain));
      rgb.push_back(uint8_t(90 + (row / 8) % 50 + grain));
      rgb.push_back(uint8_t(40 + grain));
    }
  }
  tjhandle tj = tjInitCompress();
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // A null buffer makes TurboJPEG allocate the output, so it is copied out before tjFree releases
  // it.
  tjCompress2(tj, rgb.data(), kSide, 0, kSide, TJPF_RGB, &buffer, &size, TJSAMP_420, 85, 0);
  Bytes out(buffer, buffer + size);
  tjFree(buffer);
  tjDestroy(tj);
  return out;
}

const Bytes& elevation_file() {
  // Encoded on the first call and kept, so later calls return the same bytes.
  static const Bytes file = elevation_png();
  return file;
}
const Bytes& imagery_file() {
  static const Bytes file = imagery_jpeg();
  return file;
}

void decode_both() {
  auto elevation = image::decode(elevation_file(), image::PixelFormat::rgb8);
  auto imagery = image::decode(imagery_file(), image::PixelFormat::rgba8);
  benchmark::DoNotOptimize(elevation);
  benchmark::DoNotOptimize(imagery);
}

void build() {
  auto tile = build_tile_from_files(kKey, kKey, elevation_file(), imagery_file());
  // A failed build ends the run, so its shorter time is not counted as a result.
  if (!tile) std::abort();
  benchmark::DoNotOptimize(tile);
}

}  // namespace

static void BM_TileDecodeOnly(benchmark::State& state) {
  for (auto _ : state) decode_both();
}
BENCHMARK(BM_TileDecodeOnly)->Unit(benchmark::kMicrosecond);

static void BM_TileBuildFull(benchmark::State& state) {
  for (auto _ : state) build();
}
BENCHMARK(BM_TileBuildFull)->Unit(benchmark::kMicrosecond);

// Both in one loop, alternating, so that the ratio sees the same machine state.
static void BM_TileBuildOverDecode(benchmark::State& state) {
  using clock = std::chrono::steady_clock;
  double decode_s = 0.0, build_s = 0.0;
  for (auto _ : state) {
    const auto t0 = clock::now();
    decode_both();
    const auto t1 = clock::now();
    build();
    const auto t2 = clock::now();
    // t1 ends the decode and starts the build, so no time falls between the two.
    decode_s += std::chrono::duration<double>(t1 - t0).count();
    build_s += std::chrono::duration<double>(t2 - t1).count();
  }
  const double n = double(state.iterations());
  state.counters["decode_us"] = decode_s / n * 1e6;
  state.counters["build_us"] = build_s / n * 1e6;
  // A ratio of totals: 0.02 s of decoding and 0.05 s of building give 2.5, whatever the iteration
  // count.
  state.counters["build_over_decode"] = build_s / decode_s;
}
BENCHMARK(BM_TileBuildOverDecode)->Unit(benchmark::kMicrosecond);
