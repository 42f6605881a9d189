// Bloom: the glow that bright light spreads around itself in a lens and an eye (the camera's Bloom).
//
// The "bloom" pass, before the exposure is metered and the tone curve applied, works on the view's HDR
// colour. It downsamples the colour into a chain of mips, each half the size of the one before: the
// first has the view's aspect and a height of min(max_mip_dimension, view height / 2) (a first level
// at the view's own size would blur nothing and cost the most), and the chain is
// max(2, log2(max_mip_dimension)) − 1 levels long (8 for 512), ending before a level under 2 pixels.
// The first downsample applies the prefilter threshold (a soft knee of width threshold · softness;
// off at threshold 0) and averages its 13 taps in groups weighted by 1 / (1 + luminance), so that a
// single very bright pixel does not flicker through the chain; the others average 13 taps plainly.
// Then each level, from the smallest up, is spread with a 3 × 3 tent filter (four bilinear taps half a
// texel off the centre, the offsets times `scale`; where the target has exactly twice the level's
// pixels and the scale is 1, each pixel of a 2 × 2 quad takes one tap and the others' through
// derivatives, the same sums) into the level above it, and finally level 0 into the view's colour, each time weighted by
//   w(i) = (intensity + boost(i)) · high_pass(i),   x = i / (levels − 1),
//   boost(i) = low_frequency_boost · (1 − (1 − x)^(1 / (1 − curvature))) · (1 − intensity if energy-conserving)
//   high_pass(i) = 1 − clamp((x − high_pass_frequency) / high_pass_frequency, 0, 1)
// Energy-conserving composition mixes (the target keeps 1 − w of itself), so no light is added; the
// additive one adds w of the glow on top.
//
// On a software rasteriser each draw that reads the level drawn before it waits for all rasteriser
// threads, and a level that fits one 64 × 64 tile is drawn by one thread anyway: there the tail of
// the chain (the levels from the first one that fits a tile, but never level 0) goes down and up in one
// compute dispatch of one work group, with the same taps and weights. On a GPU every level is a draw.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "render/camera.hpp"
#include "render/gl.hpp"
#include "render/program_variants.hpp"
#include "render/view_target.hpp"

namespace torvane::render {

inline constexpr const char* kBloomPass = "bloom";

// The height of the chain's first level, and the number of levels, for a view height and the camera's
// largest mip.
uint32_t first_level_height(uint32_t view_height, uint32_t max_mip_dimension);
uint32_t bloom_levels(uint32_t view_height, uint32_t max_mip_dimension);
// The first level of the tail for a chain whose level 0 is width × height with `levels` levels:
// the first level after 0 that fits a 64 × 64 tile; `levels` when none does.
uint32_t bloom_tail_level(uint32_t width, uint32_t height, uint32_t levels);
// The weight w(i) above.
float bloom_blend_factor(const Bloom& bloom, float level, float last_level);

// Per view: the mip chain.
struct BloomState {
  gl::Texture chain;
  std::vector<gl::Framebuffer> levels;
  uint32_t width = 0, height = 0, count = 0;
};

class BloomPipeline {
 public:
  std::optional<std::string> init();
  void record(PassContext& ctx) const;

 private:
  void record_tail(const BloomState& state, const Bloom& bloom, uint32_t first) const;

  ProgramVariants variants_;
  GLuint programs_[3] = {};  // first downsample, downsample, upsample
  GLuint doubling_upsample_ = 0;  // the upsample into a target of exactly twice the source's size
  gl::Program tail_;         // 0 where every level is drawn
  gl::VertexArray empty_vao_;
  gl::Sampler sampler_;
  gl::Sampler tail_sampler_;  // reads the level its lod names
};

}  // namespace torvane::render
