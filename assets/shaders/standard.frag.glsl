// The standard material's fragment stage: linear HDR colour for the view target.
#include "standard_bindings.glsl"
#include "standard_lighting.glsl"
#include "bounded_sampling.glsl"

layout(location = 0) in vec3 v_view_position;
layout(location = 1) in vec3 v_view_normal;
layout(location = 2) in vec2 v_uv;

layout(location = 0) out vec4 out_color;

void main() {
  const vec4 base = draw.base_color * texture_bounded(base_color_texture, v_uv);
  const uint alpha_mode = draw.flags.x;
  if (alpha_mode == ALPHA_MASK && base.a < draw.material.w) discard;

  vec3 color = base.rgb;
  if (draw.flags.y == 0u) {
    const vec3 v = normalize(-v_view_position);
    const float length_n = length(v_view_normal);
    vec3 n = length_n > 0.0 ? v_view_normal / length_n : v;
    if (draw.flags.z != 0u && !gl_FrontFacing) n = -n;  // the back of a double-sided surface
    color = standard_lighting(base.rgb, draw.material.x, draw.material.y, draw.material.z, n, v, v_view_position);
  }
  color += draw.emissive.rgb;
  out_color = vec4(color, alpha_mode == ALPHA_BLEND ? base.a : 1.0);
}
