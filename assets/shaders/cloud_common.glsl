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

// The march image is not laid out like the view. The software rasteriser splits an image into
// 64 x 64 tiles and gives each tile to one thread; the march's cost lies mostly in a few parts of the
// view (clouds against the sky cost far more than the ground under them), and a march image laid out
// like the view has few tiles, so its dearest tile would set the pass's time while most threads idle.
// Instead the marched texels, in blocks of 4 x 4 (a block the rasteriser shades together stays a block
// of the view, so its texels' marches stay alike), are dealt out like cards over CLOUD_MARCH_TILES
// columns of tiles side by side: block k of the marched image, counted along its rows, becomes block
// k / CLOUD_MARCH_TILES of column k % CLOUD_MARCH_TILES, counted along the column's rows of 16 blocks.
// Every tile so takes an even share of the whole view. The march image is CLOUD_MARCH_TILES tiles
// wide and as high as the blocks of one column (cloud_render.cpp's march_image_size); its blocks
// beyond the last, and the texels of edge blocks outside the marched image, hold nothing.
const int CLOUD_BLOCK = 4;
const int CLOUD_TILE = 64;
const int CLOUD_MARCH_TILES = 64;  // a power of two; kMarchTiles of cloud_render.cpp
const int CLOUD_TILE_BLOCKS = CLOUD_TILE / CLOUD_BLOCK;

// Size of the image the march covers: the accumulation's, or half as wide (rounded up) when it
// marches a checkerboard (texel i of a row then marches texel 2i or 2i + 1).
ivec2 cloud_marched_size(ivec2 low, bool checkerboard) {
  return ivec2(checkerboard ? (low.x + 1) / 2 : low.x, low.y);
}

int cloud_blocks_across(int width) { return (width + CLOUD_BLOCK - 1) / CLOUD_BLOCK; }

// Texel of the march image that holds texel `t` of the marched image (`size` texels).
ivec2 cloud_march_texel(ivec2 t, ivec2 size) {
  const ivec2 block = t / CLOUD_BLOCK;
  const int k = block.y * cloud_blocks_across(size.x) + block.x;
  const int column = k % CLOUD_MARCH_TILES, slot = k / CLOUD_MARCH_TILES;
  const ivec2 corner = ivec2(column * CLOUD_TILE + slot % CLOUD_TILE_BLOCKS * CLOUD_BLOCK, slot / CLOUD_TILE_BLOCKS * CLOUD_BLOCK);
  return corner + t % CLOUD_BLOCK;
}

// Texel of the marched image (`size` texels) that texel `m` of the march image holds (the inverse
// of cloud_march_texel); outside the marched image for one that holds nothing.
ivec2 cloud_marched_texel(ivec2 m, ivec2 size) {
  const int across = cloud_blocks_across(size.x);
  const int slot = m.y / CLOUD_BLOCK * CLOUD_TILE_BLOCKS + m.x % CLOUD_TILE / CLOUD_BLOCK;
  const int k = slot * CLOUD_MARCH_TILES + m.x / CLOUD_TILE;
  return ivec2(k % across, k / across) * CLOUD_BLOCK + m % CLOUD_BLOCK;
}
