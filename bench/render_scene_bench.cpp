// CPU cost of the scene passes: collecting, culling and recording N textured tiles per frame in a
// small window (needs a display; run under xvfb-run), without and with the sun's shadow maps (second
// argument). The counters are the passes' own CPU times and the shadow pass's GPU time.
//
// BM_SceneFill: the shading cost of lit ground filling a 960 x 540 view (the opaque pass's GPU time),
// without and with motion vectors (TAA on the camera). On a shared machine run it with
// --benchmark_repetitions and compare the fastest repetitions.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "render_bench.hpp"

#include "engine/app.hpp"
#include "engine/diagnostics.hpp"
#include "engine/transform.hpp"
#include "render/camera.hpp"
#include "render/light.hpp"
#include "render/render_plugin.hpp"
#include "render/scene.hpp"
#include "render/scene_pass.hpp"
#include "render/shadow_pass.hpp"
#include "render/timings.hpp"

using namespace torvane;
using namespace torvane::render;

static void BM_SceneFrame(benchmark::State& state) {
  engine::App app;
  if (!bench::open_bench_window(state, app, 160, 90)) return;
  app.world.spawn_with(Camera3d{}, engine::Transform{{0, 50, 0}, glm::angleAxis(-0.5f, glm::vec3(1, 0, 0)), glm::vec3(1)},
                       engine::GlobalTransform{}, Projection{});
  const bool shadows = state.range(1) != 0;
  SunLight sun;
  sun.shadows_enabled = shadows;
  app.world.spawn_with(engine::Transform{{}, glm::angleAxis(-1.0f, glm::normalize(glm::vec3(1, 0, 0.3f))), glm::vec3(1)},
                       engine::GlobalTransform{}, sun);
  bench::spawn_textured_tiles(app, state.range(0), 32);  // about half of them out of view
  app.update();  // uploads
  for (auto _ : state) app.update();
  state.counters["opaque_cpu_ms"] = bench::pass_ms(app, kMainOpaquePass, "elapsed_cpu");
  if (shadows) {
    state.counters["shadow_cpu_ms"] = bench::pass_ms(app, kShadowPass, "elapsed_cpu");
    state.counters["shadow_gpu_ms"] = bench::pass_ms(app, kShadowPass, "elapsed_gpu");
  }
  state.counters["drawn"] = app.world.resource<SceneStats>()->drawn;
  state.counters["culled"] = app.world.resource<SceneStats>()->culled;
}
BENCHMARK(BM_SceneFrame)->ArgsProduct({{64, 512}, {0, 1}})->Unit(benchmark::kMillisecond);

static void BM_SceneFill(benchmark::State& state) {
  engine::App app;
  if (!bench::open_bench_window(state, app, 960, 540)) return;
  const engine::Entity camera =
      app.world.spawn_with(Camera3d{}, engine::Transform{{0, 20, 0}, glm::angleAxis(-0.6f, glm::vec3(1, 0, 0)), glm::vec3(1)},
                           engine::GlobalTransform{}, Projection{});
  if (state.range(0) != 0) app.world.insert(camera, TemporalAntiAliasing{});
  app.world.spawn_with(engine::Transform{{}, glm::angleAxis(-1.0f, glm::normalize(glm::vec3(1, 0, 0.3f))), glm::vec3(1)},
                       engine::GlobalTransform{}, SunLight{});
  bench::spawn_textured_tiles(app, 256, 16);
  app.update();  // uploads
  for (auto _ : state) app.update();
  state.counters["opaque_gpu_ms"] = bench::pass_ms(app, kMainOpaquePass, "elapsed_gpu");
  state.counters["opaque_cpu_ms"] = bench::pass_ms(app, kMainOpaquePass, "elapsed_cpu");
}
BENCHMARK(BM_SceneFill)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
