// Post: lens distortion, chromatic aberration and vignette on the display image (src/render/post.hpp has the
// models). Each output pixel samples the input at its distorted position; the aberration spreads
// the samples along the radius and weighs them red, green, blue from the outside in.
#define FULLSCREEN_OWN_VERTEX_MAIN  // below: the vignette's per-vertex terms
#include "fullscreen.glsl"

layout(binding = 0) uniform sampler2D display_image;  // bilinear, clamped to the edge
layout(location = 0) uniform vec4 lens;               // intensity, scale, edge curvature, on (1) or off (0)
layout(location = 1) uniform vec4 lens_axes;          // multiplier x, y; centre x, y (texture coordinates)
layout(location = 2) uniform vec2 aberration;         // intensity (not 0), samples (2 or more)
layout(location = 3) uniform vec4 vignette;           // intensity (0: off), radius, smoothness, roundness
layout(location = 4) uniform vec4 vignette_shape;     // centre x, y; edge compensation
layout(location = 5) uniform vec3 vignette_color;

// The program is built for the effects a camera has on (src/render/post.cpp): LENS, ABERRATION and
// VIGNETTE are 1 or 0, and the uniforms of an effect that is off are not read.
#ifndef LENS
#define LENS 1
#endif
#ifndef ABERRATION
#define ABERRATION 1
#endif
#ifndef VIGNETTE
#define VIGNETTE 1
#endif

vec2 distort(vec2 uv, vec2 size) {
  const vec2 centre = lens_axes.zw;
  // Square pixels and 1 at the corners of the image (for a centred lens).
  const vec2 to_unit = vec2(size.x / size.y, 1.0) * inversesqrt(size.x * size.x / (size.y * size.y) + 1.0);
  const vec2 p = 2.0 * (uv - centre) * to_unit;
  const float r2 = dot(p, p);
  const float bend = lens.x * mix(r2, r2 * r2, lens.z);
  // Barrel: 1 + b; pincushion: 1 / (1 - b), which does not fold over inside the image.
  const float f = bend >= 0.0 ? 1.0 + bend : 1.0 / (1.0 - bend);
  const vec2 q = p * (1.0 + (f - 1.0) * lens_axes.xy);
  return centre + 0.5 * q / (to_unit * lens.y);
}

// Spectral weight of a tap at t in [0, 1]: red at the outer end, green in the middle, blue inside.
vec3 ramp(float t) {
  return vec3(max(0.0, 1.0 - 2.0 * t), max(0.0, 1.0 - 2.0 * abs(t - 0.5)), max(0.0, 2.0 * t - 1.0));
}

// The vignette's terms that depend on the uniforms alone: worked out once per vertex, not per pixel
// (llvmpipe does not hoist them); x: stretch, y: norm, z, w: the smoothstep's edges.
#ifdef VERTEX
layout(location = 0) flat out vec4 v_vignette;

void main() {
  gl_Position = vec4(fullscreen_corner(), 0.0, 1.0);
#if VIGNETTE
  const vec2 size = vec2(textureSize(display_image, 0));
  const float stretch = pow(size.x / size.y, vignette.w);
  const float norm = mix(0.5, length(vec2(0.5 * stretch, 0.5)), vignette_shape.z);
  v_vignette = vec4(stretch, norm, vignette.y - 1.0 / vignette.z, vignette.y + 1.0 / vignette.z);
#else
  v_vignette = vec4(0.0);
#endif
}
#endif

#ifdef FRAGMENT
#include "display_output.glsl"

layout(location = 0) flat in vec4 v_vignette;
layout(location = 0) out vec4 out_color;

float vignette_weight(vec2 uv, vec2 size) {
  const vec2 d = (uv - vignette_shape.xy) * vec2(v_vignette.x, 1.0);
  const float r = length(d) / v_vignette.y;
  return vignette.x * smoothstep(v_vignette.z, v_vignette.w, r);
}

void main() {
  const vec2 size = vec2(textureSize(display_image, 0));
  vec2 uv = gl_FragCoord.xy / size;
#if VIGNETTE
  const float darkening = vignette.x != 0.0 ? vignette_weight(uv, size) : 0.0;
#endif
#if LENS
  if (lens.w != 0.0) {
    uv = distort(uv, size);
    if (any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0)))) {
      out_color = display_output(vec3(0.0));
      return;
    }
  }
#endif
  vec3 color;
#if ABERRATION
  // No test of the uniforms for "off" here: the program is built with ABERRATION 1 only for an
  // aberration that is on, and llvmpipe would read the image on both sides of such a branch.
  const vec2 spread = (uv - 0.5) * aberration.x;  // from the red to the blue sample
  const int taps = clamp(int(ceil(length(spread * size))) + 1, 2, max(int(aberration.y), 2));
  vec3 sum = vec3(0.0), weight = vec3(0.0);
  for (int i = 0; i < taps; ++i) {
    const float t = (float(i) + 0.5) / float(taps);
    const vec3 w = ramp(t);
    sum += w * textureLod(display_image, uv + spread * (0.5 - t), 0.0).rgb;
    weight += w;
  }
  color = sum / weight;
#else
  color = textureLod(display_image, uv, 0.0).rgb;
#endif
#if VIGNETTE
  out_color = display_output(mix(color, vignette_color, darkening));
#else
  out_color = display_output(color);
#endif
}
#endif
