// Transmittance table: transmittance from (r, mu) to the top of the atmosphere, midpoint rule.
#include "atmosphere_common.glsl"

layout(local_size_x = 8, local_size_y = 8) in;
layout(rgba32f, binding = 0) uniform writeonly image2D table;

void main() {
  const ivec2 size = imageSize(table);
  const ivec2 texel = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(texel, size))) return;

  // Texel i stands for x = i / (size - 1), so the edges of the table are exact.
  const vec2 x = vec2(texel) / vec2(max(size - 1, ivec2(1)));
  const float R = bottom_radius(), top = top_radius();
  const float H = sqrt(diff_squares(top, R));
  const float rho = H * x.y;
  const float r = sqrt(rho * rho + R * R);
  const float d_min = top - r, d_max = rho + H;
  const float d = d_min + x.x * (d_max - d_min);
  const float mu = d <= 0.0 ? 1.0 : clamp((H * H - rho * rho - d * d) / (2.0 * r * d), -1.0, 1.0);

  const uint n = max(atmosphere.samples.x, 1u);
  const float dt = d / float(n);
  vec3 optical_depth = vec3(0.0);
  for (uint i = 0u; i < n; ++i) {
    const float t = (float(i) + 0.5) * dt;
    const float rt = sqrt(max(t * t + 2.0 * r * mu * t + r * r, 0.0));
    optical_depth += medium_at(rt - R).extinction * dt;
  }
  imageStore(table, texel, vec4(exp(-optical_depth), 1.0));
}
