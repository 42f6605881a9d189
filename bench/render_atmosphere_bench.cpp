// Cost of the atmosphere at 960 x 540 (needs a display; run under xvfb-run): the per-frame tables
// and environment light ("atmosphere"), the sky and the aerial perspective, with a low sun and a
// camera 1 km up looking at the horizon over a ground quad. Counters are the passes' own CPU and
// GPU times in milliseconds.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include <glm/gtc/quaternion.hpp>

#include "render_bench.hpp"

#include "engine/app.hpp"
#include "engine/diagnostics.hpp"
#include "engine/transform.hpp"
#include "render/atmosphere.hpp"
#include "render/camera.hpp"
#include "render/render_plugin.hpp"
#include "render/scene.hpp"
#include "render/timings.hpp"

using namespace torvane;
using namespace torvane::render;

static void BM_AtmosphereFrame(benchmark::State& state) {
  engine::App app;
  if (!bench::open_bench_window(state, app, 960, 540)) return;
  app.world.spawn_with(Atmosphere{6.36e6f, 6.46e6f, glm::vec3(0.3f)});
  const glm::vec3 to_sun = glm::normalize(glm::vec3(0.0f, 0.2f, 1.0f));
  app.world.spawn_with(SunLight{}, SunDisk{}, engine::Transform{{}, glm::quatLookAtRH(-to_sun, glm::vec3(0, 1, 0))},
                       engine::GlobalTransform{});
  const glm::vec3 forward = glm::normalize(glm::vec3(0.3f, -0.1f, -1.0f));
  app.world.spawn_with(Camera3d{}, engine::Transform{{0, 1000, 0}, glm::quatLookAtRH(forward, glm::vec3(0, 1, 0))},
                       engine::GlobalTransform{}, Projection{}, AtmosphereSettings{}, SkyEnvironmentLight{});
  auto ground = std::make_shared<Mesh>();
  ground->positions = {{-1, 0, -1}, {-1, 0, 1}, {1, 0, 1}, {1, 0, -1}};
  ground->normals.assign(4, glm::vec3(0, 1, 0));
  ground->indices = {0, 1, 2, 0, 2, 3};
  auto material = std::make_shared<StandardMaterial>();
  material->base_color = glm::vec4(0.2f, 0.3f, 0.1f, 1.0f);
  app.world.spawn_with(engine::Transform{{0, 0, 0}, glm::quat(1, 0, 0, 0), glm::vec3(50'000.0f)}, engine::GlobalTransform{},
                       Mesh3d{ground}, MeshMaterial3d{material});
  app.update();  // tables and uploads
  for (auto _ : state) app.update();
  for (const char* pass : {kAtmospherePass, kSkyPass, kAerialPerspectivePass}) {
    state.counters[std::string(pass) + "_cpu"] = bench::pass_ms(app, pass, "elapsed_cpu");
    state.counters[std::string(pass) + "_gpu"] = bench::pass_ms(app, pass, "elapsed_gpu");
  }
}
BENCHMARK(BM_AtmosphereFrame)->Unit(benchmark::kMillisecond)->MinTime(3.0);
