// Morphological anti-aliasing of the display image (the camera's Smaa), after the tone curve: three
// passes with the view's own edges and weights images.
//   "smaa_edges"    marks where a pixel's colour differs from its left and lower neighbours'
//                   (smaa_edges.glsl: per channel, perceptually encoded, with local contrast adaptation)
//   "smaa_weights"  follows each edge run to its ends, reads how they end and turns the shape into
//                   blend weights from the area table; 45° staircases are followed along the diagonal
//                   (smaa_weights.glsl, smaa_tables.hpp)
//   "smaa_blend"    mixes each pixel with its neighbours by those weights (smaa_blend.glsl)
// The presets set the edge threshold, how far the searches go (in pixels: 8, 16, 32 and 64 along runs;
// none, none, 8 and 16 along diagonals) and the sharp-corner detection (High and Ultra keep 25 % of a
// corner's blending).
#pragma once

#include "render/camera.hpp"
#include "render/data_texture.hpp"
#include "render/display_pass.hpp"
#include "render/gl.hpp"
#include "render/view_target.hpp"

namespace torvane::render {

inline constexpr const char* kSmaaEdgesPass = "smaa_edges";
inline constexpr const char* kSmaaWeightsPass = "smaa_weights";
inline constexpr const char* kSmaaBlendPass = "smaa_blend";

struct SmaaSettings {
  float threshold;         // least difference of a channel (perceptually encoded) that is an edge
  int search_steps;        // reads of two pixels each way along a run
  int diagonal_steps;      // pixels each way along a diagonal; 0: no diagonal search
  float corner_kept;       // of the blending at a sharp corner; 1: no corner detection
};
SmaaSettings smaa_settings(Smaa::Preset preset);

// Per view: the edges (RG8) and blend weights (RGBA8) of this frame.
struct SmaaState {
  gl::Texture edges, weights;
  gl::Framebuffer edges_framebuffer, weights_framebuffer;
  uint32_t width = 0, height = 0;
  bool drawn = false;  // this frame's edges are there
};

class SmaaPipeline {
 public:
  void record_edges(PassContext& ctx);
  void record_weights(PassContext& ctx);
  void record_blend(PassContext& ctx);

 private:
  bool ready();  // builds the programs and tables on first use
  void bind_block(PassContext& ctx, const Smaa& smaa);
  void draw(GLuint framebuffer, uint32_t width, uint32_t height, GLuint program);

  bool tried_ = false;
  gl::Program edges_program_, weights_program_;
  DisplayPass blend_{"smaa_blend"};
  DataTexture area_, search_;
  gl::Sampler edges_sampler_;
  gl::Buffer block_;
  gl::VertexArray empty_vao_;
};

}  // namespace torvane::render
