// The standard material's vertex stage: positions and normals go to view space (camera-relative).
#include "standard_bindings.glsl"

layout(location = 0) in vec3 in_position;
layout(location = 1) in vec3 in_normal;
layout(location = 2) in vec2 in_uv;

layout(location = 0) out vec3 v_view_position;
layout(location = 1) out vec3 v_view_normal;
layout(location = 2) out vec2 v_uv;

void main() {
  const vec4 position = vec4(in_position, 1.0);
  v_view_position = (draw.view_from_local * position).xyz;
  v_view_normal = mat3(draw.normal_from_local) * in_normal;
  v_uv = in_uv;
  gl_Position = draw.clip_from_local * position;
}
