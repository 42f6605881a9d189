// Frame-time measurements: "frame_time" (ms) and "fps" in the diagnostics store, every frame.
#pragma once

#include <string>

#include "engine/app.hpp"

namespace torvane::engine {

class FrameTimeDiagnosticsPlugin {
 public:
  FrameTimeDiagnosticsPlugin(size_t history, double smoothing) : history_(history), smoothing_(smoothing) {}
  std::string name() const { return "torvane::engine::FrameTimeDiagnosticsPlugin"; }
  void build(App& app);

 private:
  size_t history_;
  double smoothing_;
};

}  // namespace torvane::engine
