// Metered automatic exposure (src/render/auto_exposure.hpp), one dispatch: every work group counts the
// brightness of its part of the view's HDR colour, weighted by the metering mask, into the histogram;
// the last group to finish turns the histogram into the target correction, moves the camera's
// correction toward it and clears the histogram for the next frame. Where the bloom left its composite
// to the colour's readers, each sample has the glow blended in (bloom_composite.glsl).
#ifdef COMPUTE
#include "bloom_composite.glsl"

const uint BINS = 64u;

layout(std430, binding = 0) coherent buffer Histogram { uint bins[BINS]; };
layout(std430, binding = 1) coherent buffer State {
  float correction;
  uint groups_done;  // of this dispatch; the last group sets it back to 0
};

// A group of 8 × 8 invocations meters 32 × 32 samples, each invocation 4 × 4 of them 8 apart: on a
// software rasteriser a work group is one task of one thread, and fewer, larger groups spend less on
// starting groups, their barriers and merging their counts.
const int BLOCK = 4;
layout(local_size_x = 8, local_size_y = 8) in;
layout(binding = 0) uniform sampler2D hdr;   // the view's colour
layout(binding = 1) uniform sampler2D mask;  // row 0 (t = 0) at the top of the view
layout(location = 0) uniform vec4 params;    // exposure factor, range low, range high, mask on (1) or off (0)
layout(location = 1) uniform int stride;     // pixels between samples in x and y

layout(location = 2) uniform vec4 range_filter;  // range low, high; filter low, high (fractions)
layout(location = 3) uniform vec4 speeds;        // brighten, darken (EV/s), transition distance (EV), dt (s)
layout(location = 4) uniform float curve[33];    // compensation at 33 even steps over the range

shared uint local_bins[BINS];

#ifdef BLOOM_QUADS
// The box means of the bloom's level 0 at the corners of the quads the group's samples lie in: with
// samples every second pixel at odd coordinates (stride 2), sample q is pixel 2q + 1, in the quad on
// texel q, whose corners are q + (0 | 1, 0 | 1). The group's 32 × 32 samples share a lattice of
// 33 × 33 corners, each tapped once instead of by up to four samples.
const int LATTICE = 8 * BLOCK + 1;
shared vec3 corners[LATTICE * LATTICE];
#endif
shared float weights[BINS];
shared bool last_group;

float compensation(float ev) {
  const float x = clamp((ev - range_filter.x) / (range_filter.y - range_filter.x), 0.0, 1.0) * 32.0;
  const int i = min(int(x), 31);
  return mix(curve[i], curve[i + 1], x - float(i));
}

// The histogram (in `weights`) to the target, and the correction one frame closer to it.
void adapt() {
  float total = 0.0;
  for (uint b = 0u; b < BINS; ++b) total += weights[b];
  if (total <= 0.0) return;  // nothing metered: hold
  const float lo = range_filter.z * total, hi = max(lo, range_filter.w * total);
  const float width = (range_filter.y - range_filter.x) / float(BINS);
  float below = 0.0, sum = 0.0, counted = 0.0;
  for (uint b = 0u; b < BINS; ++b) {
    const float inside = clamp(below + weights[b], lo, hi) - clamp(below, lo, hi);
    sum += inside * (range_filter.x + (float(b) + 0.5) * width);
    counted += inside;
    below += weights[b];
  }
  if (counted <= 0.0) return;
  const float mean = sum / counted;
  const float target = clamp(compensation(mean) - mean, range_filter.x, range_filter.y);
  const float delta = target - correction;
  const float distance = max(speeds.z, 1e-6);
  if (delta > 0.0) {
    const float step = max(speeds.x, 0.0) * speeds.w;
    correction += min(min(step, delta * step / distance), delta);
  } else {
    const float step = max(speeds.y, 0.0) * speeds.w;
    correction += max(max(-step, delta * step / distance), delta);
  }
}

void main() {
  const uint i = gl_LocalInvocationIndex;
  if (i < BINS) local_bins[i] = 0u;
  barrier();
  const ivec2 size = textureSize(hdr, 0);
  const ivec2 group_size = ivec2(gl_WorkGroupSize.xy);
  const ivec2 first = ivec2(gl_WorkGroupID.xy) * group_size * BLOCK + ivec2(gl_LocalInvocationID.xy);
#ifdef BLOOM_QUADS
  const ivec2 lattice_origin = ivec2(gl_WorkGroupID.xy) * group_size * BLOCK, level_size = textureSize(bloom_level, 0);
  for (int k = int(i); k < LATTICE * LATTICE; k += int(gl_WorkGroupSize.x * gl_WorkGroupSize.y)) {
    const ivec2 corner = lattice_origin + ivec2(k % LATTICE, k / LATTICE);
    corners[k] = textureLod(bloom_level, bloom_quad_corner(corner, ivec2(0), level_size), 0.0).rgb;
  }
  barrier();
#endif
  for (int by = 0; by < BLOCK; ++by)
    for (int bx = 0; bx < BLOCK; ++bx) {
      const ivec2 p = (first + ivec2(bx, by) * group_size) * stride + stride / 2;
      if (!all(lessThan(p, size))) continue;
#ifdef BLOOM_QUADS
      const ivec2 q = p / 2 - lattice_origin;
      const int at = q.y * LATTICE + q.x;
      const vec3 glow = bloom_quad_glow(corners[at], corners[at + 1], corners[at + LATTICE], corners[at + LATTICE + 1], p & 1);
      const vec3 color = bloom_blended(texelFetch(hdr, p, 0).rgb, glow);
#elif BLOOM
      const vec3 color = bloom_blended(texelFetch(hdr, p, 0).rgb, bloom_glow(p, size));
#else
      const vec3 color = texelFetch(hdr, p, 0).rgb;
#endif
      const float l = dot(color * params.x, vec3(0.2126, 0.7152, 0.0722));
      const float t = l > 0.0 ? (log2(l) - params.y) / (params.z - params.y) : -1.0;
      if (t < 0.0) continue;  // darker than the range: not counted; brighter: the top bin
      const vec2 uv = (vec2(p) + 0.5) / vec2(size);
      const float w = params.w > 0.0 ? textureLod(mask, vec2(uv.x, 1.0 - uv.y), 0.0).r : 1.0;
      const uint weight = uint(w * 255.0 + 0.5);
      if (weight > 0u) atomicAdd(local_bins[uint(min(t * float(BINS), float(BINS) - 0.5))], weight);
    }
  barrier();
  if (i < BINS && local_bins[i] > 0u) atomicAdd(bins[i], local_bins[i]);
  // The group's counts are in the histogram before it counts itself done; the last group sees them all.
  memoryBarrierBuffer();
  barrier();
  if (i == 0u) last_group = atomicAdd(groups_done, 1u) == gl_NumWorkGroups.x * gl_NumWorkGroups.y - 1u;
  barrier();
  if (!last_group) return;
  if (i < BINS) weights[i] = float(atomicExchange(bins[i], 0u));
  barrier();
  if (i != 0u) return;
  groups_done = 0u;
  adapt();
}
#endif
