// Present: copies the HDR view target to the window, sRGB-encoded. No exposure and no tone curve:
// linear values are clamped to [0, 1] and encoded with the sRGB transfer function.

#ifdef VERTEX
void main() {
  // One triangle covering the screen: (-1, -1), (3, -1), (-1, 3).
  const vec2 p = vec2(float((gl_VertexID & 1) << 2) - 1.0, float((gl_VertexID & 2) << 1) - 1.0);
  gl_Position = vec4(p, 0.0, 1.0);
}
#endif

#ifdef FRAGMENT
layout(binding = 0) uniform sampler2D view_color;
layout(location = 0) out vec4 out_color;

vec3 srgb_encode(vec3 linear) {
  const vec3 low = linear * 12.92;
  const vec3 high = 1.055 * pow(linear, vec3(1.0 / 2.4)) - 0.055;
  return mix(high, low, lessThanEqual(linear, vec3(0.0031308)));
}

void main() {
  // The view target has the window's size: one texel per pixel.
  const vec3 hdr = texelFetch(view_color, ivec2(gl_FragCoord.xy), 0).rgb;
  const vec3 linear = clamp(hdr, 0.0, 1.0);
  out_color = vec4(srgb_encode(linear), 1.0);
}
#endif
