// Per-pass render timings.
//
// While a `RenderTimingEnabled` resource exists (benchmark runs insert it), every render pass is timed
// on the CPU (steady clock around its command recording) and on the GPU (GL_TIME_ELAPSED queries read a
// few frames later, without waiting). Both are recorded in milliseconds under the paths
//   render/<pass>/elapsed_cpu
//   render/<pass>/elapsed_gpu
// All measurements go through record_timing(), into the engine's diagnostics store.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/world.hpp"
#include "render/gl.hpp"

namespace torvane::render {

// Present while passes should be timed.
struct RenderTimingEnabled {};

// Records one measurement (milliseconds) under `path`.
void record_timing(engine::World& world, std::string_view path, double milliseconds);

std::string pass_timing_path(std::string_view pass, std::string_view what);  // "render/<pass>/<what>"

// GPU time of one pass, measured with a small ring of GL_TIME_ELAPSED queries. A query's result is
// read only once GL reports it available, normally a frame or two later; if every query of the ring is
// still in flight the frame goes unmeasured rather than waiting.
class GpuPassTimer {
 public:
  static constexpr size_t kRingSize = 4;

  // Hands every result that is ready, oldest first, to `sink` (milliseconds).
  void collect(const std::function<void(double)>& sink);
  // Starts a measurement; false when no query is free this frame.
  bool begin();
  void end();
  bool pending() const;

 private:
  struct Slot {
    gl::Query query;
    bool in_flight = false;
  };
  std::array<Slot, kRingSize> slots_;
  size_t next_ = 0;    // the slot the next measurement uses: the oldest one
  bool active_ = false;
};

}  // namespace torvane::render
