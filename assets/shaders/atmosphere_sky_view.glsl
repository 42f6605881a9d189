// Sky-view table: the luminance the camera sees in each direction, marched through the atmosphere
// from the camera (or from where the view enters it, seen from space) to the top or the ground.
// Steps grow quadratically so that the dense air near the start is sampled finely. Rays that end on
// the ground add the sunlit ground seen through the air.
#include "atmosphere_common.glsl"

layout(local_size_x = 8, local_size_y = 8) in;
layout(rgba32f, binding = 0) uniform writeonly image2D table;

vec3 march(vec3 origin, vec3 dir, vec3 sun) {
  const float R = bottom_radius(), top = top_radius();
  float r = length(origin);
  float mu = dot(origin, dir) / r;
  if (r > top) {
    // From space: start where the ray enters the atmosphere, if it does.
    const float disc = r * r * mu * mu - diff_squares(r, top);
    if (mu >= 0.0 || disc < 0.0) return vec3(0.0);
    origin += dir * (-r * mu - sqrt(disc));
    r = top;
    mu = dot(origin, dir) / r;
  }
  const bool ground = ray_hits_ground(r, mu);
  const float ray_length = ground ? distance_to_ground(r, mu) : distance_to_top(r, mu);
  const vec2 view_sun_phases = phases(dot(dir, sun));

  const uint n = max(atmosphere.samples.w, 1u);
  vec3 luminance = vec3(0.0), throughput = vec3(1.0);
  float t0 = 0.0;
  for (uint i = 0u; i < n; ++i) {
    const float w = float(i + 1u) / float(n);
    const float t1 = ray_length * w * w;
    const vec3 p = origin + dir * (0.5 * (t0 + t1));
    const float rp = length(p);
    const Medium m = medium_at(rp - R);
    integrate_step(m, in_scattering(m, rp, dot(p, sun) / rp, view_sun_phases), t1 - t0, luminance, throughput);
    t0 = t1;
  }
  if (ground) {
    const vec3 p = origin + dir * ray_length;
    const float mu_ground = dot(normalize(p), sun);
    luminance += throughput * atmosphere.sun_illuminance.rgb * sun_transmittance(R, mu_ground) * max(mu_ground, 0.0) *
                 atmosphere.ground_albedo.rgb / PI;
  }
  return luminance;
}

void main() {
  const ivec2 size = imageSize(table);
  const ivec2 texel = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(texel, size))) return;

  // A frame with the camera on +y and the sun in the x-y plane.
  const float r = atmosphere.camera.w;
  const float mu_s = clamp(dot(atmosphere.sun_direction.xyz, atmosphere.zenith.xyz), -1.0, 1.0);
  const vec3 sun = vec3(sqrt(max(1.0 - mu_s * mu_s, 0.0)), mu_s, 0.0);
  float zenith, azimuth;
  sky_view_angles((vec2(texel) + 0.5) / vec2(size), zenith, azimuth);
  const vec3 dir = vec3(sin(zenith) * cos(azimuth), cos(zenith), sin(zenith) * sin(azimuth));
  imageStore(table, texel, vec4(march(vec3(0.0, r, 0.0), dir, sun), 1.0));
}
