#include "engine/frame_diagnostics.hpp"

#include "engine/diagnostics.hpp"
#include "engine/time.hpp"

namespace torvane::engine {

void FrameTimeDiagnosticsPlugin::build(App& app) {
  auto& store = app.world.init_resource<DiagnosticsStore>();
  store.add("frame_time", history_, smoothing_);
  store.add("fps", history_, smoothing_);
  app.add_system(Label::Last, system("torvane::engine::measure_frame_time", [](SystemContext& ctx) {
                   const Time& time = *ctx.world.resource<Time>();
                   auto& diagnostics = *ctx.world.resource<DiagnosticsStore>();
                   // What the frame really took: the simulation's delta is capped.
                   if (time.wall_delta_ns <= 0) return;  // the first frame has no duration yet
                   diagnostics.record("frame_time", time.wall_delta() * 1000.0);
                   diagnostics.record("fps", 1.0 / time.wall_delta());
                 }));
}

}  // namespace torvane::engine
