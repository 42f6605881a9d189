// Bloom (src/render/bloom.hpp): one program for the three steps, and a compute program for the tail of
// the chain. The source is sampled bilinearly at one level (the draws limit the chain to the level
// read; the tail names it); each output pixel covers the same part of the picture as in the source.
#include "fullscreen.glsl"
#include "bloom_tent.glsl"

#if defined(FRAGMENT) || defined(COMPUTE)
// Built once per step (src/render/bloom.cpp): MODE 0 first downsample, 1 downsample, 2 upsample.
#ifndef MODE
#define MODE 1
#endif
#ifndef DOUBLING
#define DOUBLING 0  // 1: the upsample's target has exactly twice the source's pixels (bloom_tent.glsl)
#endif
#ifndef HALVING
#define HALVING 0  // 1: a downsample's target has exactly half the source's pixels (below)
#endif

layout(binding = 0) uniform sampler2D source;
layout(location = 2) uniform vec2 threshold;  // threshold, knee width (threshold · softness)
layout(location = 3) uniform vec2 scale;      // of the upsample's offsets

float luminance(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }

float source_level = 0.0;  // the level of `source` the taps read
vec3 at(vec2 uv) { return textureLod(source, uv, source_level).rgb; }

vec3 soft_threshold(vec3 c) {
  if (threshold.x <= 0.0) return c;
  const float brightness = max(c.r, max(c.g, c.b));
  float soft = clamp(brightness - threshold.x + threshold.y, 0.0, 2.0 * threshold.y);
  soft = soft * soft / (4.0 * threshold.y + 1e-4);
  return c * max(soft, brightness - threshold.x) / max(brightness, 1e-5);
}

// A group's average, weighted down where it is bright (the first downsample only).
vec3 group(vec3 a, vec3 b, vec3 c, vec3 d, bool weighted) {
  if (!weighted) return 0.25 * (a + b + c + d);
  const float wa = 1.0 / (1.0 + luminance(a)), wb = 1.0 / (1.0 + luminance(b)), wc = 1.0 / (1.0 + luminance(c)),
              wd = 1.0 / (1.0 + luminance(d));
  return (a * wa + b * wb + c * wc + d * wd) / (wa + wb + wc + wd);
}

vec3 downsample(vec2 uv, vec2 texel, bool first) {
  const vec3 a = at(uv + texel * vec2(-2, 2)), b = at(uv + texel * vec2(0, 2)), c = at(uv + texel * vec2(2, 2));
  const vec3 d = at(uv + texel * vec2(-2, 0)), e = at(uv), f = at(uv + texel * vec2(2, 0));
  const vec3 g = at(uv + texel * vec2(-2, -2)), h = at(uv + texel * vec2(0, -2)), i = at(uv + texel * vec2(2, -2));
  const vec3 j = at(uv + texel * vec2(-1, 1)), k = at(uv + texel * vec2(1, 1));
  const vec3 l = at(uv + texel * vec2(-1, -1)), m = at(uv + texel * vec2(1, -1));
  // Five overlapping groups of four: the inner box weighs half, the four corner boxes an eighth each.
  const vec3 sum = group(j, k, l, m, first) * 0.5 + group(a, b, d, e, first) * 0.125 + group(b, c, e, f, first) * 0.125 +
                   group(d, e, g, h, first) * 0.125 + group(e, f, h, i, first) * 0.125;
  return first ? soft_threshold(sum) : sum;
}

vec3 upsample(vec2 uv, vec2 texel) { return bloom_tent(source, source_level, uv, texel, scale); }
#endif

#if defined(FRAGMENT) && HALVING
// downsample(uv, texel, first) into a target of exactly half the source's pixels each way. Its thirteen
// taps then lie on texel corners: nine 2 × 2 boxes on the target's own grid (the 3 × 3 around the
// pixel, two texels apart) and four on the grid half a box off it (one texel off the centre). The
// pixels of a 2 × 2 quad share most of them: of the 4 × 4 boxes on the grid each pixel taps four
// (its own, and those beyond it away from the quad: the corner, beside it in its row, beyond it in
// its column) and of the 3 × 3 off the grid three (the quad's centre, its own outer corner, and one
// of the four edge middles, going round the quad); the rest it takes from its partners as its value
// plus the fine derivative towards theirs. That is seven taps instead of thirteen, the same values to
// float rounding where neighbouring boxes differ by orders of magnitude, and exactly the same
// otherwise. The derivatives are taken in uniform control flow, before any branch.
vec3 off_grid(bool toward_x, bool toward_y, vec3 centre, vec3 row_edge, vec3 column_edge, vec3 outer) {
  return toward_x ? (toward_y ? centre : row_edge) : (toward_y ? column_edge : outer);
}

vec3 downsample_in_quads(vec2 uv, vec2 texel, bool first) {
  const ivec2 odd = ivec2(gl_FragCoord.xy) & 1;
  const vec2 s = vec2(1 - 2 * odd);  // towards the quad partner: +1 in the left column, bottom row
  const bool left = odd.x == 0, bottom = odd.y == 0;

  // On the grid, named from this pixel towards its partners (along s) and away from them.
  const vec3 own = at(uv);
  const vec3 corner = at(uv - 2.0 * texel * s);
  const vec3 beside = at(uv + texel * vec2(-2.0 * s.x, 0.0));
  const vec3 beyond = at(uv + texel * vec2(0.0, -2.0 * s.y));
  const vec3 across = own + s.x * dFdxFine(own), above = own + s.y * dFdyFine(own);
  const vec3 diagonal = across + s.y * dFdyFine(across);
  const vec3 beside_above = beside + s.y * dFdyFine(beside);   // the vertical partner's `beside`
  const vec3 beyond_across = beyond + s.x * dFdxFine(beyond);  // the horizontal partner's `beyond`

  // Off the grid: the quad's centre, the outer corner, and the middle of the quad's edge that this
  // pixel taps for itself and a partner: the one in its column (outer column, towards the partner's
  // row) where odd.x == odd.y, else the one in its row (outer row, towards the partner's column).
  const bool in_column = odd.x == odd.y;
  const vec3 centre = at(uv + texel * s), outer = at(uv - texel * s);
  const vec3 edge = at(uv + texel * (in_column ? vec2(-s.x, s.y) : vec2(s.x, -s.y)));
  const vec3 edge_across = edge + s.x * dFdxFine(edge), edge_above = edge + s.y * dFdyFine(edge);
  const vec3 column_edge = in_column ? edge : edge_above, row_edge = in_column ? edge_across : edge;

  // Back to the offsets of downsample(): rows at y + 2, y and y - 2, each from x - 2 to x + 2.
  const vec3 top_away = bottom ? beside_above : corner, top_mid = bottom ? above : beyond,
             top_toward = bottom ? diagonal : beyond_across;
  const vec3 low_away = bottom ? corner : beside_above, low_mid = bottom ? beyond : above,
             low_toward = bottom ? beyond_across : diagonal;
  const vec3 a = left ? top_away : top_toward, b = top_mid, c = left ? top_toward : top_away;
  const vec3 d = left ? beside : across, e = own, f = left ? across : beside;
  const vec3 g = left ? low_away : low_toward, h = low_mid, i = left ? low_toward : low_away;
  // Off the grid, j (-1, 1), k (1, 1), l (-1, -1), m (1, -1), each by whether it lies towards the
  // partners in x and in y (the left column and the bottom row have them at +1).
  const vec3 j = off_grid(!left, bottom, centre, row_edge, column_edge, outer);
  const vec3 k = off_grid(left, bottom, centre, row_edge, column_edge, outer);
  const vec3 l = off_grid(!left, !bottom, centre, row_edge, column_edge, outer);
  const vec3 m = off_grid(left, !bottom, centre, row_edge, column_edge, outer);
  const vec3 sum = group(j, k, l, m, first) * 0.5 + group(a, b, d, e, first) * 0.125 + group(b, c, e, f, first) * 0.125 +
                   group(d, e, g, h, first) * 0.125 + group(e, f, h, i, first) * 0.125;
  return first ? soft_threshold(sum) : sum;
}
#endif

#ifdef FRAGMENT
layout(location = 1) uniform vec2 target_size;  // pixels of the level or view drawn into
layout(location = 0) out vec4 out_color;

void main() {
#if MODE == 2 && DOUBLING
  const vec3 color = bloom_quad_tent_here(source, source_level);  // twice the level's pixels (bloom_tent.glsl)
#else
  const vec2 uv = gl_FragCoord.xy / target_size;
  const vec2 texel = 1.0 / vec2(textureSize(source, 0));
#if MODE == 2
  const vec3 color = upsample(uv, texel);
#elif HALVING
  const vec3 color = downsample_in_quads(uv, texel, MODE == 0);
#else
  const vec3 color = downsample(uv, texel, MODE == 0);
#endif
#endif
  out_color = vec4(max(color, vec3(0.0)), 1.0);
}
#endif

#ifdef COMPUTE
// The tail: the levels from `tail.x` to the last (`tail.y` levels in all) down, and up again into
// level tail.x − 1, in one work group (at most six levels fit a tile), each step what the draws would
// compute for it. The upsample
// blends as the draws' blend state does: energy-conserving, the target keeps 1 − w of itself.
// Image i is level tail.x − 1 + i; `source` has all levels.
layout(local_size_x = 64) in;
layout(location = 1) uniform ivec2 tail;
layout(location = 4) uniform bool conserving;
layout(location = 5) uniform float weights[6];  // w(level) of the upsample from each level of the tail
layout(rgba16f, binding = 0) coherent uniform image2D levels[7];

vec2 pixel_uv(int index, ivec2 size) { return (vec2(index % size.x, index / size.x) + 0.5) / vec2(size); }

void main() {
  const int first = tail.x, count = tail.y, stride = int(gl_WorkGroupSize.x);
  for (int level = first; level < count; ++level) {
    source_level = float(level - 1);
    const vec2 texel = 1.0 / vec2(textureSize(source, level - 1));
    const ivec2 size = imageSize(levels[level - first + 1]);
    for (int i = int(gl_LocalInvocationIndex); i < size.x * size.y; i += stride) {
      const vec3 color = downsample(pixel_uv(i, size), texel, false);
      imageStore(levels[level - first + 1], ivec2(i % size.x, i / size.x), vec4(max(color, vec3(0.0)), 1.0));
    }
    memoryBarrierImage();
    barrier();
  }
  for (int level = count - 1; level >= first; --level) {
    source_level = float(level);
    const vec2 texel = 1.0 / vec2(textureSize(source, level));
    const ivec2 size = imageSize(levels[level - first]);
    const float w = weights[level - first], keep = conserving ? 1.0 - w : 1.0;
    for (int i = int(gl_LocalInvocationIndex); i < size.x * size.y; i += stride) {
      const ivec2 p = ivec2(i % size.x, i / size.x);
      const vec4 below = imageLoad(levels[level - first], p);
      const vec3 color = max(upsample(pixel_uv(i, size), texel), vec3(0.0));
      imageStore(levels[level - first], p, vec4(color * w + below.rgb * keep, 1.0 + below.a * (conserving ? 0.0 : 1.0)));
    }
    memoryBarrierImage();
    barrier();
  }
}
#endif
