// Tone mapping: the view's HDR colour, exposed and put through the camera's tone curve, into the
// display image (linear, in [0, 1]).
#include "fullscreen.glsl"

#ifdef FRAGMENT
#include "tone_curves.glsl"

layout(binding = 0) uniform sampler2D view_color;
layout(location = 0) uniform float exposure;  // 1 / (1.2 · 2^EV100)
layout(location = 1) uniform uint curve;      // a Tonemapping code
layout(location = 0) out vec4 out_color;

void main() {
  const vec3 hdr = texelFetch(view_color, ivec2(gl_FragCoord.xy), 0).rgb;
  out_color = vec4(tone_map(curve, hdr * exposure), 1.0);
}
#endif
