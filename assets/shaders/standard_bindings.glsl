// Uniform blocks and textures of the standard material (std140; the renderer's byte layout matches).

// Per view: the lights, in view space.
layout(std140, binding = 0) uniform View {
  vec4 sun_direction;  // towards the light, unit length (zero when there is no sun)
  vec4 sun_color;      // illuminance, lux (linear colour × lux)
  vec4 ambient_color;  // radiance from all around, cd/m²
} view;

const uint ALPHA_OPAQUE = 0u;
const uint ALPHA_MASK = 1u;
const uint ALPHA_BLEND = 2u;

// Per draw: the object's matrices and its material.
layout(std140, binding = 1) uniform Draw {
  mat4 clip_from_local;
  mat4 view_from_local;
  mat4 normal_from_local;  // upper 3x3: inverse transpose of view_from_local
  vec4 base_color;         // linear
  vec4 emissive;           // rgb, linear
  vec4 material;           // metallic, perceptual roughness, reflectance, alpha cutoff
  uvec4 flags;             // alpha mode, unlit, double-sided, unused
} draw;

layout(binding = 0) uniform sampler2D base_color_texture;  // sRGB, so sampled values are linear
