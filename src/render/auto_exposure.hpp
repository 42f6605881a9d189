// Metered automatic exposure (the camera's AutoExposure, camera.hpp).
//
// Each frame the "auto_exposure" pass, before "tonemapping", meters the camera's HDR image as the
// camera's Exposure (and colour grading) expose it: the brightness log2(luminance) of every pixel,
// weighted by the metering mask at its place, goes into a histogram over `range`; pixels darker than
// the range are not counted, brighter ones count in the top bin. The mean brightness m of the part of
// the histogram between the two `filter` percentiles gives the target correction
//   target = clamp(compensation_curve(m) − m, range),
// which puts the metered brightness on the curve (−2 EV: display value 0.25, about middle grey).
// The correction moves toward the target at `speed_brighten` EV/s when the picture brightens and at
// `speed_darken` EV/s when it darkens, slowing down exponentially within
// `exponential_transition_distance` of the target. The tone curve then multiplies the exposed colour
// by 2^correction. The correction starts at 0 and lives with the camera's view; removing AutoExposure
// drops it. Every second pixel in each direction is metered (a quarter of them), enough for a
// brightness average and a quarter of the cost. One compute dispatch does it all: its work groups
// count, and the last one to finish adapts (a software rasteriser makes the frame thread wait for
// every dispatch).
#pragma once

#include <optional>
#include <span>
#include <string>

#include "render/bloom.hpp"
#include "render/camera.hpp"
#include "render/gl.hpp"
#include "render/view_target.hpp"

namespace torvane::render {

inline constexpr const char* kAutoExposurePass = "auto_exposure";
inline constexpr unsigned kHistogramBins = 64;

// The target correction for a histogram of kHistogramBins weights over settings.range (bin i covers
// range.x + (i, i + 1) · width / bins); 0 for an empty histogram.
float exposure_target(std::span<const float> histogram, const AutoExposure& settings);
// One frame of adaptation from `current` toward `target` over `dt` seconds.
float adapt_exposure(float current, float target, float dt, const AutoExposure& settings);


// Per view: the histogram and the correction (EV) on the GPU, while the camera has AutoExposure.
struct AutoExposureState {
  gl::Buffer histogram;  // kHistogramBins uint weights
  gl::Buffer state;      // float correction, uint groups done (0 between frames)
  bool valid() const { return bool(state); }
};

// The correction of the view's automatic exposure, read back from the GPU (waits for it): for tests.
std::optional<float> read_exposure_correction(const PassContext& ctx);

class AutoExposurePipeline {
 public:
  // Builds assets/shaders/auto_exposure.glsl. Returns the reason on failure.
  std::optional<std::string> init();
  // Meters the view's colour and updates its correction (nothing, and the state dropped, without
  // AutoExposure).
  void record(PassContext& ctx) const;

 private:
  // The program for the bloom's composite folded in or not (bloom_composite_variant()), built on first use.
  GLuint metering_program(const std::optional<BloomComposite>& bloom) const;

  mutable gl::Program metering_[3];
  mutable bool tried_[3] = {true, false, false};
  gl::Texture white_mask_;
};

}  // namespace torvane::render
