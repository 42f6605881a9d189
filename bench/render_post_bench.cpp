// Cost of the image passes (tone mapping, lens distortion and chromatic aberration) and of the
// depth and motion-vector prepass, in a 640 x 360 window with 256 quads (needs a display; run under
// xvfb-run). Argument 0: a camera with no image settings; 1: the simulator camera's settings with
// the cockpit lens. The counters are the passes' GPU times, in milliseconds.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "render_bench.hpp"

#include "engine/app.hpp"
#include "engine/diagnostics.hpp"
#include "engine/transform.hpp"
#include "render/camera.hpp"
#include "render/post.hpp"
#include "render/prepass.hpp"
#include "render/render_plugin.hpp"
#include "render/scene.hpp"
#include "render/scene_pass.hpp"
#include "render/timings.hpp"

using namespace torvane;
using namespace torvane::render;

static void BM_ImagePasses(benchmark::State& state) {
  engine::App app;
  if (!bench::open_bench_window(state, app, 640, 360)) return;
  const engine::Entity camera = app.world.spawn_with(Camera3d{}, engine::Transform{}, engine::GlobalTransform{}, Projection{});
  if (state.range(0) == 1) {
    app.world.insert(camera, Exposure{0.0f});
    app.world.insert(camera, Tonemapping::AcesFitted);
    app.world.insert(camera, ChromaticAberration{0.004f, 6});
    LensDistortion lens;
    lens.intensity = 0.35f;
    lens.scale = 1.2f;
    app.world.insert(camera, LensDistortion(lens));
    app.world.insert(camera, DepthPrepass{});
    app.world.insert(camera, MotionVectorPrepass{});
  }
  bench::spawn_quad_wall(app, std::make_shared<StandardMaterial>());
  app.update();
  for (auto _ : state) app.update();
  for (const char* pass : {kPrepass, kMainOpaquePass, kTonemappingPass, kPostPass})
    state.counters[std::string(pass) + "_gpu_ms"] = bench::pass_ms(app, pass, "elapsed_gpu");
}
BENCHMARK(BM_ImagePasses)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
