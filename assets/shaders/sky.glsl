// The sky pass: where the depth buffer still holds the far plane (the pass's depth test, its
// triangle lying there), the sky from the sky-view table and the sun's disc (limb darkened, keeping
// the disc's total illuminance), clamped to what the half-float view target holds.
#include "atmosphere_common.glsl"

const float kLimbDarkening = 0.6;  // atmosphere.cpp uses the same

// SUN_DISC 0 leaves the disc out: the pass draws the sky without it everywhere, then with it only
// over the few pixels the disc can cover (src/render/atmosphere.cpp). A software rasteriser would run
// the disc's branch for every pixel.
#ifndef SUN_DISC
#define SUN_DISC 1
#endif

#define FULLSCREEN_OWN_VERTEX_MAIN
#include "fullscreen.glsl"

#ifdef VERTEX
layout(location = 0) out vec3 v_ray;  // view space

void main() {
  const vec2 p = fullscreen_corner();
  v_ray = vec3(p * atmosphere.frustum.xy + atmosphere.frustum_center.xy, -1.0);
  gl_Position = vec4(p, 0.0, 1.0);
}
#endif

#ifdef FRAGMENT
layout(location = 0) in vec3 v_ray;
layout(location = 0) out vec4 out_color;

void main() {
  const vec3 dir = normalize(mat3(atmosphere.world_from_view) * v_ray);
  vec3 luminance = sky_luminance(dir);

#if SUN_DISC
  const float cos_sun = dot(dir, atmosphere.sun_direction.xyz);
  if (cos_sun > atmosphere.sun_azimuth.w) {
    const float r = atmosphere.camera.w, mu = dot(dir, atmosphere.zenith.xyz);
    if (!ray_hits_ground(r, mu)) {
      // Limb darkening: 1 - k (1 - cos) of the angle at the sun's surface; sun_disc holds the
      // centre's luminance.
      const float x = min(acos(min(cos_sun, 1.0)) / atmosphere.sun_disc.w, 1.0);
      const float limb = 1.0 - kLimbDarkening * (1.0 - sqrt(1.0 - x * x));
      luminance += atmosphere.sun_disc.rgb * limb * transmittance_to_top(r, mu);
    }
  }
#endif
  out_color = vec4(min(luminance, vec3(atmosphere.viewport.z)), 1.0);
}
#endif
