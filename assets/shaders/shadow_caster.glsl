// Shadow casters: depth only, into one cascade of the sun's shadow map. Alpha-masked materials drop
// the texels below their cut-off.
//
// MASKED 0: a program for casters without a mask, which only draws depth: the software rasteriser
// would otherwise read the texture for every texel, whether the mask is on or not.
#ifndef MASKED
#define MASKED 1
#endif

#ifdef VERTEX
layout(location = 0) in vec3 in_position;
layout(location = 0) uniform mat4 clip_from_local;
#if MASKED
layout(location = 2) in vec2 in_uv;
layout(location = 0) out vec2 v_uv;
#endif

void main() {
#if MASKED
  v_uv = in_uv;
#endif
  gl_Position = clip_from_local * vec4(in_position, 1.0);
}
#endif

#if defined(FRAGMENT) && !MASKED
void main() {}
#endif

#if defined(FRAGMENT) && MASKED
#include "bounded_sampling.glsl"
layout(location = 4) uniform vec4 mask;  // base colour alpha, cut-off, 1 when masked, 1 with a texture
layout(binding = 0) uniform sampler2D base_color_texture;
layout(location = 0) in vec2 v_uv;

void main() {
  if (mask.z != 0.0) {
    const float alpha = mask.x * (mask.w != 0.0 ? texture_bounded(base_color_texture, v_uv).a : 1.0);
    if (alpha < mask.y) discard;
  }
}
#endif
