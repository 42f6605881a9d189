// How much of the sun's direct light reaches a point: its cascaded shadow maps and its light texture.
// Positions and normals are in view space. The renderer's byte layout of the block matches (std140).

const uint MAX_CASCADES = 4u;

layout(std140, binding = 2) uniform Sun {
  mat4 shadow_from_view[MAX_CASCADES];  // to the cascade's map: u, v and depth in [0, 1]
  mat4 light_texture_from_view;         // to the light's own x / side and y / side
  vec4 cascade_near;                    // view depth where each cascade starts, m
  vec4 cascade_far;                     // and where it ends
  vec4 cascade_texel;                   // metres per texel of each map
  vec4 cascade_depth_per_metre;         // map depth per metre towards the sun
  vec4 bias;                            // depth bias (m), normal bias (texels)
  uvec4 flags;                          // cascade count (0: no shadows), light texture on
  vec4 light_texture_bound;             // the texture applies where dot(bound, (position, 1)) <= 0
} sun;

// Depth 0 on the side away from the sun, 1 towards it; a texel compares as lit when the receiver
// lies at least as near to the sun as the caster stored there.
layout(binding = 1) uniform sampler2DArrayShadow sun_shadow_maps;
// Read linearly: its red channel is the fraction of light let through.
layout(binding = 2) uniform sampler2D sun_light_texture;

// A program built for one kind of draw (src/render/scene_pass.cpp) leaves out what cannot reach it:
// SUN_SHADOWS 0 where no caster's shadow can fall on the draw (or there are no maps), SUN_LIGHT_TEXTURE
// 0 without a light texture. Otherwise the block's flags decide.
#ifndef SUN_SHADOWS
#define SUN_SHADOWS 1
#endif
#ifndef SUN_LIGHT_TEXTURE
#define SUN_LIGHT_TEXTURE 1
#endif

// 3 × 3 bilinear comparisons around the point's texel.
float sun_cascade_lit(uint cascade, vec3 position, vec3 normal) {
  const vec3 offset = normal * (sun.bias.y * sun.cascade_texel[cascade]);
  const vec3 map = (sun.shadow_from_view[cascade] * vec4(position + offset, 1.0)).xyz;
  const float depth = map.z + sun.bias.x * sun.cascade_depth_per_metre[cascade];
  const vec2 texel = 1.0 / vec2(textureSize(sun_shadow_maps, 0).xy);
  float lit = 0.0;
  for (int y = -1; y <= 1; ++y)
    for (int x = -1; x <= 1; ++x)
      lit += texture(sun_shadow_maps, vec4(map.xy + vec2(x, y) * texel, float(cascade), depth));
  return lit / 9.0;
}

// The fraction of the sun's light not stopped by shadow casters: 1 without shadows and beyond the
// last cascade; neighbouring cascades are blended where they overlap.
//
// The software rasteriser executes every branch, and only leaves a loop once no pixel shaded
// alongside needs it: the cascade is found first, and the maps are read in a loop of one turn, or two
// where some pixel lies where cascades blend.
float sun_shadow(vec3 position, vec3 normal) {
#if SUN_SHADOWS
  const uint count = min(sun.flags.x, MAX_CASCADES);
  const float depth = -position.z;
  uint first = 0u;
  while (first < count && depth > sun.cascade_far[first]) ++first;
  if (first >= count) return 1.0;
  const bool blend = first + 1u < count && depth > sun.cascade_near[first + 1u];
  float lit[2] = float[2](1.0, 1.0);
  for (uint i = 0u; i < (blend ? 2u : 1u); ++i) lit[i] = sun_cascade_lit(min(first + i, MAX_CASCADES - 1u), position, normal);
  if (!blend) return lit[0];
  const float w = (depth - sun.cascade_near[first + 1u]) / max(sun.cascade_far[first] - sun.cascade_near[first + 1u], 1e-6);
  return mix(lit[0], lit[1], clamp(w, 0.0, 1.0));
#else
  return 1.0;
#endif
}

// The light texture's red channel over its square and below its bounding plane, 1 elsewhere and
// without a texture. The image's first row lies along the light's -Y edge, its first column along
// the +X edge.
float sun_light_texture_factor(vec3 position) {
#if !SUN_LIGHT_TEXTURE
  return 1.0;
#endif
  if (sun.flags.y == 0u) return 1.0;
  const vec2 q = (sun.light_texture_from_view * vec4(position, 1.0)).xy;
  // Sampled outside any branch that depends on the point, so that mip selection sees neighbours.
  const float r = texture(sun_light_texture, vec2(0.5 - q.x, 0.5 + q.y)).r;
  const bool inside = all(lessThanEqual(abs(q), vec2(0.5))) && dot(sun.light_texture_bound, vec4(position, 1.0)) <= 0.0;
  return inside ? r : 1.0;
}
