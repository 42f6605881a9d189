// Tone mapping: the view's HDR colour, exposed and put through the camera's tone curve, into the
// display image (linear, in [0, 1]).
#include "fullscreen.glsl"

#ifdef FRAGMENT
#include "tone_curves.glsl"

layout(binding = 0) uniform sampler2D view_color;
layout(location = 0) uniform float exposure;  // 1 / (1.2 · 2^EV100)
layout(location = 1) uniform uint curve;      // a Tonemapping code
layout(location = 2) uniform uint metered;    // 1: multiply by 2^correction of the automatic exposure
layout(std430, binding = 3) readonly buffer ExposureCorrection { float correction; };
layout(location = 0) out vec4 out_color;

void main() {
  const vec3 hdr = texelFetch(view_color, ivec2(gl_FragCoord.xy), 0).rgb;
  const float scale = metered != 0u ? exposure * exp2(correction) : exposure;
  out_color = vec4(tone_map(curve, hdr * scale), 1.0);
}
#endif
