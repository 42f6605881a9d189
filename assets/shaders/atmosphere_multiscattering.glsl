// Multiple-scattering table: for a point at altitude v and the sun at zenith cosine u, the isotropic
// luminance of scattering orders two and up per unit sun illuminance. One work group per texel, one
// invocation per group of directions: second-order light L2 and the transfer factor f_ms are averaged
// over directions spread evenly on the sphere; all orders sum to L2 / (1 - f_ms).
#include "atmosphere_common.glsl"

layout(local_size_x = 64) in;
layout(rgba32f, binding = 0) uniform writeonly image2D table;

shared vec3 shared_l2[64];
shared vec3 shared_f[64];

void main() {
  const ivec2 size = imageSize(table);
  const ivec2 texel = ivec2(gl_WorkGroupID.xy);
  const vec2 x = vec2(texel) / vec2(max(size - 1, ivec2(1)));
  const float R = bottom_radius(), top = top_radius();
  const float mu_s = x.x * 2.0 - 1.0;
  const float r = clamp(R + x.y * (top - R), R + 1.0, top - 1.0);
  const vec3 origin = vec3(0.0, r, 0.0);
  const vec3 sun = vec3(sqrt(max(1.0 - mu_s * mu_s, 0.0)), mu_s, 0.0);
  const float isotropic = 1.0 / (4.0 * PI);

  const uint directions = max(atmosphere.samples.y, 1u), steps = max(atmosphere.samples.z, 1u);
  vec3 l2 = vec3(0.0), f = vec3(0.0);
  for (uint k = gl_LocalInvocationIndex; k < directions; k += 64u) {
    // Spherical Fibonacci point k of `directions`.
    const float z = 1.0 - (2.0 * float(k) + 1.0) / float(directions);
    const float phi = float(k) * 2.39996323;
    const float s = sqrt(max(1.0 - z * z, 0.0));
    const vec3 dir = vec3(s * cos(phi), z, s * sin(phi));
    const float mu = dir.y;

    const bool ground = ray_hits_ground(r, mu);
    const float ray_length = ground ? distance_to_ground(r, mu) : distance_to_top(r, mu);
    const float dt = ray_length / float(steps);
    vec3 luminance = vec3(0.0), transfer = vec3(0.0), throughput = vec3(1.0);
    for (uint i = 0u; i < steps; ++i) {
      const vec3 p = origin + dir * ((float(i) + 0.5) * dt);
      const float rp = length(p);
      const Medium m = medium_at(rp - R);
      const vec3 step_transmittance = exp(-m.extinction * dt);
      const vec3 sunlit = m.scattering * isotropic * sun_transmittance(rp, dot(p, sun) / rp);
      luminance += throughput * (sunlit - sunlit * step_transmittance) / max(m.extinction, vec3(1e-20));
      transfer += throughput * (m.scattering - m.scattering * step_transmittance) / max(m.extinction, vec3(1e-20));
      throughput *= step_transmittance;
    }
    if (ground) {
      const vec3 p = origin + dir * ray_length;
      const float mu_ground = dot(normalize(p), sun);
      luminance += throughput * sun_transmittance(R, mu_ground) * max(mu_ground, 0.0) * atmosphere.ground_albedo.rgb / PI;
    }
    l2 += luminance;
    f += transfer;
  }
  shared_l2[gl_LocalInvocationIndex] = l2;
  shared_f[gl_LocalInvocationIndex] = f;
  barrier();
  for (uint half_count = 32u; half_count > 0u; half_count >>= 1u) {
    if (gl_LocalInvocationIndex < half_count) {
      shared_l2[gl_LocalInvocationIndex] += shared_l2[gl_LocalInvocationIndex + half_count];
      shared_f[gl_LocalInvocationIndex] += shared_f[gl_LocalInvocationIndex + half_count];
    }
    barrier();
  }
  if (gl_LocalInvocationIndex == 0u) {
    const vec3 second_order = shared_l2[0] / float(directions);
    const vec3 f_ms = min(shared_f[0] / float(directions), vec3(0.999));
    imageStore(table, texel, vec4(second_order / (1.0 - f_ms), 1.0));
  }
}
