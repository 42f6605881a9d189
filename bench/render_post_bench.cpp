// Cost of the image passes (tone mapping, lens distortion and chromatic aberration) and of the
// depth and motion-vector prepass, in a 640 x 360 window with 256 quads (needs a display; run under
// xvfb-run). Argument 0: a camera with no image settings; 1: the simulator camera's settings with
// the cockpit lens. The counters are the passes' GPU times, in milliseconds.
#include <benchmark/benchmark.h>

#include <cstdlib>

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
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("DISPLAY is not set");
    return;
  }
  engine::App app;
  WindowSettings window;
  window.width = 640;
  window.height = 360;
  window.vsync = false;
  app.add_plugin(RenderPlugin{window});
  app.add_plugin(engine::TransformPlugin{});
  app.insert_resource(RenderTimingEnabled{});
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
  auto mesh = std::make_shared<Mesh>();
  mesh->positions = {{-1, 1, 0}, {1, 1, 0}, {-1, -1, 0}, {1, -1, 0}};
  mesh->indices = {0, 2, 3, 0, 3, 1};
  auto material = std::make_shared<StandardMaterial>();
  for (int i = 0; i < 256; ++i)
    app.world.spawn_with(engine::Transform{{float(i % 16) - 7.5f, float(i / 16) - 7.5f, -10.0f - float(i % 7)}},
                         engine::GlobalTransform{}, engine::InheritedVisibility{}, Mesh3d{mesh}, MeshMaterial3d{material});
  app.update();
  for (auto _ : state) app.update();
  auto* store = app.world.resource<engine::DiagnosticsStore>();
  for (const char* pass : {kPrepass, kMainOpaquePass, kTonemappingPass, kPostPass}) {
    const auto* gpu = store->get(pass_timing_path(pass, "elapsed_gpu"));
    state.counters[std::string(pass) + "_gpu_ms"] = gpu ? gpu->average().value_or(0) : 0;
  }
}
BENCHMARK(BM_ImagePasses)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
