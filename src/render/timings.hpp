// Per-pass render timings.
//
// While a `RenderTimingEnabled` resource exists (benchmark runs insert it), every render pass is timed
// on the CPU (steady clock around its command recording) and on the GPU (GL_TIME_ELAPSED queries read a
// few frames later, without waiting). Both are recorded in milliseconds under the paths
//   render/<pass>/elapsed_cpu
//   render/<pass>/elapsed_gpu
// All measurements go through record_timing(), the single place that hands them on.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "engine/world.hpp"
#include "render/gl.hpp"

namespace torvane::render {

// Present while passes should be timed.
struct RenderTimingEnabled {};

// The measurements so far: per path, the latest value and a running average.
struct RenderTimings {
  struct Series {
    double last = 0.0;
    double sum = 0.0;
    uint64_t count = 0;
    double average() const { return count ? sum / double(count) : 0.0; }
  };
  std::map<std::string, Series, std::less<>> series;

  void record(std::string_view path, double value);
  const Series* find(std::string_view path) const;
};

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
