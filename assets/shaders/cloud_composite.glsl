// The cloud composite, at the view's full resolution: the accumulated clouds, upsampled with regard
// to depth (of the four nearest cloud texels, those whose scene lay at about this pixel's distance
// count; where none does, a cloud behind this pixel's surface is left out), laid over the scene as
// premultiplied colour, and their screen motion blended into the
// view's motion vectors by their opacity. A pixel whose four cloud texels hold nothing is left as
// it is (the blend would leave it so); that spares only the blend, as the software rasteriser runs
// the rest of the shader for its block of pixels anyway: what sees only ground is not drawn at all
// (cloud_render.cpp's composite_bands). On a multisampled view it runs once per sample.
#include "fullscreen.glsl"

#ifdef FRAGMENT
#include "cloud_common.glsl"
#include "cloud_depth.glsl"

layout(binding = 9) uniform sampler2D cloud_accumulated;
layout(binding = 10) uniform sampler2D cloud_dist;  // not filterable: read with texelFetch
layout(location = 0) out vec4 out_color;
layout(location = 1) out vec4 out_motion;

void main() {
  const vec2 size = vec2(view_depth_size());
  const vec2 uv = gl_FragCoord.xy / size;
  const vec2 low_size = vec2(textureSize(cloud_accumulated, 0));
  const vec2 p = uv * low_size - 0.5;
  const ivec2 base = ivec2(floor(p));
  const vec2 f = p - floor(p);
  // Without cloud in any of the four texels nothing is laid over the pixel.
  ivec2 texels[4];
  vec4 colors[4];
  for (int i = 0; i < 4; ++i) {
    texels[i] = clamp(base + ivec2(i & 1, i >> 1), ivec2(0), ivec2(low_size) - 1);
    colors[i] = texelFetch(cloud_accumulated, texels[i], 0);
  }
  if (colors[0] == vec4(0.0) && colors[1] == vec4(0.0) && colors[2] == vec4(0.0) && colors[3] == vec4(0.0)) discard;

  const float scene = cloud_scene_distance(uv, view_depth_at(ivec2(gl_FragCoord.xy), VIEW_DEPTH_SAMPLE));
  vec4 color = vec4(0.0);
  float distance = 0.0, total = 0.0, best = 1e30;
  vec4 best_color = vec4(0.0);
  float best_distance = 0.0;
  for (int i = 0; i < 4; ++i) {
    const ivec2 o = ivec2(i & 1, i >> 1);
    const vec4 c = colors[i];
    const vec2 d = texelFetch(cloud_dist, texels[i], 0).rg;
    const float bilinear = (o.x == 1 ? f.x : 1.0 - f.x) * (o.y == 1 ? f.y : 1.0 - f.y);
    const float mismatch = abs(d.g - scene) / max(min(d.g, scene), 1.0);
    const float w = bilinear * (mismatch < 0.1 ? 1.0 : 1e-3);
    color += c * w;
    distance += d.r * w;
    total += w;
    if (mismatch < best) {
      best = mismatch;
      best_color = c;
      best_distance = d.r;
    }
  }
  if (best < 0.1) {
    color /= total;
    distance /= total;
  } else if (best_distance > 0.0 && best_distance < scene) {
    color = best_color;  // an edge no neighbour matches: the closest in depth, if it is in front
    distance = best_distance;
  } else {
    color = vec4(0.0);  // a thin object in front of the clouds its neighbours saw
    distance = 0.0;
  }
  out_color = vec4(color.rgb, color.a);

  vec2 motion = vec2(0.0);
  if (distance > 0.0) {
    const vec3 previous = cloud_previous_uv(cloud.camera.xyz + cloud_view_ray(uv) * distance);
    if (previous.z > 0.0) motion = uv - previous.xy;
  }
  out_motion = vec4(motion, 0.0, color.a);
}
#endif
