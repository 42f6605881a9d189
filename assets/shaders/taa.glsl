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

const float HALF_MAX = 65504.0;  // the largest finite half float

vec3 resolved() {
  const ivec2 p = ivec2(gl_FragCoord.xy);
  const ivec2 last = textureSize(current, 0) - 1;
  const vec3 now = texelFetch(current, min(p, last), 0).rgb;  // a helper pixel past the edge reads the edge
  // The new frame's 3 x 3 neighbourhood bounds what the history may hold. A 2 x 2 quad of pixels shades
  // together and needs a 4 x 4 block: its own four values and a ring of twelve. Each pixel reads three
  // of the ring (the corner beyond it, and the next texel out along its row and along its column) and
  // takes the rest from its quad partners, as its value plus the fine derivative towards theirs. That
  // is exact for colours within 2^13 of each other (half floats) and rounds last bits otherwise; what
  // passes through a derivative is capped at the largest half, so that an infinity gives no NaN. The
  // derivatives are taken before any pixel of the quad can leave.
  const ivec2 side = ivec2(1) - 2 * (p & 1);  // towards the quad partner: +1 in the left column, bottom row
  const ivec2 outer = p - side;                // the ring's column and row on this pixel's side
  const vec3 own = min(now, HALF_MAX);
  const vec3 corner = texelFetch(current, clamp(outer, ivec2(0), last), 0).rgb;
  const vec3 beside = min(texelFetch(current, clamp(ivec2(outer.x, p.y), ivec2(0), last), 0).rgb, HALF_MAX);
  const vec3 beyond = min(texelFetch(current, clamp(ivec2(p.x, outer.y), ivec2(0), last), 0).rgb, HALF_MAX);
  const vec2 s = vec2(side);
  const vec3 across = own + s.x * dFdxFine(own), above = own + s.y * dFdyFine(own);
  const vec3 diagonal = across + s.y * dFdyFine(across);
  const vec3 beside_above = beside + s.y * dFdyFine(beside);    // the vertical partner's `beside`
  const vec3 beyond_across = beyond + s.x * dFdxFine(beyond);   // the horizontal partner's `beyond`
  if (reset != 0) return now;
  const vec2 uv = gl_FragCoord.xy / vec2(textureSize(current, 0));
  const vec2 previous_uv = uv - texelFetch(motion, p, 0).rg;
  if (any(lessThan(previous_uv, vec2(0.0))) || any(greaterThan(previous_uv, vec2(1.0))))
    return now;  // came into view: nothing to blend with
  vec3 lo = to_ycocg(own), hi = lo;
  const vec3 others[8] = vec3[8](across, above, diagonal, corner, beside, beyond, beside_above, beyond_across);
  for (int i = 0; i < 8; ++i) {
    const vec3 c = to_ycocg(others[i]);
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
