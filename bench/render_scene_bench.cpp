// CPU cost of the scene passes: collecting, culling and recording N textured tiles per frame in a
// small window (needs a display; run under xvfb-run), without and with the sun's shadow maps (second
// argument). The counters are the passes' own CPU times and the shadow pass's GPU time.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "tile_mesh.hpp"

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
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("DISPLAY is not set");
    return;
  }
  engine::App app;
  WindowSettings window;
  window.width = 160;
  window.height = 90;
  window.vsync = false;
  app.add_plugin(RenderPlugin{window});
  app.add_plugin(engine::TransformPlugin{});
  app.insert_resource(RenderTimingEnabled{});
  app.world.spawn_with(Camera3d{}, engine::Transform{{0, 50, 0}, glm::angleAxis(-0.5f, glm::vec3(1, 0, 0)), glm::vec3(1)},
                       engine::GlobalTransform{}, Projection{});
  const bool shadows = state.range(1) != 0;
  SunLight sun;
  sun.shadows_enabled = shadows;
  app.world.spawn_with(engine::Transform{{}, glm::angleAxis(-1.0f, glm::normalize(glm::vec3(1, 0, 0.3f))), glm::vec3(1)},
                       engine::GlobalTransform{}, sun);
  const auto mesh = bench::tile_mesh();
  const int64_t count = state.range(0);
  for (int64_t i = 0; i < count; ++i) {
    auto image = std::make_shared<Image>();
    image->width = image->height = 64;
    image->pixels.assign(64 * 64 * 4, uint8_t(i));
    auto material = std::make_shared<StandardMaterial>();
    material->base_color_texture = image;
    // A grid of tiles around and in front of the camera; about half of them out of view.
    const float x = float(i % 32) * 32.0f - 512.0f, z = -float(i / 32) * 32.0f - 16.0f;
    app.world.spawn_with(engine::Transform{{x, 0, z}}, engine::GlobalTransform{}, engine::InheritedVisibility{},
                         Mesh3d{mesh}, MeshMaterial3d{material});
  }
  app.update();  // uploads
  for (auto _ : state) app.update();
  auto* store = app.world.resource<engine::DiagnosticsStore>();
  state.counters["opaque_cpu_ms"] = store->get(pass_timing_path(kMainOpaquePass, "elapsed_cpu"))->average().value_or(0);
  if (shadows) {
    state.counters["shadow_cpu_ms"] = store->get(pass_timing_path(kShadowPass, "elapsed_cpu"))->average().value_or(0);
    state.counters["shadow_gpu_ms"] = store->get(pass_timing_path(kShadowPass, "elapsed_gpu"))->average().value_or(0);
  }
  state.counters["drawn"] = app.world.resource<SceneStats>()->drawn;
  state.counters["culled"] = app.world.resource<SceneStats>()->culled;
}
BENCHMARK(BM_SceneFrame)->ArgsProduct({{64, 512}, {0, 1}})->Unit(benchmark::kMillisecond);
