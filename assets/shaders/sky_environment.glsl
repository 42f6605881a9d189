// The sky's light for lit materials: include this file and call sky_ambient and sky_specular.
//
// Uniform block `SkyEnvironment` at binding 6 (std140), cube map on texture unit 6. Both are filled
// by the renderer's atmosphere (the light whenever the sky changes, the view's rotation every frame);
// with no sky environment light on the camera everything here returns zero.

layout(std140, binding = 6) uniform SkyEnvironment {
  // Spherical harmonics (bands 0 to 2, in the order Y00, Y1-1, Y10, Y11, Y2-2, Y2-1, Y20, Y21, Y22)
  // of the sky's irradiance divided by pi, in render axes, rgb: sum sh[i] Y_i(n) is the luminance a
  // white Lambertian surface with normal n reflects (cd/m^2), before `params.x`.
  vec4 sh[9];
  vec4 params;           // x: intensity; y: 1 when the sky environment is on; z: last mip level of the cube
  mat4 world_from_view;  // rotation: view-space vectors to render space
} sky_environment;

layout(binding = 6) uniform samplerCube sky_environment_cube;  // render-space directions, cd/m^2

// SKY_LIGHT 0: a program built for a view without the sky environment light (src/render/scene_pass.cpp).
#ifndef SKY_LIGHT
#define SKY_LIGHT 1
#endif

// What a white Lambertian surface with the view-space unit normal reflects of the sky's light.
vec3 sky_ambient(vec3 view_normal) {
#if !SKY_LIGHT
  return vec3(0.0);
#endif
  const vec3 n = mat3(sky_environment.world_from_view) * view_normal;
  vec3 e = sky_environment.sh[0].rgb * 0.282095;
  e += (sky_environment.sh[1].rgb * n.y + sky_environment.sh[2].rgb * n.z + sky_environment.sh[3].rgb * n.x) * 0.488603;
  e += (sky_environment.sh[4].rgb * (n.x * n.y) + sky_environment.sh[5].rgb * (n.y * n.z) +
        sky_environment.sh[7].rgb * (n.x * n.z)) * 1.092548;
  e += sky_environment.sh[6].rgb * (0.315392 * (3.0 * n.z * n.z - 1.0));
  e += sky_environment.sh[8].rgb * (0.546274 * (n.x * n.x - n.y * n.y));
  return max(e, vec3(0.0)) * sky_environment.params.x;
}

// The sky's luminance around the view-space reflection direction r, blurred more for rougher
// surfaces (perceptual roughness 0..1).
vec3 sky_specular(vec3 r, float perceptual_roughness) {
#if !SKY_LIGHT
  return vec3(0.0);
#endif
  if (sky_environment.params.y == 0.0) return vec3(0.0);
  const vec3 world = mat3(sky_environment.world_from_view) * r;
  const float lod = clamp(perceptual_roughness, 0.0, 1.0) * sky_environment.params.z;
  return textureLod(sky_environment_cube, world, lod).rgb * sky_environment.params.x;
}
