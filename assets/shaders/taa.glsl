// Temporal anti-aliasing (src/render/taa.hpp): the new frame blended into the reprojected history.
#include "fullscreen.glsl"

#ifdef FRAGMENT
layout(binding = 0) uniform sampler2D current;  // the view's colour this frame
layout(binding = 1) uniform sampler2D history;  // the last result, bilinear (read by history_at)
layout(binding = 2) uniform sampler2D motion;   // this frame's position minus the previous one (uv)
layout(location = 0) uniform int reset;
layout(location = 0) out vec4 out_history;
layout(location = 1) out vec4 out_color;  // the view's new colour: the same

const float NEW_WEIGHT = 0.1;

vec3 to_ycocg(vec3 c) {
  return vec3(0.25 * c.r + 0.5 * c.g + 0.25 * c.b, 0.5 * c.r - 0.5 * c.b, -0.25 * c.r + 0.5 * c.g - 0.25 * c.b);
}
vec3 from_ycocg(vec3 c) { return vec3(c.x + c.y - c.z, c.x + c.z, c.x - c.y - c.z); }

// The history at uv through a Catmull-Rom filter, in five bilinear reads (the four corner taps, whose
// weights are the smallest, left out). One bilinear read averages neighbours whenever the surface
// moved by a fraction of a pixel, and the history would lose a little detail every frame.
vec3 history_at(vec2 uv) {
  const vec2 size = vec2(textureSize(history, 0));
  const vec2 position = uv * size;
  const vec2 centre = floor(position - 0.5) + 0.5;
  const vec2 f = position - centre;
  const vec2 w0 = f * (-0.5 + f * (1.0 - 0.5 * f));
  const vec2 w1 = 1.0 + f * f * (-2.5 + 1.5 * f);
  const vec2 w2 = f * (0.5 + f * (2.0 - 1.5 * f));
  const vec2 w3 = f * f * (-0.5 + 0.5 * f);
  const vec2 w12 = w1 + w2;
  const vec2 t0 = (centre - 1.0) / size, t3 = (centre + 2.0) / size, t12 = (centre + w2 / w12) / size;
  const float wn = w12.x * w0.y, ww = w0.x * w12.y, wc = w12.x * w12.y, we = w3.x * w12.y, ws = w12.x * w3.y;
  const vec3 sum = textureLod(history, vec2(t12.x, t0.y), 0.0).rgb * wn + textureLod(history, vec2(t0.x, t12.y), 0.0).rgb * ww +
                   textureLod(history, t12, 0.0).rgb * wc + textureLod(history, vec2(t3.x, t12.y), 0.0).rgb * we +
                   textureLod(history, vec2(t12.x, t3.y), 0.0).rgb * ws;
  return sum / (wn + ww + wc + we + ws);
}

float weight(vec3 c) { return 1.0 / (1.0 + dot(c, vec3(0.2126, 0.7152, 0.0722))); }

vec3 resolved() {
  const ivec2 p = ivec2(gl_FragCoord.xy);
  const ivec2 last = textureSize(current, 0) - 1;
  const vec3 now = texelFetch(current, p, 0).rgb;
  if (reset != 0) return now;
  const vec2 uv = gl_FragCoord.xy / vec2(textureSize(current, 0));
  const vec2 previous_uv = uv - texelFetch(motion, p, 0).rg;
  if (any(lessThan(previous_uv, vec2(0.0))) || any(greaterThan(previous_uv, vec2(1.0))))
    return now;  // came into view: nothing to blend with
  // The new frame's neighbourhood bounds what the history may hold.
  vec3 lo = vec3(1e30), hi = vec3(-1e30);
  for (int y = -1; y <= 1; ++y)
    for (int x = -1; x <= 1; ++x) {
      const vec3 c = to_ycocg(texelFetch(current, clamp(p + ivec2(x, y), ivec2(0), last), 0).rgb);
      lo = min(lo, c);
      hi = max(hi, c);
    }
  const vec3 before = from_ycocg(clamp(to_ycocg(max(history_at(previous_uv), vec3(0.0))), lo, hi));
  const float w_new = NEW_WEIGHT * weight(now), w_old = (1.0 - NEW_WEIGHT) * weight(before);
  return (now * w_new + before * w_old) / (w_new + w_old);
}

void main() {
  out_history = vec4(resolved(), 1.0);
  out_color = out_history;
}
#endif
