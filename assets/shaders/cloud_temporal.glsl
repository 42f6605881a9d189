// Temporal accumulation of the cloud image, at the march's resolution: this frame's march blended
// with the previous accumulation at the place where the clouds stood in the previous frame (found
// with their distance and the previous frame's projection). The history is clamped to the colours
// around the texel in this frame, so clouds that moved or appeared leave no ghosts, and a texel
// whose surface stands in front of all clouds takes nothing from the history. Without a usable
// history (x of `temporal` is 0) the march passes through as it is.
//
// With a usable history the march covers only half of the texels, as a checkerboard whose phase
// alternates by frame (w of `temporal` is 1 or 2; the march image is then half as wide, texel i of
// a row holding texel 2i or 2i + 1). A texel marched this frame is blended as above; one that was
// not takes the history alone, clamped to the marched texels around it, or, where the history has
// nothing for it, the marched neighbours at its own scene distance. The second output gives every
// texel its distances (cloud, scene) for the composite and the next frame.
//
// The checkerboard frames use the program built with CHECKERBOARD defined, the others the one
// without: the software rasteriser runs both sides of a branch, so each reads only what it needs.
#include "fullscreen.glsl"

#ifdef FRAGMENT
#include "cloud_common.glsl"

layout(binding = 1) uniform sampler2D cloud_color;
layout(binding = 2) uniform sampler2D cloud_dist;  // not filterable: read with texelFetch
layout(binding = 3) uniform sampler2D cloud_history;
layout(location = 0) out vec4 out_color;
layout(location = 1) out vec2 out_dist;

#ifdef CHECKERBOARD
const bool kCheckerboard = true;
// The marched texels around a texel: the diagonals of one marched this frame, the sides of one not.
const int kAround = 4;
const ivec2 kSides[4] = ivec2[4](ivec2(-1, 0), ivec2(1, 0), ivec2(0, -1), ivec2(0, 1));
const ivec2 kDiagonals[4] = ivec2[4](ivec2(-1, -1), ivec2(1, -1), ivec2(-1, 1), ivec2(1, 1));
ivec2 around(int i, bool here) { return here ? kDiagonals[i] : kSides[i]; }
#else
const bool kCheckerboard = false;
const int kAround = 8;
const ivec2 kAll[8] = ivec2[8](ivec2(-1, -1), ivec2(0, -1), ivec2(1, -1), ivec2(-1, 0), ivec2(1, 0), ivec2(-1, 1),
                               ivec2(0, 1), ivec2(1, 1));
ivec2 around(int i, bool here) { return kAll[i]; }
#endif

// The march image's texel for a texel of the accumulation (the one its pair marched this frame);
// the march image's texels are spread over the view (cloud_march_texel).
ivec2 marched_at(ivec2 texel) {
  const ivec2 size = cloud_marched_size(textureSize(cloud_history, 0), kCheckerboard);
  return cloud_march_texel(ivec2(kCheckerboard ? texel.x >> 1 : texel.x, texel.y), size);
}

bool marched(ivec2 texel) {
  return !kCheckerboard || ((texel.x + texel.y + int(cloud.temporal.w) - 1) & 1) == 0;
}

void main() {
  const ivec2 texel = ivec2(gl_FragCoord.xy);
  const ivec2 size = ivec2(textureSize(cloud_history, 0));
  const ivec2 last = size - 1;
  const bool here = marched(texel);

  // What the march wrote for this texel (or, for one not marched, for the other of its pair), and
  // for the texels around it that were marched this frame, each read once for both the fill and
  // the box that clamps the history. One outside the image is read at the edge (as the fill
  // wants) and left out of the box (at the edge it would be this texel or one in the box anyway).
  const ivec2 own = marched_at(texel);
  const vec4 own_color = texelFetch(cloud_color, own, 0);
  const vec3 own_dist = texelFetch(cloud_dist, own, 0).rgb;
  vec4 colors[kAround];
  vec2 dists[kAround];
  bool inside[kAround];
  for (int i = 0; i < kAround; ++i) {
    const ivec2 n = texel + around(i, here);
    const ivec2 t = clamp(n, ivec2(0), last);
    inside[i] = t == n;
    colors[i] = texelFetch(cloud_color, marched_at(t), 0);
    dists[i] = texelFetch(cloud_dist, marched_at(t), 0).rg;
  }

  vec4 current = own_color;
  vec2 dist = own_dist.rg;
  if (!here) {
    // The marched texel beside this one in its pair knows this texel's scene distance. The four
    // marched neighbours at about that distance give a stand-in colour and cloud distance.
    const float scene = own_dist.b;
    vec4 sum = vec4(0.0), any_sum = vec4(0.0);
    float cloud_sum = 0.0, any_cloud = 0.0, total = 0.0;
    for (int i = 0; i < kAround; ++i) {
      const vec4 c = colors[i];
      const vec2 d = dists[i];
      const float mismatch = abs(d.g - scene) / max(min(d.g, scene), 1.0);
      const float w = mismatch < 0.1 ? 1.0 : 0.0;
      sum += c * w;
      cloud_sum += d.r * w;
      total += w;
      any_sum += c;
      any_cloud += d.r;
    }
    if (total > 0.0) {
      current = sum / total;
      dist = vec2(cloud_sum / total, scene);
    } else if (any_cloud > 0.0 && any_cloud * 0.25 < scene) {
      // No neighbour at this depth, their clouds in front of this surface.
      current = any_sum * 0.25;
      dist = vec2(any_cloud * 0.25, scene);
    } else {
      // No neighbour at this depth (a thin surface in front of what they see): no cloud.
      current = vec4(0.0);
      dist = vec2(CLOUD_NO_HIT, scene);
    }
  }
  out_color = current;
  out_dist = dist;
  if (cloud.temporal.x == 0.0) return;

  // A surface in front of every cloud (the aircraft against the sky): nothing to carry over, or the
  // clouds that were there before would show through it.
  if (dist.r <= 0.0 && dist.g < CLOUD_SKY_DISTANCE) return;
  // Without cloud the texel reprojects as something far away (the sky moves with the view only).
  const float distance = dist.r > 0.0 ? dist.r : min(dist.g, 1e6);
  const vec2 uv = gl_FragCoord.xy / vec2(size);
  const vec3 previous = cloud_previous_uv(cloud.camera.xyz + cloud_view_ray(uv) * distance);
  if (previous.z <= 0.0 || any(lessThan(previous.xy, vec2(0.0))) || any(greaterThan(previous.xy, vec2(1.0)))) return;

  // The box of this frame's marched colours around the texel.
  vec4 lo = vec4(1e30), hi = vec4(-1e30);
  if (here) {
    lo = min(lo, own_color);
    hi = max(hi, own_color);
  }
  for (int i = 0; i < kAround; ++i)
    if (inside[i]) {
      lo = min(lo, colors[i]);
      hi = max(hi, colors[i]);
    }
  // One level (textureLod spares the derivatives texture() would work out).
  const vec4 history = clamp(textureLod(cloud_history, previous.xy, 0.0), lo, hi);
  out_color = here ? mix(history, current, cloud.temporal.y) : history;
}
#endif
