// The prepass's fragment stage, after the standard vertex stage: depth (by the fixed function), the
// alpha mask, and the screen motion since the previous frame (src/render/prepass.hpp).
#include "standard_bindings.glsl"
#include "bounded_sampling.glsl"
#include "motion_vectors.glsl"

layout(location = 0) in vec3 v_view_position;
layout(location = 2) in vec2 v_uv;
layout(location = 4) in vec2 v_uv1;
layout(location = 5) in vec4 v_color;

layout(location = 0) out vec2 out_motion;

void main() {
  if (DRAW_ALPHA_MODE == ALPHA_MASK &&
      draw.base_color.a * v_color.a * texture_bounded(base_color_texture, map_uv(UV_BASE, v_uv, v_uv1)).a < draw.material.w)
    discard;
  out_motion = screen_motion(v_view_position);
}
