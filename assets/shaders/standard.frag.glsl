// The standard material's fragment stage: linear HDR colour for the view target.
#include "standard_surface.glsl"

layout(location = 0) out vec4 out_color;

void main() {
  const Surface s = standard_surface();
  const uint alpha_mode = DRAW_ALPHA_MODE;
  if (alpha_mode == ALPHA_MASK && s.base.a < draw.material.w) discard;
  out_color = vec4(shade_surface(s), alpha_mode == ALPHA_BLEND ? s.base.a : 1.0);
}
