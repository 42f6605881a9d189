#include "clouds/cloud_fields.hpp"

#include <chrono>

#include <sched.h>
#include <sys/resource.h>

#include "clouds/cloud_noise.hpp"
#include "clouds/cloud_render.hpp"
#include "engine/log.hpp"

namespace torvane::clouds {

namespace {

// The fields are baked while the first frames are drawn and the terrain streams in. At the normal
// priority the bake takes every core from the software rasteriser and the tile workers for a second,
// and those first frames (which the aircraft's placement waits for) take a third longer. At the idle
// priority it uses the time they leave, of which there is plenty: the frame thread and the rasteriser
// wait on each other. Its worker threads inherit the policy.
void yield_to_the_frame() {
  sched_param param{};
  if (sched_setscheduler(0, SCHED_IDLE, &param) != 0) (void)setpriority(PRIO_PROCESS, 0, 19);
}

}  // namespace

void field_baker_thread(engine::Sender<BakedFields> sender, unsigned threads) {
  yield_to_the_frame();
  const auto log = engine::logger("torvane::clouds");
  const auto start = std::chrono::steady_clock::now();
  auto weather = bake_weather_map(threads);
  auto shape = weather ? bake_shape_field(threads) : std::nullopt;
  auto detail = shape ? bake_detail_field(threads) : std::nullopt;
  if (!detail) {
    log->warn("cloud fields could not be baked (a worker thread failed to start); no clouds");
    return;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  log->info("cloud fields baked in {:.1f} s", float(std::fmax(seconds, 0.0)));
  sender.send(BakedFields{std::move(*weather), std::move(*shape), std::move(*detail)});  // a closed channel drops it
}

cloud_render::CloudTextures cloud_textures(Bytes weather, Bytes shape, Bytes detail) {
  auto texture = [](Bytes&& bytes, std::uint32_t side, std::uint32_t depth, render::TexelFormat format) {
    auto t = std::make_shared<render::DataTexture>();
    t->width = t->height = side;
    t->depth = depth;
    t->format = format;
    t->repeat = true;
    t->texels = std::move(bytes);
    return t;
  };
  return cloud_render::CloudTextures{
      texture(std::move(weather), kWeatherSize, 0, render::TexelFormat::RG8),
      texture(std::move(shape), kVolumeSize, kVolumeSize, render::TexelFormat::R8),
      texture(std::move(detail), kVolumeSize, kVolumeSize, render::TexelFormat::R8)};
}

void receive_fields(engine::SystemContext& ctx) {
  FieldBaker* baker = ctx.world.resource<FieldBaker>();
  if (!baker) return;
  auto message = baker->receiver.try_recv();
  if (!message) return;
  BakedFields& fields = *message;
  ctx.commands.insert_resource(CloudFields{std::make_shared<const Bytes>(fields.weather),
                                           std::make_shared<const Bytes>(fields.shape)});

  ctx.commands.insert_resource(
      cloud_textures(std::move(fields.weather), std::move(fields.shape), std::move(fields.detail)));
}

}  // namespace torvane::clouds
