// Morphological anti-aliasing, second pass: blend weights from the edges (src/render/smaa.hpp and
// smaa_tables.hpp for the geometry).
//
// For a pixel's bottom edge: first the diagonal staircases through the pixel; where there is none,
// the horizontal run of bottom edges through it is followed to both ends (two pixels per read, the
// search table telling how far the last read pair belongs to it), the crossing edges at its ends are
// read, and the area table gives the shares of the pixel and of the one below. The left edge the same
// way along the vertical run (unless a diagonal was found). Output: r what the pixel takes from the
// one below, g what that one takes from it, b and a the same with the left neighbour.
#include "fullscreen.glsl"

#ifdef FRAGMENT
#include "smaa_common.glsl"
layout(binding = 0) uniform sampler2D edges_image;   // bilinear, no edges past the image's sides
layout(binding = 1) uniform sampler2D area_table;    // read texel by texel
layout(binding = 2) uniform sampler2D search_table;  // read texel by texel
layout(location = 0) out vec4 out_weights;

const int SIDE = 65, DIAGONAL_SIDE = 17, MAX_DISTANCE = 64, MAX_DIAGONAL_DISTANCE = 16;

vec2 edge(ivec2 p) {
  if (any(lessThan(p, ivec2(0))) || any(greaterThanEqual(p, ivec2(smaa.size.zw)))) return vec2(0.0);
  return texelFetch(edges_image, p, 0).rg;
}

// Pixels of a run from the first read pair on, `position` the point between that pair's texels
// (pixel units) that weighs them 3 : 1 along the run and 7 : 1 toward the run's side. `vertical`
// runs are of left edges, with bottom edges crossing.
int run_length(vec2 position, vec2 advance, bool vertical, bool toward_first) {
  for (int k = 0; k < smaa.steps.x; ++k) {
    vec2 e = textureLod(edges_image, position * smaa.size.xy, 0.0).rg;
    e = vertical ? e.yx : e;  // (crossing edges, run edges)
    // Both pixels on the run (28 of 32 and up to 4 from the row across) and no crossing edge.
    if (e.y > 27.5 / 32.0 && e.x < 0.5 / 32.0) {
      position += advance;
      continue;
    }
    const vec2 counts = texelFetch(search_table, ivec2(round(e * 32.0)), 0).rg;
    return 2 * k + int(round((toward_first ? counts.r : counts.g) * 2.0));
  }
  return 2 * smaa.steps.x;
}

vec2 orthogonal_weights(ivec2 p, bool vertical) {
  const ivec2 along = vertical ? ivec2(0, 1) : ivec2(1, 0);
  const ivec2 across = vertical ? ivec2(1, 0) : ivec2(0, 1);  // toward the pixel's own side
  const vec2 q = vec2(p);
  const vec2 back = vertical ? vec2(q.x + 0.375, q.y + 0.25) : vec2(q.x + 0.25, q.y + 0.375);
  const vec2 ahead = vertical ? vec2(q.x + 0.375, q.y + 1.75) : vec2(q.x + 1.75, q.y + 0.375);
  const int d1 = run_length(back, -2.0 * vec2(along), vertical, true) - 1;
  const int d2 = run_length(ahead, 2.0 * vec2(along), vertical, false);
  const ivec2 first = p - d1 * along, past_last = p + (d2 + 1) * along;
  const int c = vertical ? 1 : 0;  // the channel of the crossing edges
  const int e1 = int(edge(first)[c] > 0.5) + 2 * int(edge(first - across)[c] > 0.5);
  const int e2 = int(edge(past_last)[c] > 0.5) + 2 * int(edge(past_last - across)[c] > 0.5);
  const vec2 area = texelFetch(area_table, ivec2(e1 * SIDE + min(d1, MAX_DISTANCE), e2 * SIDE + min(d2, MAX_DISTANCE)), 0).rg;

  // A crossing edge that goes on past the next pixel is the corner of a shape, which keeps its
  // corner mostly sharp. The nearer end decides (both, halved, when equally near).
  const vec2 nearer = vec2(d1 <= d2, d2 <= d1);
  const vec2 rounding = (1.0 - smaa.params.z) * nearer / (nearer.x + nearer.y);
  vec2 factor = vec2(1.0);
  factor.x -= rounding.x * edge(first + across)[c] + rounding.y * edge(past_last + across)[c];
  factor.y -= rounding.x * edge(first - 2 * across)[c] + rounding.y * edge(past_last - 2 * across)[c];
  return area * clamp(factor, 0.0, 1.0);
}

// Steps from p along `direction` through pixels of a diagonal staircase: of the first kind each has
// a left and a bottom edge (the outline falls to the right); of the second each has a bottom edge and
// its right neighbour a left edge (it rises to the right).
bool on_staircase(ivec2 q, bool rising) {
  return rising ? edge(q).y > 0.5 && edge(q + ivec2(1, 0)).x > 0.5 : all(greaterThan(edge(q), vec2(0.5)));
}
int staircase_length(ivec2 p, ivec2 direction, bool rising) {
  int k = 0;
  while (k < smaa.steps.y && on_staircase(p + (k + 1) * direction, rising)) ++k;
  return k;
}

// The first end of a staircase lies uphill: up-left when it falls, up-right when it rises.
ivec2 uphill(bool rising) { return rising ? ivec2(1, 1) : ivec2(-1, 1); }

// The pixels from p to a staircase's first and last ends, when p lies on one of three steps or more.
bool long_staircase(ivec2 p, bool rising, out int d1, out int d2) {
  d1 = d2 = 0;
  if (!on_staircase(p, rising)) return false;
  d1 = staircase_length(p, uphill(rising), rising);
  d2 = staircase_length(p, -uphill(rising), rising);
  return d1 + d2 >= 2;
}

// The diagonal weights of the pixel's bottom edge, summed over both kinds; `found` when a long
// staircase passes through it.
vec2 diagonal_weights(ivec2 p, out bool found) {
  found = false;
  vec2 weights = vec2(0.0);
  for (int kind = 0; kind < 2; ++kind) {
    const bool rising = kind == 1;
    int d1, d2;
    if (!long_staircase(p, rising, d1, d2)) continue;
    found = true;
    const ivec2 up = uphill(rising);
    const ivec2 first = p + d1 * up, last = p - d2 * up;
    // Where the outline goes on straight past each end: along the run's pixels' side (near), or
    // the other way (far). Mirrored for the rising kind.
    const ivec2 side = rising ? ivec2(-1, 0) : ivec2(1, 0);  // along the staircase's rows, downhill
    float first_near, first_far, last_near, last_far;
    if (rising) {
      first_near = edge(first + ivec2(1, 1)).x;
      first_far = edge(first + ivec2(1, 1)).y;
      last_near = edge(last + side).y;
      last_far = edge(last + ivec2(0, -1)).x;
    } else {
      first_near = edge(first + ivec2(0, 1)).x;
      first_far = edge(first + ivec2(-1, 1)).y;
      last_near = edge(last + side).y;
      last_far = edge(last + ivec2(1, -1)).x;
    }
    const int e1 = int(first_near > 0.5) + 2 * int(first_far > 0.5);
    const int e2 = int(last_near > 0.5) + 2 * int(last_far > 0.5);
    weights += texelFetch(area_table, ivec2(4 * SIDE + e1 * DIAGONAL_SIDE + min(d1, MAX_DIAGONAL_DISTANCE),
                                            e2 * DIAGONAL_SIDE + min(d2, MAX_DIAGONAL_DISTANCE)), 0).rg;
  }
  return weights;
}

void main() {
  const ivec2 p = ivec2(gl_FragCoord.xy);
  const vec2 e = edge(p);
  vec4 weights = vec4(0.0);
  bool diagonal = false;
  if (e.y > 0.5) {
    if (smaa.steps.y > 0) weights.rg = diagonal_weights(p, diagonal);
    if (!diagonal) weights.rg = orthogonal_weights(p, false);
  }
  // A left edge is left to the diagonal when the pixel lies right of a rising staircase's step: the
  // staircase's own pixels blend it, from above.
  int d1, d2;
  if (e.x > 0.5 && !diagonal && (smaa.steps.y == 0 || !long_staircase(p - ivec2(1, 0), true, d1, d2)))
    weights.ba = orthogonal_weights(p, true);
  out_weights = weights;
}
#endif
