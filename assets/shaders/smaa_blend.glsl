// Morphological anti-aliasing, last pass: each pixel mixes in its neighbours by the weights of the
// second pass (src/render/smaa.hpp), along one direction only: the one with the larger weight.
#include "fullscreen.glsl"

#ifdef FRAGMENT
#include "smaa_common.glsl"
#include "display_output.glsl"
layout(binding = 0) uniform sampler2D display_image;  // bilinear
layout(binding = 1) uniform sampler2D blend_weights;  // from the pixel below (r), to it (g); left (b), to it (a)
layout(location = 0) out vec4 out_color;

void main() {
  const ivec2 p = ivec2(gl_FragCoord.xy);
  const vec2 uv = gl_FragCoord.xy * smaa.size.xy;
  const vec4 own = texelFetch(blend_weights, p, 0);
  // What this pixel takes from below, above, the left and the right.
  const vec4 w = vec4(own.r, texelFetch(blend_weights, p + ivec2(0, 1), 0).g, own.b,
                      texelFetch(blend_weights, p + ivec2(1, 0), 0).a);
  if (dot(w, vec4(1.0)) < 1e-5) {
    out_color = display_output(texelFetch(display_image, p, 0).rgb);
    return;
  }
  const bool horizontal = max(w.z, w.w) > max(w.x, w.y);
  // Two bilinear reads between the pixel and each neighbour, at the neighbour's weight.
  const vec2 first = horizontal ? vec2(-w.z, 0.0) : vec2(0.0, -w.x);
  const vec2 second = horizontal ? vec2(w.w, 0.0) : vec2(0.0, w.y);
  vec2 share = horizontal ? w.zw : w.xy;
  share /= share.x + share.y;
  const vec3 color = share.x * textureLod(display_image, uv + first * smaa.size.xy, 0.0).rgb +
                     share.y * textureLod(display_image, uv + second * smaa.size.xy, 0.0).rgb;
  out_color = display_output(color);
}
#endif
