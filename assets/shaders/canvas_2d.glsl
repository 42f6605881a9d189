// Flat 2D drawing into an image: shapes in a flat colour, sprites and the quads of line groups.
// Colours are linear; the target is sRGB and encodes them.
layout(location = 0) uniform mat4 clip_from_local;
layout(location = 1) uniform vec4 tint;
layout(location = 2) uniform int textured;

#ifdef VERTEX
layout(location = 0) in vec3 position;
layout(location = 2) in vec2 uv;
layout(location = 5) in vec4 color;  // line vertices, or a mesh's vertex colours (white without)

layout(location = 0) out vec2 v_uv;
layout(location = 1) out vec4 v_color;

void main() {
  gl_Position = clip_from_local * vec4(position.xy, 0.0, 1.0);
  v_uv = uv;
  v_color = color;
}
#endif

#ifdef FRAGMENT
layout(binding = 0) uniform sampler2D image;

layout(location = 0) in vec2 v_uv;
layout(location = 1) in vec4 v_color;
layout(location = 0) out vec4 out_color;

void main() {
  vec4 c = tint * v_color;
  if (textured != 0) c *= texture(image, v_uv);
  out_color = c;
}
#endif
