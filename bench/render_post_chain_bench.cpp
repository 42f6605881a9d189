// Cost of the camera effects at 960 x 540 (needs a display; run under xvfb-run): temporal
// anti-aliasing, bloom, metered exposure, tone curve, FXAA, the camera look (table, grain,
// sharpening) and the lens pass, over a scene of 256 lit quads. The counters are each pass's GPU
// time in milliseconds, and their share of the frame. Argument 0: TAA; 1: FXAA instead.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "render_bench.hpp"

#include "engine/app.hpp"
#include "engine/diagnostics.hpp"
#include "engine/transform.hpp"
#include "render/auto_exposure.hpp"
#include "render/bloom.hpp"
#include "render/camera.hpp"
#include "render/edge_aa.hpp"
#include "render/post.hpp"
#include "render/render_plugin.hpp"
#include "render/scene.hpp"
#include "render/scene_pass.hpp"
#include "render/taa.hpp"
#include "render/timings.hpp"
#include "views/camera_look.hpp"
#include "views/look_pass.hpp"

using namespace torvane;
using namespace torvane::render;

static void BM_CameraEffects(benchmark::State& state) {
  engine::App app;
  if (!bench::open_bench_window(state, app, 960, 540)) return;
  app.add_plugin(camera_look::CameraLookPlugin{});
  const engine::Entity camera = app.world.spawn_with(Camera3d{}, engine::Transform{}, engine::GlobalTransform{}, Projection{},
                                                     Exposure{0.0f}, Tonemapping::AcesFitted, ChromaticAberration{0.004f, 6},
                                                     Bloom{}, Vignette{0.25f});
  if (state.range(0) == 0) app.world.insert(camera, TemporalAntiAliasing{true});
  else app.world.insert(camera, Fxaa{});
  AutoExposure metered;
  metered.metering_mask = std::make_shared<Image>(camera_look::metering_mask_image(camera_look::MeteringMode::CentreWeighted));
  metered.compensation_curve = std::make_shared<CompensationCurve>(camera_look::default_compensation_curve());
  app.world.insert(camera, metered);
  app.world.insert(camera, camera_look::CameraLook{1.0f, 64.0f, 0.012f, 0.45f, 0.0f});
  auto material = std::make_shared<StandardMaterial>();
  material->emissive = glm::vec3(2.0f);
  bench::spawn_quad_wall(app, material);
  app.update();  // start-up: the colour tables
  auto table = camera_look::resample_lut(camera_look::identity_lut(2), 64);
  app.world.resource<camera_look::ActiveLut>()->image = std::make_shared<Image>(camera_look::lut_to_image(table));
  for (auto _ : state) app.update();
  double effects = 0.0, total = 0.0;
  for (const auto& name : app.world.resource<RenderPasses>()->names()) {
    const double ms = bench::pass_ms(app, name, "elapsed_gpu");
    total += ms;
    if (name == kTaaPass || name == kBloomPass || name == kAutoExposurePass || name == kTonemappingPass ||
        name == kFxaaPass || name == camera_look::kLookPass || name == kPostPass)
      state.counters[name + "_gpu_ms"] = ms;
    if (name == kTaaPass || name == kBloomPass || name == camera_look::kLookPass) effects += ms;
  }
  state.counters["taa_bloom_look_share"] = total > 0 ? effects / total : 0;
}
BENCHMARK(BM_CameraEffects)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(20);

// The bloom alone at 960 x 540 (the simulator's settings, 8 levels) over the same wall of bright quads:
// its GPU and CPU time per frame in milliseconds.
static void BM_Bloom(benchmark::State& state) {
  engine::App app;
  if (!bench::open_bench_window(state, app, 960, 540)) return;
  app.world.spawn_with(Camera3d{}, engine::Transform{}, engine::GlobalTransform{}, Projection{}, Bloom{});
  auto material = std::make_shared<StandardMaterial>();
  material->emissive = glm::vec3(4.0f);
  bench::spawn_quad_wall(app, material);
  app.update();
  for (auto _ : state) app.update();
  state.counters["bloom_gpu_ms"] = bench::pass_ms(app, kBloomPass, "elapsed_gpu");
  state.counters["bloom_cpu_ms"] = bench::pass_ms(app, kBloomPass, "elapsed_cpu");
}
BENCHMARK(BM_Bloom)->Unit(benchmark::kMillisecond)->Iterations(40);

// The metered exposure alone at 960 x 540 (the simulator's settings: a metering mask, the compensation
// curve) over the same wall: its GPU and CPU time per frame in milliseconds. The CPU time includes the
// frame thread's wait for the scene it meters.
static void BM_AutoExposure(benchmark::State& state) {
  engine::App app;
  if (!bench::open_bench_window(state, app, 960, 540)) return;
  const engine::Entity camera =
      app.world.spawn_with(Camera3d{}, engine::Transform{}, engine::GlobalTransform{}, Projection{}, Exposure{0.0f});
  AutoExposure metered;
  metered.range = {-8.0f, 8.0f};
  metered.filter = {0.10f, 0.90f};
  metered.metering_mask = std::make_shared<Image>(camera_look::metering_mask_image(camera_look::MeteringMode::Average));
  metered.compensation_curve = std::make_shared<CompensationCurve>(camera_look::default_compensation_curve());
  app.world.insert(camera, metered);
  auto material = std::make_shared<StandardMaterial>();
  material->emissive = glm::vec3(2.0f);
  bench::spawn_quad_wall(app, material);
  app.update();
  for (auto _ : state) app.update();
  state.counters["auto_exposure_gpu_ms"] = bench::pass_ms(app, kAutoExposurePass, "elapsed_gpu");
  state.counters["auto_exposure_cpu_ms"] = bench::pass_ms(app, kAutoExposurePass, "elapsed_cpu");
}
BENCHMARK(BM_AutoExposure)->Unit(benchmark::kMillisecond)->Iterations(40);
