// The sky environment light, from the sky-view table.
//   SH_PROJECTION: one work group of 64 projects the sky's luminance over the whole sphere (an even
//     grid in cos(zenith) and azimuth) onto the spherical harmonics of sky_environment.glsl in render
//     axes and applies the cosine convolution (pi, 2 pi / 3, pi / 4 per band), divided by pi.
//   otherwise: one level of the specular cube, one invocation per texel, face in z.
#include "atmosphere_common.glsl"

#ifdef SH_PROJECTION
layout(local_size_x = 64) in;
layout(std430, binding = 0) buffer Environment { vec4 sh[9]; } environment;

const uint kAzimuths = 64u, kZeniths = 32u;
shared vec3 partial[9][64];

void main() {
  const uint id = gl_LocalInvocationIndex;
  vec3 sum[9];
  for (int i = 0; i < 9; ++i) sum[i] = vec3(0.0);
  for (uint s = id; s < kAzimuths * kZeniths; s += 64u) {
    const float cos_zenith = 1.0 - 2.0 * (float(s / kAzimuths) + 0.5) / float(kZeniths);
    const float azimuth = 2.0 * PI * (float(s % kAzimuths) + 0.5) / float(kAzimuths);
    const float sin_zenith = sqrt(max(1.0 - cos_zenith * cos_zenith, 0.0));
    const vec3 world = vec3(sin_zenith * cos(azimuth), cos_zenith, sin_zenith * sin(azimuth));
    const vec3 L = sky_luminance(world);
    const vec3 n = world;
    sum[0] += L * 0.282095;
    sum[1] += L * (0.488603 * n.y);
    sum[2] += L * (0.488603 * n.z);
    sum[3] += L * (0.488603 * n.x);
    sum[4] += L * (1.092548 * n.x * n.y);
    sum[5] += L * (1.092548 * n.y * n.z);
    sum[6] += L * (0.315392 * (3.0 * n.z * n.z - 1.0));
    sum[7] += L * (1.092548 * n.x * n.z);
    sum[8] += L * (0.546274 * (n.x * n.x - n.y * n.y));
  }
  for (int i = 0; i < 9; ++i) partial[i][id] = sum[i];
  barrier();
  for (uint half_count = 32u; half_count > 0u; half_count >>= 1u) {
    if (id < half_count)
      for (int i = 0; i < 9; ++i) partial[i][id] += partial[i][id + half_count];
    barrier();
  }
  if (id == 0u) {
    // Each sample stands for 4 pi / N steradians; band l is convolved with the cosine lobe (A_l),
    // and the result divided by pi.
    const float weight = 4.0 * PI / float(kAzimuths * kZeniths) / PI;
    const float band[9] = float[9](PI, 2.0 * PI / 3.0, 2.0 * PI / 3.0, 2.0 * PI / 3.0, PI / 4.0, PI / 4.0, PI / 4.0,
                                   PI / 4.0, PI / 4.0);
    for (int i = 0; i < 9; ++i) environment.sh[i] = vec4(partial[i][0] * band[i] * weight, 0.0);
  }
}
#else
layout(local_size_x = 8, local_size_y = 8) in;
layout(rgba16f, binding = 0) uniform writeonly imageCube cube;  // one mip level

uniform int level;  // of the level bound to `cube`

// The direction of a point (s, t in 0..1) of a cube face, per the cube-map face conventions.
vec3 cube_direction(int face, vec2 st) {
  const vec2 c = st * 2.0 - 1.0;
  if (face == 0) return vec3(1.0, -c.y, -c.x);
  if (face == 1) return vec3(-1.0, -c.y, c.x);
  if (face == 2) return vec3(c.x, 1.0, c.y);
  if (face == 3) return vec3(c.x, -1.0, -c.y);
  if (face == 4) return vec3(c.x, -c.y, 1.0);
  return vec3(-c.x, -c.y, -1.0);
}

// Each texel of each level averages the sky over its own footprint (up to 4 x 4 samples), which is
// what a box-filtered mip chain holds.
void main() {
  const int size = imageSize(cube).x;
  const ivec3 texel = ivec3(gl_GlobalInvocationID);
  if (texel.x >= size || texel.y >= size) return;
  const int n = min(1 << level, 4);
  vec3 sum = vec3(0.0);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const vec2 st = (vec2(texel.xy) + (vec2(i, j) + 0.5) / float(n)) / float(size);
      sum += sky_luminance(normalize(cube_direction(texel.z, st)));
    }
  imageStore(cube, texel, vec4(min(sum / float(n * n), vec3(atmosphere.viewport.z)), 1.0));
}
#endif
