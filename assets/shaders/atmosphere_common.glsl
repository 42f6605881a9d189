// The atmosphere's parameters, medium, phase functions, ray geometry and table look-ups, shared by
// the table shaders and the sky and aerial-perspective passes.
//
// Positions are relative to the planet centre, in render axes and metres. r is a distance to the
// centre, mu the cosine of a ray's zenith angle. Distances are computed in forms that avoid
// subtracting squares of planet-sized numbers in single precision.

const float PI = 3.14159265358979;

layout(std140, binding = 10) uniform AtmosphereParams {
  vec4 rayleigh;         // rgb: scattering at the ground (1/m); w: scale height (m)
  vec4 mie;              // x: scattering, y: absorption at the ground (1/m); z: scale height (m); w: asymmetry g
  vec4 ozone;            // rgb: absorption at the peak (1/m); w: altitude of the peak (m)
  vec4 radii;            // x: bottom, y: top (m from the centre); z: half width of the ozone layer (m)
  vec4 ground_albedo;    // rgb
  vec4 sun_direction;    // xyz: towards the sun, render axes; w: angular diameter of the disc (rad)
  vec4 sun_illuminance;  // rgb: outside the atmosphere (lux); w: disc intensity
  vec4 camera;           // xyz: the camera; w: its distance to the centre
  vec4 frustum;          // x, y: half the frustum's width and height as tangents; z, w: near, far (m)
  vec4 aerial;           // x: greatest distance D (m), slice k at D ((k + 0.5) / slices)^2; y: samples per slice
  uvec4 samples;         // transmittance, multiple-scattering directions, multiple-scattering samples, sky-view samples
  vec4 viewport;         // xy: view target size (pixels); z: the greatest luminance written (cd/m^2)
  vec4 zenith;           // xyz: up at the camera; w: zenith angle of the horizon seen from the camera
  vec4 sun_azimuth;      // xyz: towards the sun along the camera's horizontal plane, unit (zero with the sun
                         // in the zenith or nadir); w: cosine of the disc's angular radius
  vec4 sun_disc;         // rgb: luminance of the disc's centre outside the atmosphere (cd/m^2); w: angular radius
  mat4 world_from_view;  // rotation
  mat4 view_from_world;  // rotation
  vec4 frustum_center;   // xy: tangents of the frustum's centre (zero unless off-axis)
} atmosphere;

layout(binding = 10) uniform sampler2D transmittance_lut;
layout(binding = 11) uniform sampler2D multiscattering_lut;
layout(binding = 12) uniform sampler2D sky_view_lut;

float bottom_radius() { return atmosphere.radii.x; }
float top_radius() { return atmosphere.radii.y; }

// ---- the medium ----

struct Medium {
  vec3 rayleigh_scattering;
  float mie_scattering;
  vec3 scattering;
  vec3 extinction;
};

Medium medium_at(float altitude) {
  Medium m;
  const float h = max(altitude, 0.0);
  // Nothing above the top of the atmosphere.
  const float inside = h <= top_radius() - bottom_radius() ? 1.0 : 0.0;
  const float rayleigh_density = exp(-h / atmosphere.rayleigh.w) * inside;
  const float mie_density = exp(-h / atmosphere.mie.z) * inside;
  const float ozone_density = max(0.0, 1.0 - abs(h - atmosphere.ozone.w) / atmosphere.radii.z) * inside;
  m.rayleigh_scattering = atmosphere.rayleigh.rgb * rayleigh_density;
  m.mie_scattering = atmosphere.mie.x * mie_density;
  m.scattering = m.rayleigh_scattering + vec3(m.mie_scattering);
  m.extinction = m.scattering + vec3(atmosphere.mie.y * mie_density) + atmosphere.ozone.rgb * ozone_density;
  return m;
}

float rayleigh_phase(float cos_theta) { return 3.0 / (16.0 * PI) * (1.0 + cos_theta * cos_theta); }

// Cornette-Shanks.
float mie_phase(float cos_theta) {
  const float g = atmosphere.mie.w, g2 = g * g;
  const float k = 3.0 / (8.0 * PI) * (1.0 - g2) / (2.0 + g2);
  return k * (1.0 + cos_theta * cos_theta) / pow(max(1.0 + g2 - 2.0 * g * cos_theta, 1e-6), 1.5);
}

// ---- ray geometry ----

// (a - b)(a + b) without forming a^2 - b^2.
float diff_squares(float a, float b) { return (a - b) * (a + b); }

// Distance from r along mu to the sphere of radius `sphere` >= r (always hit).
float distance_to_sphere_from_inside(float r, float mu, float sphere) {
  const float k = diff_squares(sphere, r);
  const float s = sqrt(max(r * r * mu * mu + k, 0.0));
  return mu > 0.0 ? k / (r * mu + s) : s - r * mu;
}

float distance_to_top(float r, float mu) { return distance_to_sphere_from_inside(r, mu, top_radius()); }

bool ray_hits_ground(float r, float mu) {
  return mu < 0.0 && r * r * mu * mu - diff_squares(r, bottom_radius()) >= 0.0;
}

// For a ray that hits the ground.
float distance_to_ground(float r, float mu) {
  const float s = sqrt(max(r * r * mu * mu - diff_squares(r, bottom_radius()), 0.0));
  return diff_squares(r, bottom_radius()) / max(-r * mu + s, 1e-3);
}

// ---- transmittance table ----

vec2 transmittance_lut_uv(float r, float mu) {
  const float R = bottom_radius(), top = top_radius();
  r = clamp(r, R, top);
  const float H = sqrt(diff_squares(top, R));
  const float rho = sqrt(max(diff_squares(r, R), 0.0));
  const float d = distance_to_top(r, mu);
  const float d_min = top - r, d_max = rho + H;
  const float x_mu = clamp((d - d_min) / max(d_max - d_min, 1e-3), 0.0, 1.0);
  const float x_r = rho / H;
  const vec2 size = vec2(textureSize(transmittance_lut, 0));
  return 0.5 / size + vec2(x_mu, x_r) * (1.0 - 1.0 / size);
}

// Transmittance to the top of the atmosphere; rays below the horizon get that of the horizon.
vec3 transmittance_to_top(float r, float mu) {
  return texture(transmittance_lut, transmittance_lut_uv(r, mu)).rgb;
}

// Sunlight reaching a point at r with the sun at zenith cosine mu_s; none in the planet's shadow.
vec3 sun_transmittance(float r, float mu_s) {
  r = max(r, bottom_radius());
  return ray_hits_ground(r, mu_s) ? vec3(0.0) : transmittance_to_top(r, mu_s);
}

// ---- multiple-scattering table ----

vec3 multiscattering(float r, float mu_s) {
  const vec2 x = clamp(vec2(mu_s * 0.5 + 0.5, (r - bottom_radius()) / (top_radius() - bottom_radius())), 0.0, 1.0);
  const vec2 size = vec2(textureSize(multiscattering_lut, 0));
  return texture(multiscattering_lut, 0.5 / size + x * (1.0 - 1.0 / size)).rgb;
}

// Light scattered towards the viewer per metre at a point (without the view ray's transmittance);
// `phase` holds the Rayleigh and Mie phase functions of the angle between the view and the sun.
vec3 in_scattering(Medium m, float r, float mu_s, vec2 phase) {
  const vec3 direct = (m.rayleigh_scattering * phase.x + vec3(m.mie_scattering * phase.y)) * sun_transmittance(r, mu_s);
  return atmosphere.sun_illuminance.rgb * (direct + multiscattering(r, mu_s) * m.scattering);
}

vec2 phases(float cos_view_sun) { return vec2(rayleigh_phase(cos_view_sun), mie_phase(cos_view_sun)); }

// One step of length dt through a homogeneous piece of medium with constant `source`.
void integrate_step(Medium m, vec3 source, float dt, inout vec3 luminance, inout vec3 throughput) {
  const vec3 step_transmittance = exp(-m.extinction * dt);
  const vec3 integral = (source - source * step_transmittance) / max(m.extinction, vec3(1e-20));
  luminance += throughput * integral;
  throughput *= step_transmittance;
}

// ---- sky-view table ----

// Sky-view coordinates of a view seen from the camera.
vec2 sky_view_uv(float view_zenith, float azimuth_from_sun) {
  const float zh = atmosphere.zenith.w;
  float v;
  if (view_zenith < zh) v = 0.5 * (1.0 - sqrt(max(1.0 - view_zenith / zh, 0.0)));
  else v = 0.5 * (1.0 + sqrt(clamp((view_zenith - zh) / (PI - zh), 0.0, 1.0)));
  return vec2(azimuth_from_sun / PI, v);
}

// Inverse of sky_view_uv.
void sky_view_angles(vec2 uv, out float view_zenith, out float azimuth_from_sun) {
  const float zh = atmosphere.zenith.w;
  azimuth_from_sun = uv.x * PI;
  if (uv.y < 0.5) {
    const float s = 1.0 - 2.0 * uv.y;
    view_zenith = zh * (1.0 - s * s);
  } else {
    const float s = 2.0 * uv.y - 1.0;
    view_zenith = zh + (PI - zh) * s * s;
  }
}

// The sky's luminance from the camera in a render-space direction (unit).
vec3 sky_luminance(vec3 direction) {
  const float cos_zenith = clamp(dot(direction, atmosphere.zenith.xyz), -1.0, 1.0);
  const vec3 horizontal = direction - atmosphere.zenith.xyz * cos_zenith;
  const float length_horizontal = length(horizontal);
  const float cos_azimuth =
      length_horizontal > 1e-6 ? clamp(dot(horizontal, atmosphere.sun_azimuth.xyz) / length_horizontal, -1.0, 1.0) : 1.0;
  return texture(sky_view_lut, sky_view_uv(acos(cos_zenith), acos(cos_azimuth))).rgb;
}

// View-space ray (not normalised) through a point of the view target given in pixels.
vec3 view_space_ray(vec2 pixel) {
  return vec3((pixel / atmosphere.viewport.xy * 2.0 - 1.0) * atmosphere.frustum.xy + atmosphere.frustum_center.xy, -1.0);
}
