// The cloud layer on the GPU: the density model (the CPU's, cloud_density.hpp, plus erosion by the
// detail volume), the layer's geometry on a sphere and the lighting from the sun and the sky through
// the atmosphere's tables. Needs cloud_common.glsl.

layout(binding = 2) uniform sampler2D cloud_weather_map;  // repeat, linear: coverage, type
layout(binding = 3) uniform sampler3D cloud_shape;        // repeat, linear
layout(binding = 4) uniform sampler3D cloud_detail;       // repeat, linear
layout(binding = 5) uniform sampler2D air_transmittance;  // the atmosphere's transmittance table
layout(binding = 6) uniform sampler2D air_sky_view;       // the atmosphere's sky-view table

// Every texture is read with textureLod at level 0: the passes' samplers filter linearly without
// mipmaps, so the texels are the same, and the software rasteriser is spared the derivatives and the
// level of detail it would work out per pixel for texture().

const float DETAIL_EROSION = 0.3;

// ---- geometry ----

// Camera-relative centre of the cloud shells: below the camera along its vertical, placed so that
// the camera's shell altitude is its height above the ellipsoid.
vec3 cloud_shell_centre() {
  const float radius = cloud.planet.z;
  const vec3 up = normalize(cloud.camera.xyz + vec3(0.0, radius, 0.0));
  return -up * (radius + cloud.cloud_pos.z);
}

// The point's altitude and cloud-frame east and north; x is camera-relative.
vec3 cloud_frame_point(vec3 x, vec3 centre) {
  return vec3(cloud.cloud_pos.x + x.x, cloud.cloud_pos.y - x.z, length(x - centre) - cloud.planet.z);
}

// Where a ray from the camera meets the sphere of radius `r` around `centre`: the two roots, or
// (-1, -1) when it misses.
vec2 cloud_sphere_hits(vec3 dir, vec3 centre, float r) {
  const vec3 o = -centre;
  const float b = dot(dir, o);
  const float r0 = length(o);
  const float disc = b * b - (r0 - r) * (r0 + r);
  if (disc < 0.0) return vec2(-1.0);
  const float s = sqrt(disc);
  return vec2(-b - s, -b + s);
}

// The stretch [t0, t1] of the ray inside the layer that is seen first; t0 >= t1 when none.
vec2 cloud_layer_span(vec3 dir, vec3 centre) {
  const float radius = cloud.planet.z, alt = cloud.cloud_pos.z;
  const vec2 base = cloud_sphere_hits(dir, centre, radius + cloud.layer.x);
  const vec2 top = cloud_sphere_hits(dir, centre, radius + cloud.layer.y);
  const vec2 ground = cloud_sphere_hits(dir, centre, radius);
  float t0, t1;
  if (alt < cloud.layer.x) {
    if (ground.x > 0.0) return vec2(0.0);  // the ground comes first
    t0 = base.y;
    t1 = top.y;
  } else if (alt <= cloud.layer.y) {
    t0 = 0.0;
    t1 = base.x > 0.0 ? base.x : top.y;
  } else {
    if (top.x <= 0.0) return vec2(0.0);
    t0 = top.x;
    t1 = base.x > 0.0 ? base.x : top.y;
  }
  return vec2(t0, min(t1, t0 + cloud.planet.w));
}

// ---- density ----

// Coverage mask and type at a cloud-frame point (east, north).
vec2 cloud_weather(vec2 en) {
  const vec2 uv = vec2((en.x + cloud.weather.x) / cloud.scales.x, (en.y + cloud.weather.y) / -cloud.scales.x);
  const vec2 w = textureLod(cloud_weather_map, uv, 0.0).rg;
  const float c = cloud.layer.z;
  return vec2(smoothstep(1.0 - c - 0.2, 1.0 - c + 0.2, w.r), clamp(w.g + cloud.weather.z, 0.0, 1.0));
}

// The share of the shape kept at height fraction h of the layer, for a cloud type and a growth g
// (more where the shape is denser); never less for a larger g.
float cloud_profile(float h, float g, float type) {
  const float ramp = smoothstep(0.0, cloud.layer.w, h);
  const float low = smoothstep(0.0, 0.05, h) * (1.0 - smoothstep(0.1, 0.2, h));
  const float middle = ramp * (1.0 - smoothstep(0.55 * (0.15 + g), 0.15 + g, h));
  const float tall = ramp * (1.0 - smoothstep(0.7 * (0.55 + g), 0.55 + g, h));
  return type < 0.5 ? mix(low, middle, 2.0 * type) : mix(middle, tall, 2.0 * (type - 0.5));
}

// The shape's density at a cloud-frame point p = (east, north, altitude) with its weather, in [0, 1]
// before the weather's mask scales it and before the detail volume erodes its edges.
float cloud_shape_density(vec3 p, vec2 weather) {
  const float h = (p.z - cloud.layer.x) / (cloud.layer.y - cloud.layer.x);
  const float mask = weather.x;
  if (h < 0.0 || h > 1.0 || mask <= 0.0) return 0.0;
  const float shear = (p.z - cloud.layer.x) * cloud.scales.w;
  const vec3 q = vec3(p.x - cloud.wind.x * shear, p.z, -(p.y - cloud.wind.y * shear)) / cloud.scales.y;
  const float sh = textureLod(cloud_shape, q, 0.0).r;
  const float profile = cloud_profile(h, mask * sh * 0.45, weather.y);
  return clamp((sh * profile - (1.0 - mask)) / mask, 0.0, 1.0);
}

// An upper bound of cloud_shape_density × mask at p without a look at the shape volume: the largest
// shape value (1) kept by its profile, less what the weather takes away (a shape density and its
// profile only grow together).
float cloud_shape_bound(vec3 p, vec2 weather) {
  const float h = (p.z - cloud.layer.x) / (cloud.layer.y - cloud.layer.x);
  const float mask = weather.x;
  if (h < 0.0 || h > 1.0 || mask <= 0.0) return 0.0;
  return cloud_profile(h, mask * 0.45, weather.y) - (1.0 - mask);
}

// A shape density eroded at its edges by the detail volume; the cores stay as they are. Never more
// than the shape density itself.
float cloud_eroded(float d, vec3 p) {
  if (d > 0.0 && d < 0.7) {
    const float e = textureLod(cloud_detail, vec3(p.x, p.z, -p.y) / cloud.scales.z, 0.0).r * DETAIL_EROSION;
    d = clamp((d - e) / (1.0 - e), 0.0, 1.0);
  }
  return d;
}

// The density at a cloud-frame point with its weather; `detail` erodes the edges.
float cloud_density(vec3 p, vec2 weather, bool detail) {
  const float d = cloud_shape_density(p, weather);
  return (detail ? cloud_eroded(d, p) : d) * weather.x;
}

// ---- the atmosphere's tables (the sky passes' own parametrisation) ----

vec2 air_transmittance_uv(float r, float mu) {
  const float R = cloud.planet.x, top = cloud.planet.y;
  r = clamp(r, R, top);
  const float H = sqrt((top - R) * (top + R));
  const float rho = sqrt(max((r - R) * (r + R), 0.0));
  const float k = (top - r) * (top + r);
  const float s = sqrt(max(r * r * mu * mu + k, 0.0));
  const float d = mu > 0.0 ? k / (r * mu + s) : s - r * mu;
  const float d_min = top - r, d_max = rho + H;
  const vec2 x = vec2(clamp((d - d_min) / max(d_max - d_min, 1e-3), 0.0, 1.0), rho / H);
  const vec2 size = cloud.shading.xy;
  return 0.5 / size + x * (1.0 - 1.0 / size);
}

// Sunlight reaching a camera-relative point through the air (lux, rgb).
vec3 air_sunlight(vec3 x) {
  const vec3 from_centre = cloud.camera.xyz + x + vec3(0.0, cloud.planet.x, 0.0);
  const float r = length(from_centre);
  const float mu = dot(from_centre / r, cloud.sun.xyz);
  return cloud.sun.w * textureLod(air_transmittance, air_transmittance_uv(r, mu), 0.0).rgb;
}

// The sky's luminance seen from the camera in a direction (the sky-view table).
vec3 air_sky(vec3 dir) {
  const vec3 from_centre = cloud.camera.xyz + vec3(0.0, cloud.planet.x, 0.0);
  const float r = max(length(from_centre), cloud.planet.x + 1.0);
  const vec3 up = normalize(from_centre);
  const float zh = CLOUD_PI - asin(clamp(cloud.planet.x / r, 0.0, 1.0));
  const float cos_zenith = clamp(dot(dir, up), -1.0, 1.0);
  const vec3 sun_h = cloud.sun.xyz - up * dot(cloud.sun.xyz, up);
  const vec3 dir_h = dir - up * cos_zenith;
  const float lengths = length(sun_h) * length(dir_h);
  const float azimuth = lengths > 1e-6 ? acos(clamp(dot(sun_h, dir_h) / lengths, -1.0, 1.0)) : 0.0;
  const float z = acos(cos_zenith);
  const float v = z < zh ? 0.5 * (1.0 - sqrt(max(1.0 - z / zh, 0.0))) : 0.5 * (1.0 + sqrt(clamp((z - zh) / (CLOUD_PI - zh), 0.0, 1.0)));
  return textureLod(air_sky_view, vec2(azimuth / CLOUD_PI, v), 0.0).rgb;
}

// ---- light ----

float henyey_greenstein(float cos_theta, float g) {
  const float g2 = g * g;
  return (1.0 - g2) / (4.0 * CLOUD_PI * pow(max(1.0 + g2 - 2.0 * g * cos_theta, 1e-4), 1.5));
}

// Phase of cloud droplets: a strong forward lobe and a weak backward one.
float cloud_phase(float cos_theta) {
  return mix(henyey_greenstein(cos_theta, -0.25), henyey_greenstein(cos_theta, 0.75), 0.7);
}

// Optical depth toward the sun from a point (cloud frame and camera-relative), over a few samples
// spread with growing gaps along `cloud.wind.w` metres.
float cloud_light_depth(vec3 p, vec3 x, vec3 centre) {
  const int kSamples = 3;
  const vec3 sun_en = vec3(cloud.sun.x, -cloud.sun.z, 0.0);
  float depth = 0.0, travelled = 0.0;
  for (int i = 0; i < kSamples; ++i) {
    const float step = cloud.wind.w * float(2 * i + 1) / float(kSamples * kSamples);
    const float t = travelled + 0.5 * step;
    travelled += step;
    const vec3 xs = x + cloud.sun.xyz * t;
    const vec3 ps = vec3(p.xy + sun_en.xy * t, length(xs - centre) - cloud.planet.z);
    depth += cloud_density(ps, cloud_weather(ps.xy), false) * step;
  }
  return depth * CLOUD_EXTINCTION;
}
