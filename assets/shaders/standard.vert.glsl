// The standard material's vertex stage: positions, normals and tangents go to view space
// (camera-relative); texture coordinates and vertex colours pass through.
#include "standard_bindings.glsl"

layout(location = 0) in vec3 in_position;
layout(location = 1) in vec3 in_normal;
layout(location = 2) in vec2 in_uv;
layout(location = 3) in vec4 in_tangent;
layout(location = 4) in vec2 in_uv1;
layout(location = 5) in vec4 in_color;

layout(location = 0) out vec3 v_view_position;
layout(location = 1) out vec3 v_view_normal;
layout(location = 2) out vec2 v_uv;
layout(location = 3) out vec4 v_view_tangent;
layout(location = 4) out vec2 v_uv1;
layout(location = 5) out vec4 v_color;

void main() {
  const vec4 position = vec4(in_position, 1.0);
  v_view_position = (draw.view_from_local * position).xyz;
  v_view_normal = mat3(draw.normal_from_local) * in_normal;
  v_view_tangent = vec4(mat3(draw.view_from_local) * in_tangent.xyz, in_tangent.w);
  v_uv = in_uv;
  v_uv1 = in_uv1;
  v_color = in_color;
  gl_Position = draw.clip_from_local * position;
}
