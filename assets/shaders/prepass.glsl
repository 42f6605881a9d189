// The prepass's fragment stage, after the standard vertex stage: depth (by the fixed function), the
// alpha mask, and the screen motion since the previous frame (src/render/prepass.hpp).
#include "standard_bindings.glsl"
#include "bounded_sampling.glsl"

layout(location = 0) in vec3 v_view_position;
layout(location = 2) in vec2 v_uv;
layout(location = 4) in vec2 v_uv1;
layout(location = 5) in vec4 v_color;

// Per draw: where this frame's view-space positions land in clip space now and in the previous frame.
layout(std140, binding = 2) uniform Motion {
  mat4 clip_from_view;
  mat4 previous_clip_from_view;
} motion;

layout(location = 0) out vec2 out_motion;

void main() {
  if (DRAW_ALPHA_MODE == ALPHA_MASK &&
      draw.base_color.a * v_color.a * texture_bounded(base_color_texture, map_uv(UV_BASE, v_uv, v_uv1)).a < draw.material.w)
    discard;
  const vec4 position = vec4(v_view_position, 1.0);
  const vec4 current = motion.clip_from_view * position;
  const vec4 previous = motion.previous_clip_from_view * position;
  out_motion = previous.w > 0.0 ? 0.5 * (current.xy / current.w - previous.xy / previous.w) : vec2(0.0);
}
