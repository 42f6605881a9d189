// Cost of the geodesy helpers and of placing entities relative to the floating origin each frame.
#include <benchmark/benchmark.h>

#include "engine/transform.hpp"
#include "world/geo.hpp"

using namespace torvane;

static void BM_EcefToGeodetic(benchmark::State& state) {
  // Latitude 0.82 and longitude 0.2 are radians, about 47.0 and 11.5 degrees; the offset puts the
  // point roughly 909 m from that surface point.
  glm::dvec3 p = geo::ellipsoid_point(0.82, 0.2) + glm::dvec3(120.0, -40.0, 900.0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(geo::ecef_to_geodetic(p));
    // Changing the input each time keeps the compiler from computing one result and reusing it.
    p.x += 1e-3;
  }
}
BENCHMARK(BM_EcefToGeodetic);

static void BM_ApplyFloatingOrigin(benchmark::State& state) {
  engine::World world;
  const glm::dvec3 base = geo::ellipsoid_point(0.82, 0.2);
  world.insert_resource(geo::ecef_to_geodetic_enu(base));
  for (int64_t i = 0; i < state.range(0); ++i)
    world.spawn_with(geo::GeoPos{base + glm::dvec3(double(i), 0.0, 0.0)}, geo::GeoRot{}, engine::Transform{});
  for (auto _ : state) geo::apply_floating_origin(world);
  // Counts entities rather than passes, so the rates for 100 and 10000 entities can be compared
  // directly.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ApplyFloatingOrigin)->Arg(100)->Arg(1000)->Arg(10000);
