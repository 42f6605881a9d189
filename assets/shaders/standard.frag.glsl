// The standard material's fragment stage: linear HDR colour for the view target.
#include "standard_surface.glsl"

#include "motion_vectors.glsl"

layout(location = 0) out vec4 out_color;
// MOTION 1: a program for the opaque pass of a view with motion vectors, which writes them as well
// (src/render/scene_pass.cpp).
#ifndef MOTION
#define MOTION 0
#endif
#if MOTION
layout(location = 1) out vec2 out_motion;
#endif

void main() {
  const Surface s = standard_surface();
  const uint alpha_mode = DRAW_ALPHA_MODE;
  if (alpha_mode == ALPHA_MASK && s.base.a < draw.material.w) discard;
  out_color = vec4(shade_surface(s), alpha_mode == ALPHA_BLEND ? s.base.a : 1.0);
#if MOTION
  out_motion = screen_motion(v_view_position);
#endif
}
