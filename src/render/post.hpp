// The image passes after the HDR scene: "tonemapping" and "post" (then "present", present.hpp).
//
// Both take their settings from the camera the view is drawn from (PassContext::camera). A window
// that no camera draws into is shown as it is: no exposure, curve None, no post effects.
//
// tonemapping  view colour × exposure_scale(EV100) × 2^grading × 2^metered, through the camera's tone
//              curve (tone_curves.hpp), into the display image. The camera's Exposure gives EV100
//              (none: EV100 0, a factor of 1/1.2), its ColorGrading the exposure in EV on top of it
//              (none: 0), its AutoExposure the metered correction (auto_exposure.hpp; none: 0); its
//              Tonemapping the curve (none: AcesFitted).
//
// post         on the display image, only when the camera carries one of the three components and
//              it is not neutral (otherwise the pass leaves the display image alone):
//
//   LensDistortion  each output pixel at texture coordinates uv samples the image at
//                     c + D(p) / (2 · scale),  p = 2 (uv − c) · a,  D(p) = p · (1 + (f − 1) · multiplier) / a
//                   with c = center, a = (w/h, 1) / √((w/h)² + 1) (square pixels, |p| = 1 at the
//                   corners of the image for a centred lens), r² = |p|²,
//                     b = intensity · ((1 − e) r² + e r⁴),  e = edge_curvature,
//                     f = 1 + b for b ≥ 0,  1 / (1 − b) for b < 0.
//                   Positive intensity samples farther out the farther from the centre: barrel
//                   distortion, the picture pulled toward the centre; negative intensity gives
//                   pincushion (the second form keeps it from folding over inside the image down
//                   to an intensity of −1). Scale above 1 magnifies (to hide the border that a
//                   barrel leaves: at intensity 0.35 and scale 1.2 only the far corners stay black);
//                   edge_curvature moves the bending from the whole image (0) to its edges (1).
//                   The multiplier weighs the bending per axis.
//                   Samples from outside the image are black. Neutral when intensity is 0 and
//                   scale 1; a non-finite intensity counts as 0, a non-positive or non-finite scale
//                   as 1.
//   ChromaticAberration
//                   the image is sampled along the radius through the (distorted) position, over a
//                   span of intensity · (uv − 0.5): red from the outer end, green from the middle,
//                   blue from the inner end, with up to max_samples taps (about one per pixel of the
//                   span, at least 2, at most 64). Nothing moves at the centre of the image, fringes grow toward
//                   its edges. Off when intensity is 0 or max_samples below 2.
//   Vignette        at each output pixel, d = uv − center with its x scaled by aspect^roundness, and
//                   r = |d| / n where n is 0.5 (edge_compensation 0) … the centre-to-corner distance
//                   (1), mixed linearly; the colour moves toward `color` by
//                   intensity · smoothstep(radius − 1/smoothness, radius + 1/smoothness, r).
//                   Off when intensity is 0 or not finite.
#pragma once

#include <optional>
#include <string>

#include "engine/world.hpp"
#include "render/gl.hpp"
#include "render/program_variants.hpp"
#include "render/view_target.hpp"

namespace torvane::render {

class PostPipeline {
 public:
  // Loads and builds assets/shaders/tonemapping.glsl and post.glsl. Returns the reason on failure.
  std::optional<std::string> init();
  void record_tonemapping(PassContext& ctx);
  void record_post(PassContext& ctx);

 private:
  ProgramVariants tonemapping_, post_;
  gl::VertexArray empty_vao_;
};

}  // namespace torvane::render
