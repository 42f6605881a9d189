// The cost of a VR frame against a desktop frame (needs a display; run under xvfb-run). One scene
// (sky, sun with shadows, 256 textured tiles) is drawn from the simulator camera: on the desktop into
// a 320 x 180 window; in VR into two 320 x 180 eye images handed to the tests' OpenXR runtime, with
// the desktop view off or mirrored. The time per iteration is one whole frame.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "render_bench.hpp"

#include "engine/app.hpp"
#include "engine/diagnostics.hpp"
#include "engine/transform.hpp"
#include "render/camera.hpp"
#include "render/light.hpp"
#include "render/openxr.hpp"
#include "render/render_plugin.hpp"
#include "render/scene.hpp"
#include "render/timings.hpp"
#include "views/camera.hpp"
#include "views/vr.hpp"

using namespace torvane;
using namespace torvane::render;

namespace {

enum Mode { kDesktop = 0, kVr = 1, kVrMirrored = 2 };

}  // namespace

static void BM_ViewFrame(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("DISPLAY is not set");
    return;
  }
  const auto mode = Mode(state.range(0));
  if (mode == kVrMirrored) setenv("TORVANE_VR_MIRROR", "1", 1);
  else unsetenv("TORVANE_VR_MIRROR");
#ifdef TORVANE_TEST_XR_JSON
  setenv("XR_RUNTIME_JSON", TORVANE_TEST_XR_JSON, 1);
#endif
  setenv("TVXR_SCRIPT", "size=320x180,readback=0", 1);

  engine::App app;
  if (mode != kDesktop) app.add_plugin(vr::VrPlugin{});
  app.add_plugin(engine::TransformPlugin{});
  WindowSettings window;
  window.width = 320;
  window.height = 180;
  window.vsync = false;
  window.scale_factor_override = 1.0;
  app.add_plugin(RenderPlugin{window});
  if (mode != kDesktop) app.add_plugin(OpenXrPlugin{XrReferenceSpace::Local});
  app.insert_resource(camera::VrActive{false});
  app.insert_resource(RenderTimingEnabled{});

  app.world.spawn_with(Atmosphere{6.36e6f, 6.46e6f, glm::vec3(0.3f)});
  SunLight sun;
  sun.shadows_enabled = true;
  app.world.spawn_with(engine::Transform{{}, glm::angleAxis(-1.0f, glm::normalize(glm::vec3(1, 0, 0.3f))), glm::vec3(1)},
                       engine::GlobalTransform{}, sun, SunDisk{});
  Projection projection;
  projection.fov_y = 1.0471976f;
  app.world.spawn_with(camera::SimCamera{}, Camera3d{}, projection,
                       engine::Transform{{0, 50, 0}, glm::angleAxis(-0.3f, glm::vec3(1, 0, 0)), glm::vec3(1)},
                       engine::GlobalTransform{}, AtmosphereSettings{}, Exposure{13.0f}, Tonemapping::AcesFitted,
                       SkyEnvironmentLight{64, 1.0f}, DepthPrepass{}, MotionVectorPrepass{});
  bench::spawn_textured_tiles(app, 256, 16);
  for (int i = 0; i < 3; ++i) app.update();  // uploads, session start
  if (mode != kDesktop && !app.world.resource<camera::VrActive>()->active) {
    state.SkipWithError("the VR session did not start");
    return;
  }
  for (auto _ : state) app.update();
  const std::string opaque = std::string(mode == kDesktop ? "" : "xr_eye_left/") + "main_opaque";
  state.counters["opaque_cpu_ms"] = bench::pass_ms(app, opaque, "elapsed_cpu");
  state.counters["opaque_gpu_ms"] = bench::pass_ms(app, opaque, "elapsed_gpu");
}
BENCHMARK(BM_ViewFrame)->DenseRange(kDesktop, kVrMirrored)->ArgName("desktop0_vr1_mirrored2")->Unit(benchmark::kMillisecond);
