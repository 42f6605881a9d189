// What a display pass writes (src/render/display_pass.hpp). Built with TO_OUTPUT 1, the pass draws
// straight into the view's output in place of "present" (present.glsl): its colour is rounded as the
// half-float display image would keep it, then clamped and sRGB-encoded as present writes it, so the
// output gets the same values either way.
#include "half_float.glsl"
#include "tone_curves.glsl"

#ifndef TO_OUTPUT
#define TO_OUTPUT 0
#endif

// A display image's colour as the view's output gets it.
vec4 output_color(vec3 linear) { return vec4(srgb_encode(clamp(linear, 0.0, 1.0)), 1.0); }

vec4 display_output(vec3 color) {
#if TO_OUTPUT
  return output_color(kept_as_half(color));
#else
  return vec4(color, 1.0);
#endif
}
