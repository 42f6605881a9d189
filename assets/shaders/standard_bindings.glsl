// Uniform blocks and textures of the standard material (std140; the renderer's byte layout matches).

// Per view: the lights, in view space, and where the view sits.
layout(std140, binding = 0) uniform View {
  vec4 sun_direction;    // towards the light, unit length (zero when there is no sun)
  vec4 sun_color;        // illuminance, lux (linear colour × lux)
  vec4 ambient_color;    // rgb: radiance from all around, cd/m²; w: the factor of display-referred
                         // colours, which undoes the camera's exposure so that they show as they are
  mat4 world_from_view;  // view space to render space (the camera's transform)
  vec4 viewport;         // width, height in pixels, and their inverses
} view;

const uint ALPHA_OPAQUE = 0u;
const uint ALPHA_MASK = 1u;
const uint ALPHA_BLEND = 2u;

// Which maps a material has (Draw.flags.w).
const uint MAP_METALLIC_ROUGHNESS = 1u;
const uint MAP_NORMAL = 2u;
const uint MAP_OCCLUSION = 4u;
const uint MAP_EMISSIVE = 8u;

// Per draw: the object's matrices and its material.
layout(std140, binding = 1) uniform Draw {
  mat4 clip_from_local;
  mat4 view_from_local;
  mat4 normal_from_local;  // upper 3x3: inverse transpose of view_from_local
  vec4 base_color;         // linear
  vec4 emissive;           // rgb, linear
  vec4 material;           // metallic, perceptual roughness, reflectance, alpha cutoff
  uvec4 flags;             // alpha mode, unlit (1, or 2 display-referred), double-sided, maps (MAP_ bits)
} draw;

// A program built for one kind of draw (src/render/scene_pass.cpp) has the flags fixed by defines, so
// that it does only the work of that kind; otherwise (material extensions) they are read per draw.
#ifndef DRAW_ALPHA_MODE
#define DRAW_ALPHA_MODE draw.flags.x
#endif
#ifndef DRAW_UNLIT
#define DRAW_UNLIT draw.flags.y
#endif
#ifndef DRAW_DOUBLE_SIDED
#define DRAW_DOUBLE_SIDED draw.flags.z
#endif
#ifndef DRAW_MAPS
#define DRAW_MAPS draw.flags.w
#endif
// Whether the mesh has vertex colours (white without), and whether a map reads the second set of
// texture coordinates: a program built without them neither interpolates nor reads those inputs.
#ifndef DRAW_VERTEX_COLOR
#define DRAW_VERTEX_COLOR 1
#endif
#ifndef DRAW_SECOND_UV
#define DRAW_SECOND_UV 1
#endif

// Per draw: where each texture is read. Two rows per texture (base colour, metallic-roughness,
// normal, occlusion, emissive): (m00, m01, m02, set) and (m10, m11, m12, 0), so that
// uv' = (dot(row0.xyz, (u, v, 1)), dot(row1.xyz, (u, v, 1))) from coordinate set `set`.
const int UV_BASE = 0;
const int UV_METALLIC_ROUGHNESS = 1;
const int UV_NORMAL = 2;
const int UV_OCCLUSION = 3;
const int UV_EMISSIVE = 4;
layout(std140, binding = 4) uniform Maps {
  vec4 uv[10];
  vec4 scales;  // normal scale, occlusion strength
} maps;

layout(binding = 0) uniform sampler2D base_color_texture;  // sRGB, so sampled values are linear
layout(binding = 3) uniform sampler2D metallic_roughness_texture;
layout(binding = 4) uniform sampler2D normal_map_texture;
layout(binding = 5) uniform sampler2D occlusion_texture;
layout(binding = 7) uniform sampler2D emissive_texture;  // sRGB

// The coordinates a texture is read at, from the mesh's two sets.
vec2 map_uv(int which, vec2 uv0, vec2 uv1) {
  const vec4 r0 = maps.uv[2 * which], r1 = maps.uv[2 * which + 1];
#if DRAW_SECOND_UV
  const vec3 uv = vec3(r0.w != 0.0 ? uv1 : uv0, 1.0);
#else
  const vec3 uv = vec3(uv0, 1.0);
#endif
  return vec2(dot(r0.xyz, uv), dot(r1.xyz, uv));
}
