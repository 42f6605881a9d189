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
