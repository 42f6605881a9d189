// Morphological anti-aliasing, first pass: the edges of the display image (src/render/smaa.hpp).
// A pixel has a left (bottom) edge where its colour differs from its left (lower) neighbour's by the
// threshold in some channel, perceptually encoded, and by at least half the largest difference
// around: a weak edge beside a strong one is left alone, as the eye does.
#include "fullscreen.glsl"

#ifdef FRAGMENT
#include "smaa_common.glsl"
layout(binding = 0) uniform sampler2D display_image;
layout(location = 0) out vec2 out_edges;

vec3 at(ivec2 p) {
  return sqrt(max(texelFetch(display_image, clamp(p, ivec2(0), ivec2(smaa.size.zw) - 1), 0).rgb, vec3(0.0)));
}
float difference(vec3 a, vec3 b) {
  const vec3 d = abs(a - b);
  return max(d.r, max(d.g, d.b));
}

void main() {
  const ivec2 p = ivec2(gl_FragCoord.xy);
  const vec3 c = at(p), left = at(p + ivec2(-1, 0)), below = at(p + ivec2(0, -1));
  const vec2 delta = vec2(difference(c, left), difference(c, below));
  vec2 edges = step(smaa.params.xx, delta);
  if (edges.x + edges.y == 0.0) {
    out_edges = vec2(0.0);
    return;
  }
  const float right = difference(c, at(p + ivec2(1, 0))), above = difference(c, at(p + ivec2(0, 1)));
  const float left_left = difference(left, at(p + ivec2(-2, 0))), below_below = difference(below, at(p + ivec2(0, -2)));
  const float largest = max(max(max(delta.x, delta.y), max(right, above)), max(left_left, below_below));
  edges *= step(vec2(largest), smaa.params.y * delta);
  out_edges = edges;
}
#endif
