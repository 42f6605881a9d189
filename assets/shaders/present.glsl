// Present: the display image (linear, in [0, 1]) to the window, sRGB-encoded.
#include "fullscreen.glsl"

#ifdef FRAGMENT
#include "display_output.glsl"

layout(binding = 0) uniform sampler2D display_image;
layout(location = 0) out vec4 out_color;

void main() {
  // The display image has the window's size: one texel per pixel.
  out_color = output_color(texelFetch(display_image, ivec2(gl_FragCoord.xy), 0).rgb);
}
#endif
