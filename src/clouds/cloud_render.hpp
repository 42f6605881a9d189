// The cloud renderer: the per-camera cloud uniform and three screen passes between the opaque and
// the transparent main passes:
//
//   cloud_march      at 1/divisor of the view: ray march of the layer (cloud_march.glsl) into
//                    "cloud_color" (RGBA16F: premultiplied luminance, opacity) and "cloud_dist"
//                    (RGBA32F: distance of the cloud, distance of the scene, distance of the scene
//                    at the texel beside it that was not marched); with a usable history only every
//                    other texel of a row is marched (a checkerboard alternating by frame), into the
//                    left half of the two images; the images are not laid out like the view but
//                    as a strip of the rasteriser's tiles, over which blocks of the marched image
//                    are dealt evenly (cloud_common.glsl, march_image_size)
//   cloud_temporal   at 1/divisor: this frame blended with the accumulation of the previous frames
//                    (cloud_temporal.glsl), from one history texture into the other (the two take
//                    turns by the parity of the frame counter), the texels not marched filled from
//                    the history; and every texel's distances into "cloud_dist_filled" (RG32F); a
//                    program of its own (CHECKERBOARD) for frames that march half of the texels
//   cloud_composite  full size: the accumulated clouds over the view's colour (premultiplied) and
//                    their motion into the view's motion vectors, both blended by the clouds' opacity
//
// From below the layer, the composite and the temporal pass draw only the bands of the view that
// can show clouds (composite_bands, temporal_bands): the rest sees only ground.
//
// A view draws clouds when its camera carries a CloudFrame (update_cloud_frame puts one on the
// simulator camera while the fields are baked and the clouds are on), the three shaders built, the
// field textures exist, the atmosphere has made its tables and the view has depth and motion
// prepasses; otherwise nothing of it is touched. The reduced-resolution textures are kept per camera
// in a texture cache, so that several views keep their own histories. On a multisampled view the
// passes run before its resolve: the march reads one sample of each pixel's depth, and the composite
// runs per sample into the multisampled colour and motion (cloud_depth.glsl).
//
// Bindings (GL has no separate samplers: each texture unit gets the sampler of the binding that
// describes it): uniform block 0 = CloudFrame; units 1 depth, 2 weather map, 3 shape, 4 detail
// (repeating), 5 transmittance table, 6 sky-view table (clamped) in the march and the composite;
// units 1 colour, 2 distances, 3 previous history in the temporal pass; units 9 this frame's
// accumulation and 10 the filled distances in the composite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "engine/app.hpp"
#include "render/data_texture.hpp"

namespace torvane::cloud_render {

// Resource, inserted when the cloud fields are baked: the weather map (2D, two channels) and the
// shape and detail volumes (3D, one channel), all repeating.
struct CloudTextures {
  std::shared_ptr<render::DataTexture> weather, shape, detail;
};

// Component on the simulator camera, and the uniform block of the cloud passes (std140, 320 bytes,
// render space). Written by update_cloud_frame; the passes fill in `jitter` and may clear the history
// flag before uploading it.
struct CloudFrame {
  glm::mat4 world_from_clip{1.0f};       // inverse(projection × inverse(camera rotation))
  glm::mat4 prev_clip_from_world{1.0f};  // previous projection × inverse(previous camera transform)
  glm::vec4 camera{0.0f};     // xyz position; w exposure 1 / (1.2 · 2^EV100)
  glm::vec4 view_dir{0.0f};   // xyz forward; w near plane
  glm::vec4 sun{0.0f};        // xyz toward the sun; w 130000 lux
  glm::vec4 cloud_pos{0.0f};  // east, north in the cloud frame; height above the ellipsoid; frame index mod 64
  glm::vec4 layer{0.0f};      // base, top, coverage, 0.08
  glm::vec4 scales{0.0f};     // 60000, 3000, 600, 0.4
  glm::vec4 wind{0.0f};       // unit wind east, north; march steps; 1200
  glm::vec4 planet{0.0f};     // 6360000, 6460000, 6371000, 70000
  glm::vec4 shading{0.0f};    // 256, 128, 400, 200
  glm::vec4 temporal{0.0f};   // history usable (1/0), 0.3, resolution divisor, checkerboard phase + 1 (0: all)
  glm::vec4 weather{0.0f};    // weather offset east, north; type bias; 0
  glm::vec4 jitter{0.0f};     // sub-pixel offset / view size; 0, 0
};
static_assert(sizeof(CloudFrame) == 320);

// The block members with their byte offsets, as the shaders must lay them out.
struct CloudFrameMember {
  const char* name;
  std::size_t offset;
};
inline constexpr CloudFrameMember kCloudFrameMembers[] = {
    {"world_from_clip", offsetof(CloudFrame, world_from_clip)},
    {"prev_clip_from_world", offsetof(CloudFrame, prev_clip_from_world)},
    {"camera", offsetof(CloudFrame, camera)},
    {"view_dir", offsetof(CloudFrame, view_dir)},
    {"sun", offsetof(CloudFrame, sun)},
    {"cloud_pos", offsetof(CloudFrame, cloud_pos)},
    {"layer", offsetof(CloudFrame, layer)},
    {"scales", offsetof(CloudFrame, scales)},
    {"wind", offsetof(CloudFrame, wind)},
    {"planet", offsetof(CloudFrame, planet)},
    {"shading", offsetof(CloudFrame, shading)},
    {"temporal", offsetof(CloudFrame, temporal)},
    {"weather", offsetof(CloudFrame, weather)},
    {"jitter", offsetof(CloudFrame, jitter)},
};

// Size of the reduced-resolution textures of a view: ceil(view / divisor), at least 1; a divisor that
// is 0, negative or not a number counts as 1.
glm::uvec2 cloud_texture_size(glm::uvec2 view, float divisor);
// The history textures a frame reads and writes: "cloud_history_1" / "cloud_history_2" on even frames,
// the other way round on odd ones.
struct HistoryNames {
  const char* read;
  const char* write;
};
HistoryNames history_names(std::uint64_t frame);

// Size of the image the march covers: the accumulation's, or half as wide (rounded up) when it
// marches a checkerboard.
glm::uvec2 marched_size(glm::uvec2 low, bool checkerboard);
// Columns of the rasteriser's 64 x 64 tiles that the march image is made of (CLOUD_MARCH_TILES of
// cloud_common.glsl); a power of two.
inline constexpr std::uint32_t kMarchTiles = 64;
// Size of the image the march draws into for a marched image of `marched` texels: its blocks of
// 4 x 4 texels dealt over kMarchTiles columns of tiles (cloud_common.glsl), so as wide as those and
// as high as the blocks of one column.
glm::uvec2 march_image_size(glm::uvec2 marched);
// The parts of the view the composite draws: bands of pixels (x, y, width, height; y up) outside of
// which no pixel has clouds to lay over it. With the camera above the ground and below the layer, a
// ray that meets the ground sees no cloud; a pixel whose rays, and those of the reduced-resolution
// texels it and the temporal pass draw on, all meet the ground well inside its horizon keeps the
// view as it is, so the bands leave out the stretches of such pixels. Otherwise the whole view.
std::vector<glm::ivec4> composite_bands(const CloudFrame& frame, glm::uvec2 view);
// The parts of the accumulation (`low` texels) that the temporal pass draws for the composite's
// `bands` of a view of `view` pixels: every texel those pixels read. The texels left out keep the
// pass's clear, no cloud, which is what the pass would find for them: all they are made of, the
// marched texels around them, sees only ground.
std::vector<glm::ivec4> temporal_bands(const std::vector<glm::ivec4>& bands, glm::uvec2 view, glm::uvec2 low);
// The rectangles (x, y, width, height) of an image of `size` texels that none of `parts` covers.
std::vector<glm::ivec4> uncovered_parts(const std::vector<glm::ivec4>& parts, glm::uvec2 size);
// This frame's jitter for the uniform: the offset in pixels over the view size (a side of 0 counts as 1).
glm::vec4 jitter_for(std::optional<glm::vec2> offset_px, glm::uvec2 view);

// Why a built program's CloudFrame block does not match the C++ layout, or nothing when it does
// (offsets read back from the driver). Needs a GL context.
std::optional<std::string> check_cloud_frame_layout(unsigned program);

class CloudRenderPlugin {
 public:
  std::string name() const { return "torvane::cloud_render::CloudRenderPlugin"; }
  void build(engine::App& app);
};

}  // namespace torvane::cloud_render
