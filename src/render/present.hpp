// The present pass: writes the view target's display image (post.hpp) to the view's output (the window
// or the camera's target texture), clamped to [0, 1] and encoded as sRGB. When the last display pass's
// draw is still pending (ViewTarget::defer_display()), present has that pass draw straight into the
// output with the same rounding and encoding, and draws nothing itself. Nothing else draws the 3D view
// into the window; screenshots of the window read what was written there.
#pragma once

#include <optional>
#include <string>

#include "render/gl.hpp"
#include "render/view_target.hpp"

namespace torvane::render {

class PresentPipeline {
 public:
  // Loads and builds assets/shaders/present.glsl. Returns the reason on failure.
  std::optional<std::string> init();
  void record(PassContext& ctx) const;

 private:
  gl::Program program_;
  gl::VertexArray empty_vao_;  // the full-screen triangle needs no vertex data, but core GL wants a VAO
};

}  // namespace torvane::render
