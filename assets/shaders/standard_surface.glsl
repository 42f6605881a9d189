// The standard material's fragment inputs turned into a surface to light: base colour with its
// texture and the vertex colour, the metallic-roughness, normal, occlusion and emissive maps. Material
// extensions include this file and standard_lighting.glsl to shade as the standard material does.
#include "standard_bindings.glsl"
#include "standard_lighting.glsl"
#include "bounded_sampling.glsl"

layout(location = 0) in vec3 v_view_position;
layout(location = 1) in vec3 v_view_normal;
layout(location = 2) in vec2 v_uv;
layout(location = 3) in vec4 v_view_tangent;
layout(location = 4) in vec2 v_uv1;
layout(location = 5) in vec4 v_color;

struct Surface {
  vec4 base;           // linear colour and alpha
  vec3 emissive;       // cd/m²
  float metallic;
  float roughness;     // perceptual
  float occlusion;     // of the surroundings' light, 0..1
  vec3 n;              // view space, unit, towards the viewer's side of the surface
  vec3 v;              // view space, unit, towards the eye
};

Surface standard_surface() {
  Surface s;
  const uint mapped = DRAW_MAPS;
#if DRAW_VERTEX_COLOR
  s.base = draw.base_color * v_color * texture_bounded(base_color_texture, map_uv(UV_BASE, v_uv, v_uv1));
#else
  s.base = draw.base_color * texture_bounded(base_color_texture, map_uv(UV_BASE, v_uv, v_uv1));
#endif
  s.metallic = draw.material.x;
  s.roughness = draw.material.y;
  if ((mapped & MAP_METALLIC_ROUGHNESS) != 0u) {
    const vec4 mr = texture(metallic_roughness_texture, map_uv(UV_METALLIC_ROUGHNESS, v_uv, v_uv1));
    s.roughness *= mr.g;
    s.metallic *= mr.b;
  }
  s.occlusion = 1.0;
  if ((mapped & MAP_OCCLUSION) != 0u) {
    const float o = texture(occlusion_texture, map_uv(UV_OCCLUSION, v_uv, v_uv1)).r;
    s.occlusion = 1.0 + maps.scales.y * (o - 1.0);
  }
  s.emissive = draw.emissive.rgb;
  if ((mapped & MAP_EMISSIVE) != 0u) s.emissive *= texture(emissive_texture, map_uv(UV_EMISSIVE, v_uv, v_uv1)).rgb;

  s.v = normalize(-v_view_position);
  const float length_n = length(v_view_normal);
  vec3 n = length_n > 0.0 ? v_view_normal / length_n : s.v;
  const bool back = DRAW_DOUBLE_SIDED != 0u && !gl_FrontFacing;  // the back of a double-sided surface
  if ((mapped & MAP_NORMAL) != 0u) {
    vec3 t = v_view_tangent.xyz - n * dot(n, v_view_tangent.xyz);
    const float length_t = length(t);
    if (length_t > 0.0) {
      t /= length_t;
      const vec3 b = cross(n, t) * (v_view_tangent.w < 0.0 ? -1.0 : 1.0);
      vec3 m = texture(normal_map_texture, map_uv(UV_NORMAL, v_uv, v_uv1)).xyz * 2.0 - 1.0;
      m.xy *= maps.scales.x;
      const vec3 mapped_n = t * m.x + b * m.y + n * m.z;
      const float length_m = length(mapped_n);
      if (length_m > 0.0) n = mapped_n / length_m;
    }
  }
  s.n = back ? -n : n;
  return s;
}

// The surface lit by the sun, the sky and the ambient light (or its plain colour when unlit), plus
// its own light.
vec3 shade_surface(Surface s) {
  vec3 color = s.base.rgb;
  if (DRAW_UNLIT == 0u)
    color = standard_lighting_occluded(s.base.rgb, s.metallic, s.roughness, draw.material.z, s.n, s.v, v_view_position,
                                       s.occlusion);
  else if (DRAW_UNLIT == 2u)
    color *= view.ambient_color.w;  // display-referred: shown as it is after the exposure
  return color + s.emissive;
}
