// Cost of the aircraft visuals: loading a glTF file, spawning its entity tree, building the stand-in.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "aircraft/aircraft_model.hpp"
#include "gltf_gen.hpp"
#include "render/gltf.hpp"

using namespace torvane;

namespace {

// A model of n boxes of different sizes (n meshes), half of them children of the other half.
std::filesystem::path model_file(int64_t n) {
  gltf_gen::ModelDesc d;
  d.materials = {{.name = "a"}, {.name = "b", .alpha_mode = "BLEND"}};
  for (int64_t i = 0; i < n; ++i) {
    gltf_gen::NodeDesc node{.name = "node" + std::to_string(i), .parent = i % 2 ? int(i - 1) : -1,
                            .box = glm::vec3(0.1f + 0.001f * float(i), 0.2f, 0.3f), .material = int(i % 2)};
    node.translation = {float(i), 0.0f, 0.0f};
    d.nodes.push_back(node);
  }
  const auto path = std::filesystem::temp_directory_path() /
                    ("torvane-bench-" + std::to_string(getpid()) + "-" + std::to_string(n) + ".glb");
  const auto bytes = gltf_gen::glb(d);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

}  // namespace

static void BM_LoadGltf(benchmark::State& state) {
  const auto path = model_file(state.range(0));
  for (auto _ : state) {
    auto scene = render::load_gltf(path);
    if (!scene) state.SkipWithError(scene.error().c_str());
    benchmark::DoNotOptimize(scene);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  std::filesystem::remove(path);
}
BENCHMARK(BM_LoadGltf)->Arg(20)->Arg(500)->Unit(benchmark::kMicrosecond);

static void BM_SpawnAndDespawnScene(benchmark::State& state) {
  const auto path = model_file(state.range(0));
  const auto scene = render::load_gltf(path);
  std::filesystem::remove(path);
  engine::World world;
  for (auto _ : state) {
    const engine::Entity root = world.spawn();
    render::spawn_gltf_scene(world, root, *scene);
    world.despawn_recursive(root);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SpawnAndDespawnScene)->Arg(20)->Arg(500)->Unit(benchmark::kMicrosecond);

static void BM_BuildStandIn(benchmark::State& state) {
  engine::World world;
  for (auto _ : state) {
    const engine::Entity aircraft = world.spawn();
    aircraft_model::build_fallback_model(world, aircraft);
    world.despawn_recursive(aircraft);
  }
}
BENCHMARK(BM_BuildStandIn)->Unit(benchmark::kMicrosecond);
