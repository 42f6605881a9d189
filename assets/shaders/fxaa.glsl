// Fast approximate anti-aliasing of the display image (src/render/edge_aa.hpp): where the local
// contrast is high enough, find the edge's direction and its two ends along it, and sample across
// the edge by the pixel's place along it; thin lines and single pixels get a sub-pixel blend.
#include "fullscreen.glsl"

#ifdef FRAGMENT
layout(binding = 0) uniform sampler2D display_image;  // bilinear, clamped to the edge
layout(std140, binding = 0) uniform Fxaa {
  vec4 thresholds;  // edge threshold (of the local maximum), minimum edge threshold
} fxaa;
layout(location = 0) out vec4 out_color;

const float SUBPIXEL = 0.75;

#ifndef MARK_EDGES
#define MARK_EDGES 0
#endif

float luma(vec3 linear) { return sqrt(dot(linear, vec3(0.299, 0.587, 0.114))); }  // perceptual
float luma_at(vec2 uv) { return luma(textureLod(display_image, uv, 0.0).rgb); }
// The 3 × 3 neighbourhood lies on texel centres: read without filtering (far cheaper on a software
// rasteriser), clamped to the edge as the sampler would.
ivec2 last_texel;
vec3 color_at(ivec2 pixel, ivec2 offset) {
  return texelFetch(display_image, clamp(pixel + offset, ivec2(0), last_texel), 0).rgb;
}

// The edge search: at most SEARCH_STEPS steps along the edge on each side, step k of search_step(k)
// pixels. It must stay a loop: a software rasteriser shades a block of pixels together, runs an
// unrolled loop's every step for all of them (most pixels leave before the search), but leaves a
// loop as soon as the block's pixels are done. A counted loop, or a constant table indexed by its
// counter, lets the compiler unroll it: the loop below counts each side's steps itself, and the
// steps are a formula.
const int SEARCH_STEPS = 12;
float search_step(int i) { return i < 5 ? 1.0 : (i == 5 ? 1.5 : (i < 10 ? 2.0 : (i == 10 ? 4.0 : 8.0))); }

void main() {
  const ivec2 size = textureSize(display_image, 0);
  last_texel = size - 1;
  const vec2 texel = 1.0 / vec2(size);
  const vec2 uv = gl_FragCoord.xy * texel;
  const ivec2 pixel = ivec2(gl_FragCoord.xy);
  const vec3 centre = texelFetch(display_image, pixel, 0).rgb;
  const vec3 c_n = color_at(pixel, ivec2(0, 1)), c_s = color_at(pixel, ivec2(0, -1));
  const vec3 c_e = color_at(pixel, ivec2(1, 0)), c_w = color_at(pixel, ivec2(-1, 0));
  const float m = luma(centre), n = luma(c_n), s = luma(c_s), e = luma(c_e), w = luma(c_w);
  const float lo = min(m, min(min(n, s), min(e, w))), hi = max(m, max(max(n, s), max(e, w)));
  const float range = hi - lo;
  if (range < max(fxaa.thresholds.y, hi * fxaa.thresholds.x)) {
    out_color = vec4(centre, 1.0);
#if MARK_EDGES
    gl_FragDepth = 1.0;
#endif
    return;
  }
#if MARK_EDGES
  // The first of the pass's two draws (src/render/edge_aa.cpp): the centre everywhere, and a depth of
  // 0 where the second draw, the shader without MARK_EDGES, finishes the edge's pixels.
  out_color = vec4(centre, 1.0);
  gl_FragDepth = 0.0;
  return;
#endif
  const vec3 c_ne = color_at(pixel, ivec2(1, 1)), c_sw = color_at(pixel, ivec2(-1, -1));
  const vec3 c_nw = color_at(pixel, ivec2(-1, 1)), c_se = color_at(pixel, ivec2(1, -1));
  const float ne = luma(c_ne), sw = luma(c_sw), nw = luma(c_nw), se = luma(c_se);

  // Sub-pixel blend: how far the centre stands out of its 3 × 3 average.
  const float average = (2.0 * (n + s + e + w) + ne + nw + se + sw) / 12.0;
  float sub = smoothstep(0.0, 1.0, clamp(abs(average - m) / range, 0.0, 1.0));
  sub = sub * sub * SUBPIXEL;

  const float across_h = abs(nw + sw - 2.0 * w) + 2.0 * abs(n + s - 2.0 * m) + abs(ne + se - 2.0 * e);
  const float across_v = abs(nw + ne - 2.0 * n) + 2.0 * abs(w + e - 2.0 * m) + abs(sw + se - 2.0 * s);
  const bool horizontal = across_h >= across_v;  // the edge runs along x
  const float l1 = horizontal ? s : w, l2 = horizontal ? n : e;
  const float g1 = l1 - m, g2 = l2 - m;
  const bool first_steeper = abs(g1) >= abs(g2);
  const float gradient = 0.25 * max(abs(g1), abs(g2));
  float step_across = horizontal ? texel.y : texel.x;
  float edge_luma;
  if (first_steeper) {
    step_across = -step_across;
    edge_luma = 0.5 * (l1 + m);
  } else {
    edge_luma = 0.5 * (l2 + m);
  }
  // The neighbour across the edge, and the two beside the centre along the edge with their own
  // neighbours across it: the search's first reads lie halfway between those pairs (a bilinear read
  // there would give their average), the blend at the end between the centre and `across`.
  const vec3 across = horizontal ? (first_steeper ? c_s : c_n) : (first_steeper ? c_w : c_e);
  const vec3 before = horizontal ? c_w : c_s, after = horizontal ? c_e : c_n;
  const vec3 before_across = horizontal ? (first_steeper ? c_sw : c_nw) : (first_steeper ? c_sw : c_se);
  const vec3 after_across = horizontal ? (first_steeper ? c_se : c_ne) : (first_steeper ? c_nw : c_ne);
  vec2 on_edge = uv;
  if (horizontal) on_edge.y += 0.5 * step_across;
  else on_edge.x += 0.5 * step_across;
  const vec2 along = horizontal ? vec2(texel.x, 0.0) : vec2(0.0, texel.y);

  vec2 end1 = on_edge - along, end2 = on_edge + along;
  float d1 = luma(0.5 * (before + before_across)) - edge_luma, d2 = luma(0.5 * (after + after_across)) - edge_luma;
  bool done1 = abs(d1) >= gradient, done2 = abs(d2) >= gradient;
  // Each turn advances one side per pixel, the one that has taken fewer steps (or the only one left):
  // a pixel reads once per turn, and the pixels shaded together turn as long as the busiest of them.
  int steps1 = 0, steps2 = 0;
  bool searching1 = !done1, searching2 = !done2;
  while (searching1 || searching2) {
    const bool first = searching1 && (!searching2 || steps1 <= steps2);
    const vec2 end = first ? end1 - along * search_step(steps1) : end2 + along * search_step(steps2);
    const float d = luma_at(end) - edge_luma;
    const bool found = abs(d) >= gradient;
    if (first) {
      end1 = end;
      d1 = d;
      searching1 = !found && ++steps1 < SEARCH_STEPS;
    } else {
      end2 = end;
      d2 = d;
      searching2 = !found && ++steps2 < SEARCH_STEPS;
    }
  }
  const float dist1 = horizontal ? uv.x - end1.x : uv.y - end1.y;
  const float dist2 = horizontal ? end2.x - uv.x : end2.y - uv.y;
  const bool nearer1 = dist1 < dist2;
  const float offset_along = 0.5 - min(dist1, dist2) / (dist1 + dist2);
  // Blend only from the end where the luma changes the way it does across the centre.
  const bool right_way = ((nearer1 ? d1 : d2) < 0.0) != (m < edge_luma);
  const float offset = max(right_way ? offset_along : 0.0, sub);
  // A bilinear read `offset` of a texel across the edge.
  out_color = vec4(mix(centre, across, offset), 1.0);
}
#endif
