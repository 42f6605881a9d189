// The cloud passes' uniform block (320 bytes, std140; the C++ side checks its offsets against the
// driver's) and the texture units the passes bind.
//
// Render space: relative to the floating origin, +x east, +y up, +z south (32-bit).

layout(std140, binding = 0) uniform CloudFrame {
  mat4 world_from_clip;       // clip to camera-relative render position (rotation and projection only)
  mat4 prev_clip_from_world;  // render position to the previous frame's clip space
  vec4 camera;                // xyz: camera position; w: exposure 1 / (1.2 · 2^EV100)
  vec4 view_dir;              // xyz: forward; w: near plane (m)
  vec4 sun;                   // xyz: toward the sun; w: illuminance outside the atmosphere (lux)
  vec4 cloud_pos;             // x, y: camera east, north in the drifting cloud frame; z: its altitude; w: frame index mod 64
  vec4 layer;                 // base (m), top (m), coverage, bottom-ramp fraction
  vec4 scales;                // weather period, shape period, detail period (m), shear per metre
  vec4 wind;                  // x, y: unit wind (east, north); z: march steps; w: length of the light march (m)
  vec4 planet;                // atmosphere bottom and top radii, radius of the cloud shells, longest march (m)
  vec4 shading;               // transmittance table size (w, h), sky-view table size (w, h)
  vec4 temporal;              // x: history usable; y: weight of the new frame; z: resolution divisor
  vec4 weather;               // x, y: weather offset east, north (m); z: cloud-type bias
  vec4 jitter;                // xy: this frame's sub-pixel offset in texture coordinates of the view
} cloud;

const float CLOUD_PI = 3.14159265358979;
const float CLOUD_EXTINCTION = 0.056;   // per metre at density 1 (the CPU model's too)
const float CLOUD_NO_HIT = 0.0;         // dist.r of a texel without cloud
const float CLOUD_SKY_DISTANCE = 1e9;   // dist.g of a texel that sees the sky

// Camera-relative ray through a point of the view, in texture coordinates (GL's v upward).
vec3 cloud_view_ray(vec2 uv) {
  const vec4 p = cloud.world_from_clip * vec4(uv * 2.0 - 1.0, 1.0, 1.0);
  return normalize(p.xyz / p.w);
}

// Distance from the camera of the surface at a reversed-Z depth; the sky (depth 0) is far away.
float cloud_scene_distance(vec2 uv, float depth) {
  if (depth <= 0.0) return CLOUD_SKY_DISTANCE;
  const vec4 p = cloud.world_from_clip * vec4(uv * 2.0 - 1.0, depth, 1.0);
  return length(p.xyz / p.w);
}

// Texture coordinates of a render-space position in the previous frame (w < 0: behind it).
vec3 cloud_previous_uv(vec3 position) {
  const vec4 clip = cloud.prev_clip_from_world * vec4(position, 1.0);
  return vec3(clip.xy / clip.w * 0.5 + 0.5, clip.w);
}

// The rows of the march image are not the view's rows in order. The software rasteriser gives each
// 64-row band of an image to one thread, and the march's cost lies mostly in a few bands of the
// view (clouds against the sky cost far more than the ground under them), so in order the slowest
// band would set the pass's time. Instead the march image's rows, in units of four (a shaded
// block stays together), are dealt out over its bands like cards: view unit u lies in band u % g
// (g bands), so every band takes a share of the whole view. The march image is as high as the
// accumulation rounded up to whole units; rows beyond the accumulation are marched and not read.
const int CLOUD_ROW_UNIT = 4;

int cloud_march_rows(int rows) { return (rows + CLOUD_ROW_UNIT - 1) / CLOUD_ROW_UNIT * CLOUD_ROW_UNIT; }

// Row of the march image (`rows` high, a multiple of the unit) that holds a row of the view.
int cloud_march_row(int view_row, int rows) {
  const int units = rows / CLOUD_ROW_UNIT, bands = (units * CLOUD_ROW_UNIT + 63) / 64;
  const int base = units / bands, rest = units % bands;
  const int unit = view_row / CLOUD_ROW_UNIT, band = unit % bands, index = unit / bands;
  const int start = band * base + min(band, rest);
  return (start + index) * CLOUD_ROW_UNIT + view_row % CLOUD_ROW_UNIT;
}

// Row of the view that a row of the march image holds (the inverse of cloud_march_row).
int cloud_view_row(int march_row, int rows) {
  const int units = rows / CLOUD_ROW_UNIT, bands = (units * CLOUD_ROW_UNIT + 63) / 64;
  const int base = units / bands, rest = units % bands;
  const int unit = march_row / CLOUD_ROW_UNIT, long_units = rest * (base + 1);
  const int band = unit < long_units ? unit / (base + 1) : rest + (unit - long_units) / max(base, 1);
  const int index = unit < long_units ? unit % (base + 1) : (unit - long_units) % max(base, 1);
  return (index * bands + band) * CLOUD_ROW_UNIT + march_row % CLOUD_ROW_UNIT;
}
