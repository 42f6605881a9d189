// Temporal accumulation of the cloud image, at the march's resolution: this frame's march blended
// with the previous accumulation at the place where the clouds stood in the previous frame (found
// with their distance and the previous frame's projection). The history is clamped to the colours
// around the texel in this frame, so clouds that moved or appeared leave no ghosts, and a texel
// whose surface stands in front of all clouds takes nothing from the history. Without a usable
// history (x of `temporal` is 0) the march passes through as it is.
#include "fullscreen.glsl"

#ifdef FRAGMENT
#include "cloud_common.glsl"

layout(binding = 1) uniform sampler2D cloud_color;
layout(binding = 2) uniform sampler2D cloud_dist;  // not filterable: read with texelFetch
layout(binding = 3) uniform sampler2D cloud_history;
layout(location = 0) out vec4 out_color;

void main() {
  const ivec2 texel = ivec2(gl_FragCoord.xy);
  const vec2 size = vec2(textureSize(cloud_color, 0));
  const vec4 current = texelFetch(cloud_color, texel, 0);
  out_color = current;
  if (cloud.temporal.x == 0.0) return;

  const vec2 dist = texelFetch(cloud_dist, texel, 0).rg;
  // A surface in front of every cloud (the aircraft against the sky): nothing to carry over, or the
  // clouds that were there before would show through it.
  if (dist.r <= 0.0 && dist.g < CLOUD_SKY_DISTANCE) return;
  // Without cloud the texel reprojects as something far away (the sky moves with the view only).
  const float distance = dist.r > 0.0 ? dist.r : min(dist.g, 1e6);
  const vec2 uv = gl_FragCoord.xy / size;
  const vec3 previous = cloud_previous_uv(cloud.camera.xyz + cloud_view_ray(uv) * distance);
  if (previous.z <= 0.0 || any(lessThan(previous.xy, vec2(0.0))) || any(greaterThan(previous.xy, vec2(1.0)))) return;

  vec4 lo = current, hi = current;
  for (int y = -1; y <= 1; ++y)
    for (int x = -1; x <= 1; ++x) {
      const vec4 c = texelFetch(cloud_color, clamp(texel + ivec2(x, y), ivec2(0), ivec2(size) - 1), 0);
      lo = min(lo, c);
      hi = max(hi, c);
    }
  const vec4 history = clamp(texture(cloud_history, previous.xy), lo, hi);
  out_color = mix(history, current, cloud.temporal.y);
}
#endif
