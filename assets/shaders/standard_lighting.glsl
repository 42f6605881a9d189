// A small physically based lighting model: Lambert diffuse and a GGX specular lobe (Smith
// height-correlated visibility, Schlick Fresnel) for the sun, the sky's diffuse and specular light, and
// a flat ambient term.
//
// Physical units: the sun's illuminance in lux gives a reflected radiance in cd/m² (a white Lambertian
// surface facing it returns lux / π); the ambient radiance is reflected as it is. The result is capped
// at the largest value of a half float.
#include "sun_light.glsl"
#include "sky_environment.glsl"

const float PI = 3.14159265358979;

float ggx_distribution(float n_dot_h, float a) {
  const float a2 = a * a;
  const float f = n_dot_h * n_dot_h * (a2 - 1.0) + 1.0;
  return a2 / (PI * f * f);
}

float smith_ggx_visibility(float n_dot_v, float n_dot_l, float a) {
  const float a2 = a * a;
  const float lv = n_dot_l * sqrt(n_dot_v * n_dot_v * (1.0 - a2) + a2);
  const float ll = n_dot_v * sqrt(n_dot_l * n_dot_l * (1.0 - a2) + a2);
  return 0.5 / max(lv + ll, 1e-6);
}

vec3 schlick_fresnel(vec3 f0, float v_dot_h) {
  // The fifth power by multiplication: the software rasteriser takes pow() through a logarithm and an
  // exponential for every pixel.
  const float m = 1.0 - v_dot_h;
  const float m2 = m * m;
  return f0 + (1.0 - f0) * (m2 * m2 * m);
}

const float HALF_MAX = 65504.0;

// n: surface normal, v: towards the eye (unit length); position: the point. All in view space.
// `occlusion` is the share of the sky's and the ambient light that reaches the point.
vec3 standard_lighting_occluded(vec3 base, float metallic, float perceptual_roughness, float reflectance,
                                vec3 n, vec3 v, vec3 position, float occlusion) {
  metallic = clamp(metallic, 0.0, 1.0);
  const float roughness = clamp(perceptual_roughness, 0.089, 1.0);
  const float a = roughness * roughness;
  const vec3 diffuse_color = base * (1.0 - metallic);
  // reflectance 0.5 is the 4 % of common dielectrics
  const float dielectric_f0 = 0.16 * clamp(reflectance, 0.0, 1.0) * clamp(reflectance, 0.0, 1.0);
  const vec3 f0 = mix(vec3(dielectric_f0), base, metallic);

  const vec3 l = view.sun_direction.xyz;
  const float through = sun_light_texture_factor(position);
  const float n_dot_l = clamp(dot(n, l), 0.0, 1.0);
  const float n_dot_v = max(dot(n, v), 1e-4);
  vec3 direct = vec3(0.0);
  if (n_dot_l > 0.0 && through > 0.0) {
    const vec3 h = normalize(l + v);
    const float n_dot_h = clamp(dot(n, h), 0.0, 1.0);
    const float v_dot_h = clamp(dot(v, h), 0.0, 1.0);
    const vec3 specular = ggx_distribution(n_dot_h, a) * smith_ggx_visibility(n_dot_v, n_dot_l, a) *
                          schlick_fresnel(f0, v_dot_h);
    direct = (diffuse_color / PI + specular) * n_dot_l * view.sun_color.rgb * (through * sun_shadow(position, n));
  }
  const vec3 sky_fresnel = schlick_fresnel(f0, n_dot_v);
  const vec3 sky = diffuse_color * sky_ambient(n) + sky_fresnel * sky_specular(reflect(-v, n), perceptual_roughness);
  return min(direct + (sky + (diffuse_color + f0) * view.ambient_color.rgb) * occlusion, vec3(HALF_MAX));
}

vec3 standard_lighting(vec3 base, float metallic, float perceptual_roughness, float reflectance,
                       vec3 n, vec3 v, vec3 position) {
  return standard_lighting_occluded(base, metallic, perceptual_roughness, reflectance, n, v, position, 1.0);
}
