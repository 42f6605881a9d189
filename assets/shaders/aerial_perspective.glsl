// The aerial-perspective pass: every pixel with geometry becomes colour * transmittance + in-scattered
// light, both read from the aerial-perspective volumes at the pixel's distance from the camera.
// Dual-source blending does the multiply-add: destination * source1 + source0.
// On a multisampled view (MULTISAMPLE) it runs once per sample, with that sample's depth, so that the
// edges of distant geometry keep their own haze.
#include "atmosphere_common.glsl"
#include "fullscreen.glsl"

#ifdef FRAGMENT
#ifdef MULTISAMPLE
layout(binding = 13) uniform sampler2DMS view_depth;
#define DEPTH_SAMPLE gl_SampleID
#else
layout(binding = 13) uniform sampler2D view_depth;
#define DEPTH_SAMPLE 0
#endif
layout(binding = 14) uniform sampler3D aerial_scattering;
layout(binding = 15) uniform sampler3D aerial_transmittance;
layout(location = 0, index = 0) out vec4 out_add;
layout(location = 0, index = 1) out vec4 out_multiply;

void main() {
  const float depth = texelFetch(view_depth, ivec2(gl_FragCoord.xy), DEPTH_SAMPLE).r;
  // The sky (single-sampled views leave it out by the depth test already).
  if (depth == 0.0) discard;
  // Reversed Z: depth = near (far + z) / (-z (far - near)).
  const float near = atmosphere.frustum.z, far = atmosphere.frustum.w;
  const float view_z = near * far / (depth * (far - near) + near);
  const float distance = view_z * length(view_space_ray(gl_FragCoord.xy));

  const float slices = float(textureSize(aerial_scattering, 0).z);
  const float w = sqrt(distance / atmosphere.aerial.x);
  const float first = 0.5 / slices;
  // Before the first slice, fade from nothing at the camera.
  const float fade = clamp(w / first, 0.0, 1.0);
  const vec3 uvw = vec3(gl_FragCoord.xy / atmosphere.viewport.xy, max(w, first));
  const vec3 scattering = texture(aerial_scattering, uvw).rgb * fade;
  const vec3 transmittance = mix(vec3(1.0), texture(aerial_transmittance, uvw).rgb, fade);
  out_add = vec4(scattering, 0.0);
  out_multiply = vec4(transmittance, 1.0);
}
#endif
