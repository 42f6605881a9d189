// Aerial-perspective volumes: for each column of the camera's frustum, march along the pixel ray and
// store, at the distance of every slice, the luminance scattered towards the camera so far and the
// transmittance back to the camera. Slice k lies at D ((k + 0.5) / slices)^2.
#include "atmosphere_common.glsl"

layout(local_size_x = 8, local_size_y = 8) in;
layout(rgba32f, binding = 0) uniform writeonly image3D scattering_volume;
layout(rgba32f, binding = 1) uniform writeonly image3D transmittance_volume;

void main() {
  const ivec3 size = imageSize(scattering_volume);
  const ivec2 column = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(column, size.xy))) return;

  const vec2 ndc = (vec2(column) + 0.5) / vec2(size.xy) * 2.0 - 1.0;
  const vec3 dir = normalize(mat3(atmosphere.world_from_view) * normalize(vec3(ndc * atmosphere.frustum.xy + atmosphere.frustum_center.xy, -1.0)));
  const vec3 sun = atmosphere.sun_direction.xyz;
  const vec3 origin = atmosphere.camera.xyz;
  const vec2 view_sun_phases = phases(dot(dir, sun));
  const float R = bottom_radius();
  const uint steps = max(uint(atmosphere.aerial.y), 1u);

  vec3 luminance = vec3(0.0), throughput = vec3(1.0);
  float t_previous = 0.0;
  for (int k = 0; k < size.z; ++k) {
    const float w = (float(k) + 0.5) / float(size.z);
    const float t_slice = atmosphere.aerial.x * w * w;
    const float dt = (t_slice - t_previous) / float(steps);
    for (uint i = 0u; i < steps; ++i) {
      const vec3 p = origin + dir * (t_previous + (float(i) + 0.5) * dt);
      const float rp = length(p);
      const Medium m = medium_at(rp - R);
      integrate_step(m, in_scattering(m, rp, dot(p, sun) / rp, view_sun_phases), dt, luminance, throughput);
    }
    imageStore(scattering_volume, ivec3(column, k), vec4(luminance, 1.0));
    imageStore(transmittance_volume, ivec3(column, k), vec4(throughput, 1.0));
    t_previous = t_slice;
  }
}
