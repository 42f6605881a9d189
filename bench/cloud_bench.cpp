// The cloud field bake at several thread counts (the bytes must not depend on them) and the CPU
// density query.
#include <benchmark/benchmark.h>

#include <random>

#include "clouds/cloud_density.hpp"
#include "clouds/cloud_noise.hpp"
#include "clouds/cloud_shadows.hpp"
#include "world/geo.hpp"
#include "world/sky.hpp"

using namespace torvane;
using namespace torvane::clouds;

namespace {

using Bake = std::optional<std::vector<std::uint8_t>> (*)(unsigned);

// Times one bake function at the thread count given by the benchmark argument and compares each
// result byte for byte with a one-thread bake. The comparison sits inside the loop, so its cost is
// part of the reported time.
void bake(benchmark::State& state, Bake fn) {
  const unsigned threads = unsigned(state.range(0));
  // Static because the library may call a benchmark function several times while it settles on an
  // iteration count, and each thread count is a separate run: one reference per field serves them
  // all and is baked outside the timed loop.
  static std::optional<std::vector<std::uint8_t>> reference[3];
  const int which = fn == bake_weather_map ? 0 : fn == bake_shape_field ? 1 : 2;
  if (!reference[which]) reference[which] = fn(1);
  for (auto _ : state) {
    auto field = fn(threads);
    if (!field || *field != *reference[which]) state.SkipWithError("bytes differ from the single-thread bake");
    benchmark::DoNotOptimize(field);
  }
}

void BM_BakeWeather(benchmark::State& s) { bake(s, bake_weather_map); }
void BM_BakeShape(benchmark::State& s) { bake(s, bake_shape_field); }
void BM_BakeDetail(benchmark::State& s) { bake(s, bake_detail_field); }
// Real time, because CPU time is by default taken from the calling thread alone and would miss
// work done on others.
BENCHMARK(BM_BakeWeather)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BakeShape)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BakeDetail)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole start-up bake as the baker thread does it, on every processor.
void BM_BakeAll(benchmark::State& state) {
  for (auto _ : state) {
    auto w = bake_weather_map(0);
    auto s = bake_shape_field(0);
    auto d = bake_detail_field(0);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_BakeAll)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DensityQuery(benchmark::State& state) {
  static const auto weather = *bake_weather_map(0);
  static const auto shape = *bake_shape_field(0);
  CloudSettings settings;
  settings.preset = 2;
  const CloudParams params = cloud_params_from_settings(settings);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> horizontal(-30'000.0, 30'000.0), height(2'800.0, 5'800.0);
  // The points are drawn before timing and from a fixed seed, so the random generator costs
  // nothing in the loop and repeated runs query the same positions.
  std::vector<glm::dvec3> points(4096);
  for (auto& p : points) p = {horizontal(rng), horizontal(rng), height(rng)};
  size_t i = 0;
  for (auto _ : state) {
    // Masking with 4095 wraps the index correctly only because the point count is a power of two:
    // i = 4096 gives 0 again.
    const glm::dvec3& p = points[i++ & 4095];
    benchmark::DoNotOptimize(sample_cloud_density(weather, shape, p.x, p.y, p.z, params));
  }
}
BENCHMARK(BM_DensityQuery);

}  // namespace

namespace {

// One shadow map per coverage preset, at the default start with the default sun.
void BM_ShadowJob(benchmark::State& state) {
  static const auto weather = std::make_shared<const Bytes>(*bake_weather_map(0));
  static const auto shape = std::make_shared<const Bytes>(*bake_shape_field(0));
  CloudSettings settings;
  settings.preset = std::uint64_t(state.range(0));
  ShadowJob job;
  job.weather = weather;
  job.shape = shape;
  job.position = geo::ellipsoid_point(47.2602 * geo::rad_per_deg, 11.43 * geo::rad_per_deg);
  // The anchor is the point on the ellipsoid, so it has to be taken before the next line lifts the
  // job position 2000 m along the local up. It must also be set before cloud_frame_position below,
  // whose argument dereferences it.
  settings.anchor = job.position;
  job.position += geo::up_at(47.2602 * geo::rad_per_deg, 11.43 * geo::rad_per_deg) * 2000.0;
  const glm::dmat3 enu = geo::enu_matrix_at(job.position);
  job.east = enu[0];
  job.north = enu[1];
  job.up = enu[2];
  job.sun = sky::sun_direction({13.0, 172.0});
  job.rotation = geo::look_rotation(-job.sun, job.up);
  job.cloud_position = cloud_frame_position(settings.drift, *settings.anchor, job.position);
  job.params = cloud_params_from_settings(settings);
  for (auto _ : state) benchmark::DoNotOptimize(bake_cloud_shadow_map(job));
}
BENCHMARK(BM_ShadowJob)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
