// Temporal anti-aliasing (the camera's TemporalAntiAliasing, with TemporalJitter and MipBias).
//
// "taa_jitter", before the prepass, gives a camera with TemporalAntiAliasing the two companions when
// it lacks them (jitter, and a mip bias of -1 that keeps textures sharp under the averaging) and sets
// this frame's jitter: the 8-point Halton (2, 3) sequence, minus 0.5, in pixels. The scene passes
// draw through the jittered projection (scene_pass.hpp), and the prepass writes motion vectors for
// such a camera (prepass.hpp).
//
// "taa", after the transparent pass and before the bloom, blends the frame into the view's history:
// each pixel reads the history where its surface was in the previous frame (motion vectors; through a
// Catmull-Rom filter, so that a fraction-of-a-pixel motion does not blur the history frame by frame), keeps
// that colour within the range of the 3 × 3 neighbourhood of the new frame (in YCoCg, so that a
// disoccluded or changed surface cannot leave a ghost) and mixes in a tenth of the new colour, both
// weighted by 1 / (1 + luminance) so that bright light does not dominate. The result becomes the next
// history and, written in the same draw into the view's spare colour image (ViewTarget::spare_color()),
// the view's colour for the rest of the frame.
//
// The history starts anew (the new frame alone) in the first frame, when the view's size changes,
// when TemporalAntiAliasing::reset is set (it is cleared then), and when the camera cuts: it moves
// more than kTaaCutDistance in one frame (a teleport, a new floating origin, a change of camera mode)
// or turns more than kTaaCutAngle.
#pragma once

#include <optional>
#include <string>

#include <glm/glm.hpp>

#include "render/gl.hpp"
#include "render/view_target.hpp"

namespace torvane::render {

inline constexpr const char* kTaaJitterPass = "taa_jitter";
inline constexpr const char* kTaaPass = "taa";
inline constexpr double kTaaCutDistance = 100.0;  // m
inline constexpr double kTaaCutAngle = 0.5;       // rad

// The jitter of frame n, in pixels, within (-0.5, 0.5).
glm::vec2 taa_jitter(uint64_t frame);

// Per view: the two history images, taking turns.
struct TaaState {
  gl::Texture history[2];
  gl::Framebuffer framebuffer[2];  // history[i] as colour 0, the view's spare colour as colour 1
  int current = 0;  // the image holding the last frame's result
  uint32_t width = 0, height = 0;
  bool valid = false;  // the current image holds a result
  std::optional<glm::dmat4> previous_camera;
  uint64_t frame = 0;
};

class TaaPipeline {
 public:
  std::optional<std::string> init();
  void record_jitter(PassContext& ctx) const;
  void record(PassContext& ctx) const;

 private:
  gl::Program program_;
  gl::VertexArray empty_vao_;
  gl::Sampler linear_;
};

}  // namespace torvane::render
