// The spinning propeller as a disc: each pixel of the disc is as dark as the share of the exposure
// time a blade covers it. As the eye sees it the exposure is 1/20 s, so a fast propeller becomes an
// even haze; a camera's short shutter freezes the blades instead, and its rolling read-out (rows read
// top to bottom over 1/60 s) bends them.
#include "standard_surface.glsl"

layout(std140, binding = 10) uniform PropDiscExt {
  vec4 blade;  // angle of blade 0 (rad), turn during the exposure, turn during the read-out, opacity
  vec4 geom;   // disc radius, hub radius (model units), tip fullness exponent, number of blades
} disc;

layout(location = 0) out vec4 out_color;

const float TAU = 6.28318530718;

// Angle in (-π, π].
float wrapped(float a) { return a - TAU * floor((a + 0.5 * TAU) / TAU); }

// Share of the exposure during which a blade of angular half-width h, ending the exposure at angle
// `end` after sweeping `sweep` radians, covers the angle theta.
float swept_cover(float theta, float end, float sweep, float h) {
  const float d = wrapped(theta - end);
  float covered = 0.0;
  for (int m = 0; m < 2; ++m) {
    const float lo = max(-h - d + TAU * float(m), 0.0), hi = min(h - d + TAU * float(m), sweep);
    covered += max(hi - lo, 0.0);
  }
  return covered / sweep;
}

void main() {
  Surface s = standard_surface();
  const float radius = disc.geom.x, hub = disc.geom.y;
  const vec2 p = vec2(v_uv.x * 2.0 - 1.0, 1.0 - 2.0 * v_uv.y) * radius;
  const float r = length(p);
  if (r > radius || r < hub || disc.blade.w <= 0.0) discard;

  // Blade outline: a chord of 13 % of the radius, rounding off towards the tip.
  const float along = clamp((r - hub) / max(radius - hub, 1e-4), 0.0, 1.0);
  const float chord = 0.13 * radius * sqrt(max(1.0 - pow(along, max(disc.geom.z, 1.0) * 2.0), 0.0));
  const float h = 0.5 * chord / r;
  // At least a pixel's worth of sweep, so that still blades keep smooth edges.
  const float pixel = length(fwidth(p)) / r;
  const float sweep = clamp(max(disc.blade.y, pixel), 1e-4, TAU);
  const float row = 1.0 - gl_FragCoord.y * view.viewport.w;  // 0 at the top of the picture
  const float theta = atan(p.y, p.x);
  const float blades = max(floor(disc.geom.w + 0.5), 1.0);
  float cover = 0.0;
  for (int k = 0; k < 8; ++k) {
    if (float(k) >= blades) break;
    const float end = disc.blade.x + TAU * float(k) / blades + (row - 0.5) * disc.blade.z;
    cover += swept_cover(theta, end, sweep, h);
  }
  const float alpha = clamp(cover, 0.0, 1.0) * disc.blade.w;
  if (alpha <= 0.002) discard;
  out_color = vec4(shade_surface(s), alpha);
}
