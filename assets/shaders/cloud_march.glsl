// The cloud march, at 1/divisor of the view's resolution: each texel marches its view ray through the
// stretch of the layer in front of the scene, with at most `wind.z` steps (fewer on short stretches:
// steps of at least 50 m) spread evenly and shifted by a per-frame random fraction of a step (the
// temporal pass averages the shifts away). Per step: the
// weather map and the height in the layer decide whether there can be cloud at all (one fetch); where
// there can, the shape and detail volumes give the density; where there is some, three samples toward
// the sun its shadowing, and the sun (through the air) plus the sky's light scatter toward the camera.
// The march stops once the cloud is opaque.
//
// The software rasteriser runs a shader for a block of pixels at once and executes both sides of
// every branch; only a loop that no pixel of the block needs any more is left. So the march is a
// nest of loops, the cheapest test innermost: a block pays for the volumes and for the light only as
// often as one of its pixels needs them.
//
// Light at a step: the sun's direct beam through the cloud toward it, with the droplets' phase; the
// sun's light scattered many times inside the cloud, as the diffuse transmittance of a slab,
// 1 / (1 + 0.75 (1 - g) tau) with g = 0.85 and tau the optical depth toward the sun up to the
// layer top, spread evenly (1 / pi); and the sky's light, greyed by the scattering and dimmer the
// deeper below the layer top.
//
// Out: colour = premultiplied cloud luminance (haze of the air in front included) and opacity;
// dist = (distance of the cloud, weighted by what it adds; 0 without cloud), distance of the scene,
// distance of the scene at the texel not marched beside it (checkerboard), 0).
#include "fullscreen.glsl"

#ifdef FRAGMENT
#include "cloud_common.glsl"
#include "cloud_lib.glsl"
#include "cloud_depth.glsl"

layout(location = 0) out vec4 out_color;
layout(location = 1) out vec4 out_dist;

const float kShortestStep = 50.0;  // m
const float kThinnest = 0.003;      // density below which a step adds nothing
// A bound of the shape density below this leaves a step without cloud, whatever the rounding.
const float kSurelyEmpty = kThinnest - 1e-4;

// Interleaved gradient noise: a well-spread value in [0, 1) per pixel and frame.
float step_shift(vec2 pixel) {
  const vec2 p = pixel + 5.588238 * cloud.cloud_pos.w;
  return fract(52.9829189 * fract(dot(p, vec2(0.06711056, 0.00583715))));
}

// A step's camera-relative point, its place in the cloud frame and its weather.
void at_step(vec3 dir, vec3 centre, float t, out vec3 x, out vec3 p, out vec2 w) {
  x = dir * t;
  p = cloud_frame_point(x, centre);
  w = cloud_weather(p.xy);
}

void next_step(vec3 dir, vec3 centre, float dt, inout float i, inout float t, out vec3 x, out vec3 p, out vec2 w) {
  i += 1.0;
  t += dt;
  at_step(dir, centre, t, x, p, w);
}

// Scene distance seen by a texel of the reduced-resolution image (its centre at `texel`).
float scene_distance_at(vec2 texel, vec2 size, float divisor) {
  const ivec2 full = clamp(ivec2(texel * divisor), ivec2(0), ivec2(size) - 1);
  return cloud_scene_distance(texel * divisor / size, view_depth_at(full, 0));
}

void main() {
  const vec2 size = vec2(view_depth_size());
  const float divisor = max(cloud.temporal.z, 1.0);
  // Checkerboard (temporal.w 1 or 2): this texel marches one of the pair of texels 2i, 2i + 1 of its
  // row, alternating by row and frame; the temporal pass fills the other from the history. Its
  // scene distance is passed on (b) for that pass to match history and neighbours with.
  // The march image's texels are spread over the view (cloud_marched_texel).
  const bool checkerboard = cloud.temporal.w > 0.0;
  const ivec2 low = (ivec2(size) + int(divisor) - 1) / int(divisor);
  const ivec2 marched_size = cloud_marched_size(low, checkerboard);
  const ivec2 marched = cloud_marched_texel(ivec2(gl_FragCoord.xy), marched_size);
  out_color = vec4(0.0);
  out_dist = vec4(0.0);
  if (any(greaterThanEqual(marched, marched_size))) return;  // holds nothing
  vec2 texel = vec2(marched) + 0.5;
  vec2 other = texel;
  if (checkerboard) {
    const float parity = float((marched.y + int(cloud.temporal.w) - 1) & 1);
    texel.x = float(marched.x) * 2.0 + 0.5 + parity;
    other.x = float(marched.x) * 2.0 + 1.5 - parity;
  }
  const vec2 uv = texel * divisor / size;
  const float scene = scene_distance_at(texel, size, divisor);
  const float other_scene = checkerboard ? scene_distance_at(other, size, divisor) : scene;
  const vec3 dir = cloud_view_ray(uv + cloud.jitter.xy);
  out_dist = vec4(CLOUD_NO_HIT, scene, other_scene, 0.0);

  const vec3 centre = cloud_shell_centre();
  vec2 span = cloud_layer_span(dir, centre);
  span.y = min(span.y, scene);
  if (span.x >= span.y) return;

  const float steps = clamp(ceil((span.y - span.x) / kShortestStep), 1.0, max(cloud.wind.z, 1.0));
  const float dt = (span.y - span.x) / steps;
  const float cos_sun = dot(dir, cloud.sun.xyz);
  const float phase = cloud_phase(cos_sun);
  // Light from the sky: the sky above (for the tops) and near the horizon (for the sides), half greyed.
  const vec3 up = -normalize(centre);
  const vec3 sky_above = air_sky(up), sky_side = air_sky(normalize(cloud.sun.xyz - up * dot(cloud.sun.xyz, up) + up * 0.2));
  const vec3 grey = vec3(0.2126, 0.7152, 0.0722);
  const vec3 ambient_top = mix(vec3(dot(sky_above, grey)), sky_above, 0.5);
  const vec3 ambient_side = mix(vec3(dot(sky_side, grey)), sky_side, 0.5);
  const float sun_up = max(dot(cloud.sun.xyz, up), 0.1);

  vec3 luminance = vec3(0.0);
  float transmittance = 1.0, weighted_t = 0.0, weight = 0.0;
  float t = span.x + dt * step_shift(texel);
  float i = 0.0;
  while (i < steps && transmittance > 0.02) {
    // Steps without cloud change nothing: look ahead for the next step with cloud, testing first what
    // costs least: the bound from the weather map, then the shape, then the detail that erodes it
    // (the eroded density never exceeds the shape's).
    vec3 x, p;
    vec2 w;
    at_step(dir, centre, t, x, p, w);
    float density = 0.0;
    for (;;) {
      float shape = 0.0;
      for (;;) {
        while (cloud_shape_bound(p, w) < kSurelyEmpty && i + 1.0 < steps) {
          next_step(dir, centre, dt, i, t, x, p, w);
        }
        shape = cloud_shape_density(p, w);
        if (shape * w.x > kThinnest || i + 1.0 >= steps) break;
        next_step(dir, centre, dt, i, t, x, p, w);
      }
      density = cloud_eroded(shape, p) * w.x;
      if (density > kThinnest || i + 1.0 >= steps) break;
      next_step(dir, centre, dt, i, t, x, p, w);
    }
    if (density <= kThinnest) break;

    const float h = clamp((p.z - cloud.layer.x) / (cloud.layer.y - cloud.layer.x), 0.0, 1.0);
    const float light_depth = cloud_light_depth(p, x, centre);
    // The light march reaches `wind.w` metres; beyond, up to the top, the cloud is taken as alike.
    const float to_top = (cloud.layer.y - p.z) / sun_up;
    const float tau = light_depth * max(1.0, to_top / cloud.wind.w);
    const float diffuse = (1.0 - exp(-light_depth)) / ((1.0 + 0.1125 * tau) * CLOUD_PI);
    const float sun_through = exp(-light_depth) * phase + diffuse;
    const vec3 sky = mix(ambient_side, ambient_top, h) * (0.25 + 0.75 * h);
    const vec3 source = air_sunlight(x) * sun_through + sky;

    const float sigma = density * CLOUD_EXTINCTION;
    const float step_transmittance = exp(-sigma * dt);
    const vec3 added = transmittance * source * (1.0 - step_transmittance);
    luminance += added;
    const float contribution = transmittance * (1.0 - step_transmittance);
    weighted_t += t * contribution;
    weight += contribution;
    transmittance *= step_transmittance;
    i += 1.0;
    t += dt;
  }
  const float opacity = 1.0 - transmittance;
  if (weight <= 0.0) return;
  const float distance = weighted_t / weight;

  // The air between the camera and the cloud: a haze toward the sky's own colour.
  const float haze = 1.0 - exp(-distance / 60000.0);
  const vec3 sky_here = air_sky(dir);
  luminance = mix(luminance, sky_here * opacity, haze);
  out_color = vec4(min(luminance, vec3(64000.0)), opacity);
  out_dist = vec4(distance, scene, other_scene, 0.0);
}
#endif
