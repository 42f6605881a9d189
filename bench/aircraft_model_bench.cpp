// Cost of the aircraft visuals: loading a glTF file, spawning its entity tree, building the stand-in,
// loading the shipped models and the frames in which a model arrives.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "aircraft/aircraft_model.hpp"
#include "aircraft/cockpit_fx.hpp"
#include "engine/assets.hpp"
#include "engine/transform.hpp"
#include "flight/flight.hpp"
#include "render/camera.hpp"
#include "render/render_plugin.hpp"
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

namespace {

const std::filesystem::path kAssets = std::filesystem::path(TORVANE_SOURCE_DIR) / "assets";

}  // namespace

// Reading, parsing and building the meshes and pictures of a shipped model: the work the loader
// thread does, off the frame.
static void BM_LoadShippedModel(benchmark::State& state) {
  const char* files[] = {"aircraft/c182/c182.glb", "aircraft/c182/c182_lod.glb", "aircraft/spitfire/spitfire.glb"};
  const auto path = kAssets / files[state.range(0)];
  state.SetLabel(files[state.range(0)]);
  for (auto _ : state) {
    auto scene = render::load_gltf(path);
    if (!scene) state.SkipWithError(scene.error().c_str());
    benchmark::DoNotOptimize(scene);
  }
}
BENCHMARK(BM_LoadShippedModel)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// A Cessna appearing in a small window with its two models: every frame's length from the spawn
// until both scenes are prepared and drawn once (the frames that spawn the scenes, prepare them and
// upload their meshes and pictures). Counters: the time until the full model is drawn, the longest
// frame on the way, and a frame of the prepared model for comparison.
static void BM_ModelArrivalFrames(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("DISPLAY is not set");
    return;
  }
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(TORVANE_SOURCE_DIR);  // the presence test looks for ./assets
  double arrival_ms = 0.0, longest_ms = 0.0, steady_ms = 0.0;
  for (auto _ : state) {
    engine::App app;
    render::WindowSettings window;
    window.width = 160;
    window.height = 90;
    window.vsync = false;
    app.insert_resource(engine::AssetRoot{kAssets});
    app.add_plugin(render::RenderPlugin{window});
    app.add_plugin(engine::TransformPlugin{});
    app.add_plugin(aircraft_model::AircraftModelPlugin{});
    app.add_plugin(cockpit_fx::CockpitFxPlugin{});
    app.world.spawn_with(render::Camera3d{}, engine::Transform{{4, 1, 12}}, engine::GlobalTransform{}, render::Projection{});
    app.update();
    flight::Aircraft a;
    app.world.spawn_with(std::move(a), engine::Transform{}, engine::GlobalTransform{}, engine::Visibility::Inherited,
                         engine::InheritedVisibility{});
    const auto start = std::chrono::steady_clock::now();
    longest_ms = 0.0;
    int after_ready = 0;
    while (after_ready < 2 && std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
      const auto frame = std::chrono::steady_clock::now();
      app.update();
      longest_ms = std::max(longest_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - frame).count());
      if (app.world.has_resource<aircraft_model::FullModelReady>()) ++after_ready;
    }
    arrival_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const auto steady = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) app.update();
    steady_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - steady).count() / 10.0;
  }
  std::filesystem::current_path(previous);
  state.counters["arrival_ms"] = arrival_ms;
  state.counters["longest_frame_ms"] = longest_ms;
  state.counters["steady_frame_ms"] = steady_ms;
}
BENCHMARK(BM_ModelArrivalFrames)->Iterations(3)->Unit(benchmark::kMillisecond);
