// The windscreen: thin glass shaded as the standard material, with a film of dust, smudges and bug
// spots that scatters the sunlight passing through it towards the eye. Looking towards the sun, the
// dirt lights up; with the sun behind or hidden by clouds it is barely seen.
//
// The dirt is fixed to the aircraft: it is placed in the model space of the aircraft scene.
#include "standard_surface.glsl"

layout(std140, binding = 10) uniform WindscreenExt {
  mat4 model_from_world;  // render space to the aircraft's model space
  vec4 sun;               // rgb: sunlight reaching the aircraft (0..1, clouds included); w: dirt amount 0..4
  vec4 params;            // x: dirt pattern on, y: sun glare on
} windscreen;

layout(location = 0) out vec4 out_color;

const float SUN_LUX = 130000.0;
const float PI_4 = 12.5663706144;

float hash(vec3 p) {
  p = fract(p * vec3(0.1031, 0.1030, 0.0973));
  p += dot(p, p.yxz + 33.33);
  return fract((p.x + p.y) * p.z);
}

float value_noise(vec3 p) {
  const vec3 i = floor(p), f = fract(p);
  const vec3 u = f * f * (3.0 - 2.0 * f);
  return mix(mix(mix(hash(i), hash(i + vec3(1, 0, 0)), u.x), mix(hash(i + vec3(0, 1, 0)), hash(i + vec3(1, 1, 0)), u.x), u.y),
             mix(mix(hash(i + vec3(0, 0, 1)), hash(i + vec3(1, 0, 1)), u.x), mix(hash(i + vec3(0, 1, 1)), hash(i + vec3(1, 1, 1)), u.x), u.y),
             u.z);
}

// Small round spots scattered over the glass, one chance per cell.
float spots(vec3 p) {
  const vec3 cell = floor(p);
  const float h = hash(cell);
  if (h > 0.18) return 0.0;
  const vec3 centre = cell + 0.5 + 0.3 * (vec3(hash(cell + 7.1), hash(cell + 3.7), hash(cell + 5.3)) - 0.5);
  return 1.0 - smoothstep(0.05, 0.16 + 0.1 * h, length(p - centre));
}

// Optical depth of the dirt at a point of the glass (model space, metres).
float dirt_depth(vec3 m) {
  const float dust = 0.5 + 0.5 * value_noise(m * 380.0);
  const float smudge = smoothstep(0.35, 0.9, value_noise(m * 9.0 + 0.5 * value_noise(m * 31.0)));
  const float streaks = smoothstep(0.55, 1.0, value_noise(vec3(m.x * 60.0, m.y * 4.0, m.z * 60.0)));
  return 0.012 * dust + 0.05 * smudge + 0.03 * streaks + 0.25 * spots(m * 28.0);
}

// Henyey-Greenstein phase function, per steradian.
float phase(float cos_theta, float g) {
  const float g2 = g * g;
  return (1.0 - g2) / (PI_4 * pow(max(1.0 + g2 - 2.0 * g * cos_theta, 1e-4), 1.5));
}

void main() {
  const Surface s = standard_surface();
  vec3 color = shade_surface(s);
  float alpha = s.base.a;

  const vec3 model = (windscreen.model_from_world * view.world_from_view * vec4(v_view_position, 1.0)).xyz;
  const float amount = windscreen.params.x * clamp(windscreen.sun.w, 0.0, 4.0) * 0.5;
  const float tau = amount * dirt_depth(model);
  if (tau > 0.0) {
    const float cover = 1.0 - exp(-tau);
    // Light the dirt gets from all around (a grey, rough layer), and the sunlight it scatters forward
    // when the sun shines through the glass towards the eye.
    const vec3 dull = shade_surface(Surface(vec4(vec3(0.35), 1.0), vec3(0.0), 0.0, 1.0, 1.0, s.n, s.v));
    const vec3 l = view.sun_direction.xyz;
    const float through = sun_shadow(v_view_position, s.n) * sun_light_texture_factor(v_view_position);
    const float behind = step(dot(l, s.n) * dot(s.v, s.n), 0.0);  // the sun on the far side of the glass
    const vec3 glare = windscreen.params.y * behind * through * SUN_LUX * windscreen.sun.rgb *
                       (0.8 * phase(dot(-l, s.v), 0.75) + 0.2 * phase(dot(-l, s.v), 0.2)) * tau;
    color = (color * alpha + dull * cover + glare) / max(alpha + cover, 1e-3);
    alpha = clamp(alpha + cover, 0.0, 1.0);
    color = min(color, vec3(HALF_MAX));
  }
  out_color = vec4(color, alpha);
}
