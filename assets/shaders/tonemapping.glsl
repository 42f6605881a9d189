// Tone mapping: the view's HDR colour, exposed and put through the camera's tone curve, into the
// display image (linear, in [0, 1]). Where the bloom left its composite to the colour's readers, the
// glow is blended in here (bloom_composite.glsl).
#include "fullscreen.glsl"

#ifdef FRAGMENT
#include "display_output.glsl"
#include "bloom_composite.glsl"

// The program is built for one curve and metering (src/render/post.cpp): TONE_CURVE is a Tonemapping
// code, METERED 1 multiplies by 2^correction of the automatic exposure.
#ifndef TONE_CURVE
#define TONE_CURVE 4
#endif
#ifndef METERED
#define METERED 0
#endif

layout(binding = 0) uniform sampler2D view_color;
layout(location = 0) uniform float exposure;  // 1 / (1.2 · 2^EV100)
layout(std430, binding = 3) readonly buffer ExposureCorrection { float correction; };
layout(location = 0) out vec4 out_color;

void main() {
#if BLOOM
  const vec3 hdr = bloom_blended(texelFetch(view_color, ivec2(gl_FragCoord.xy), 0).rgb, bloom_glow_here(textureSize(view_color, 0)));
#else
  const vec3 hdr = texelFetch(view_color, ivec2(gl_FragCoord.xy), 0).rgb;
#endif
#if METERED
  const float scale = exposure * exp2(correction);
#else
  const float scale = exposure;
#endif
  out_color = display_output(tone_map(uint(TONE_CURVE), hdr * scale));
}
#endif
