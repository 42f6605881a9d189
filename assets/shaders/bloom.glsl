// Bloom (src/render/bloom.hpp): one program for the three steps. The source is sampled bilinearly at its
// base level (the renderer limits the chain to the level read); each output pixel covers the same
// part of the picture as in the source.
#include "fullscreen.glsl"

#ifdef FRAGMENT
// Built once per step (src/render/bloom.cpp): MODE 0 first downsample, 1 downsample, 2 upsample.
#ifndef MODE
#define MODE 1
#endif

layout(binding = 0) uniform sampler2D source;
layout(location = 1) uniform vec2 target_size;  // pixels of the level or view drawn into
layout(location = 2) uniform vec2 threshold;  // threshold, knee width (threshold · softness)
layout(location = 3) uniform vec2 scale;      // of the upsample's offsets
layout(location = 0) out vec4 out_color;

float luminance(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }

vec3 at(vec2 uv) { return textureLod(source, uv, 0.0).rgb; }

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

// The 3 × 3 tent (1 2 1 by 1 2 1, over 16) in four bilinear taps half a texel off the centre.
vec3 upsample(vec2 uv, vec2 texel) {
  const vec2 o = 0.5 * texel * scale;
  return 0.25 * (at(uv + vec2(-o.x, o.y)) + at(uv + o) + at(uv - o) + at(uv + vec2(o.x, -o.y)));
}

void main() {
  const vec2 uv = gl_FragCoord.xy / target_size;
  const vec2 texel = 1.0 / vec2(textureSize(source, 0));
#if MODE == 2
  const vec3 color = upsample(uv, texel);
#else
  const vec3 color = downsample(uv, texel, MODE == 0);
#endif
  out_color = vec4(max(color, vec3(0.0)), 1.0);
}
#endif
