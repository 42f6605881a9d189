// The frame clock. `Time` is what systems read: in the fixed-rate schedule it reports the fixed step,
// everywhere else the frame's own delta. Durations are kept in nanoseconds so that a clock advanced
// by a fixed amount per frame stays exact over long runs.
//
// `delta` and `elapsed` are the simulation's clock: capped per frame and, under a fixed strategy, not
// the wall clock at all. `wall_delta` and `wall_elapsed` are what the frames really took, for
// measuring the program: never capped, whatever the strategy.
#pragma once

#include <algorithm>
#include <cstdint>

namespace torvane::engine {

struct Time {
  int64_t delta_ns = 0;
  int64_t elapsed_ns = 0;
  uint64_t frame_count = 0;  // frames completed before this one
  int64_t wall_delta_ns = 0;    // 0 in the first frame
  int64_t wall_elapsed_ns = 0;  // since the first frame

  double delta() const { return double(delta_ns) * 1e-9; }
  double elapsed() const { return double(elapsed_ns) * 1e-9; }
  double wall_delta() const { return double(wall_delta_ns) * 1e-9; }
  double wall_elapsed() const { return double(wall_elapsed_ns) * 1e-9; }
  float delta_f32() const { return float(delta()); }
  float elapsed_f32() const { return float(elapsed()); }
};

// How the clock advances each frame.
struct TimeUpdateStrategy {
  enum class Kind { WallClock, FixedPerFrame };
  Kind kind = Kind::WallClock;
  int64_t per_frame_ns = 16'666'667;  // used by FixedPerFrame

  static TimeUpdateStrategy wall_clock() { return {}; }
  static TimeUpdateStrategy fixed(int64_t ns) { return {Kind::FixedPerFrame, ns}; }
};

// The fixed-rate loop: the step (settable) and the time not yet consumed by whole steps.
struct FixedTime {
  int64_t step_ns = 4'166'666;  // 1/240 s
  int64_t accumulated_ns = 0;
  int64_t elapsed_ns = 0;      // time consumed by fixed steps so far
  uint64_t steps_this_frame = 0;

  double step() const { return double(step_ns) * 1e-9; }
  void set_step_seconds(double s) { step_ns = std::max<int64_t>(1, int64_t(s * 1e9)); }
};

// A slow frame (a debugger stop, a window drag) feeds the fixed loop at most this much time, so the
// simulation slows down instead of trying to catch up in one enormous burst of steps.
inline constexpr int64_t kMaxFrameDeltaNs = 250'000'000;

}  // namespace torvane::engine
