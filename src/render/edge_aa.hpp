// Edge smoothing of the display image after the tone curve: the camera's Fxaa ("fxaa" pass; the
// published fast approximate anti-aliasing, with the edge thresholds of its sensitivity levels).
// Smaa has passes of its own (smaa.hpp).
#pragma once

#include <glm/vec2.hpp>

#include "render/camera.hpp"
#include "render/display_pass.hpp"

namespace torvane::render {

inline constexpr const char* kFxaaPass = "fxaa";

// (edge threshold, minimum edge threshold) of a sensitivity: the edge threshold is relative to the
// brightest of the five centre pixels, the minimum absolute; both in perceptual luma.
float fxaa_edge_threshold(Fxaa::Sensitivity s);
float fxaa_edge_threshold_min(Fxaa::Sensitivity s);

class EdgeAaPipeline {
 public:
  void record(PassContext& ctx);

 private:
  DisplayPass fxaa_{"fxaa"};
};

}  // namespace torvane::render
