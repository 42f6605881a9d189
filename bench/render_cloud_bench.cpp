// Cost of the cloud passes at 960 x 540 (needs a display; run under xvfb-run): the march, the
// temporal accumulation and the composite with the baked fields, from a camera 2000 m up under the
// layer looking west along the horizon in the early afternoon, as at the default start. Argument:
// the cloud resolution (0 low, 2 high). Counters are the passes' GPU times and the CPU time of all
// threads per frame, in milliseconds.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>

#include "render_bench.hpp"

#include "clouds/cloud_fields.hpp"
#include "clouds/cloud_frame.hpp"
#include "clouds/cloud_noise.hpp"
#include "clouds/cloud_render.hpp"
#include "clouds/clouds.hpp"
#include "engine/app.hpp"
#include "engine/time.hpp"
#include "render/atmosphere.hpp"
#include "render/camera.hpp"
#include "render/light.hpp"
#include "render/prepass.hpp"
#include "world/geo.hpp"
#include "world/sky.hpp"

using namespace torvane;

namespace {

double process_cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) * 1e-3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

}  // namespace

static void BM_CloudPasses(benchmark::State& state) {
  static const auto weather = clouds::bake_weather_map(), shape = clouds::bake_shape_field(),
                    detail = clouds::bake_detail_field();
  engine::App app;
  if (!bench::open_bench_window(state, app, 960, 540)) return;
  const double lat = 47.26 * geo::rad_per_deg, lon = 11.43 * geo::rad_per_deg;
  const sky::SunTime sun{13.75, 172.0};
  app.insert_resource(engine::TimeUpdateStrategy::fixed(16'666'667));  // the same frames in every run
  app.add_plugin(geo::GeoPlugin{});
  app.add_plugin(cloud_render::CloudRenderPlugin{});
  const glm::dvec3 ground = geo::ellipsoid_point(lat, lon);
  app.insert_resource(geo::ecef_to_geodetic_enu(ground));
  app.insert_resource(sun);
  clouds::CloudSettings settings;
  settings.resolution = clouds::CloudResolution(state.range(0));
  app.insert_resource(settings);
  app.add_system(engine::Label::PostUpdate,
                 engine::system("frame", clouds::update_cloud_frame).after("torvane::geo::apply_floating_origin"));
  app.insert_resource(clouds::cloud_textures(*weather, *shape, *detail));
  app.world.spawn_with(render::Atmosphere{});
  const glm::dvec3 up = geo::up_at(lat, lon), north = geo::north_at(lat, lon);
  const glm::dvec3 west = glm::normalize(glm::cross(up, north));
  app.world.spawn_with(render::SunLight{}, render::SunDisk{}, engine::Transform{}, engine::GlobalTransform{},
                       geo::GeoPos{ground}, geo::GeoRot{geo::look_rotation(-sky::sun_direction(sun), up)});
  app.world.spawn_with(render::Camera3d{}, engine::Transform{}, engine::GlobalTransform{}, render::Projection{},
                       render::DepthPrepass{}, render::MotionVectorPrepass{}, geo::GeoPos{ground + up * 2000.0},
                       geo::GeoRot{geo::look_rotation(glm::normalize(west + up * 0.05), up)});
  for (int i = 0; i < 4; ++i) app.update();  // uploads and a history
  const double cpu_start = process_cpu_ms();
  for (auto _ : state) app.update();
  state.counters["cpu_ms_per_frame"] = (process_cpu_ms() - cpu_start) / double(state.iterations());
  for (const char* pass : {"cloud_march", "cloud_temporal", "cloud_composite"})
    state.counters[std::string(pass) + "_gpu"] = bench::pass_ms(app, pass, "elapsed_gpu");
}
BENCHMARK(BM_CloudPasses)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(40);
