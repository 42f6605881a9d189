// The cloud march, at 1/divisor of the view's resolution: each texel marches its view ray through the
// stretch of the layer in front of the scene, with at most `wind.z` steps (fewer on short stretches:
// steps of at least 50 m) spread evenly and shifted by a per-frame random fraction of a step (the
// temporal pass averages the shifts away). Per step: the
// weather map decides whether there is cloud at all (one fetch); where there is, the shape and detail
// volumes give the density, four samples toward the sun its shadowing, and the sun (through the air)
// plus the sky's light scatter toward the camera. The march stops once the cloud is opaque.
//
// Light at a step: the sun's direct beam through the cloud toward it, with the droplets' phase; the
// sun's light scattered many times inside the cloud, as the diffuse transmittance of a slab,
// 1 / (1 + 0.75 (1 - g) tau) with g = 0.85 and tau the optical depth toward the sun up to the
// layer top, spread evenly (1 / pi); and the sky's light, greyed by the scattering and dimmer the
// deeper below the layer top.
//
// Out: colour = premultiplied cloud luminance (haze of the air in front included) and opacity;
// dist = (distance of the cloud, weighted by what it adds; 0 without cloud), distance of the scene).
#include "fullscreen.glsl"

#ifdef FRAGMENT
#include "cloud_common.glsl"
#include "cloud_lib.glsl"
#include "cloud_depth.glsl"

layout(location = 0) out vec4 out_color;
layout(location = 1) out vec2 out_dist;

const float kShortestStep = 50.0;  // m

// Interleaved gradient noise: a well-spread value in [0, 1) per pixel and frame.
float step_shift(vec2 pixel) {
  const vec2 p = pixel + 5.588238 * cloud.cloud_pos.w;
  return fract(52.9829189 * fract(dot(p, vec2(0.06711056, 0.00583715))));
}

void main() {
  const vec2 size = vec2(view_depth_size());
  const float divisor = max(cloud.temporal.z, 1.0);
  const vec2 uv = gl_FragCoord.xy * divisor / size;
  const ivec2 full = clamp(ivec2(gl_FragCoord.xy * divisor), ivec2(0), ivec2(size) - 1);
  const float scene = cloud_scene_distance(uv, view_depth_at(full, 0));
  const vec3 dir = cloud_view_ray(uv + cloud.jitter.xy);
  out_color = vec4(0.0);
  out_dist = vec2(CLOUD_NO_HIT, scene);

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
  float t = span.x + dt * step_shift(gl_FragCoord.xy);
  for (float i = 0.0; i < steps && transmittance > 0.02; i += 1.0, t += dt) {
    const vec3 x = dir * t;
    const vec3 p = cloud_frame_point(x, centre);
    const vec2 w = cloud_weather(p.xy);
    if (w.x <= 0.0) continue;
    const float density = cloud_density(p, w, true);
    if (density <= 0.003) continue;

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
  }
  const float opacity = 1.0 - transmittance;
  if (weight <= 0.0) return;
  const float distance = weighted_t / weight;

  // The air between the camera and the cloud: a haze toward the sky's own colour.
  const float haze = 1.0 - exp(-distance / 60000.0);
  const vec3 sky_here = air_sky(dir);
  luminance = mix(luminance, sky_here * opacity, haze);
  out_color = vec4(min(luminance, vec3(64000.0)), opacity);
  out_dist = vec2(distance, scene);
}
#endif
