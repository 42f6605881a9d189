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
// Only the metered exposure and the tone curve read the view's colour after the bloom, so its last
// step is no draw of its own: the pass leaves it pending on the view target (ViewTarget::defer_color())
// and those two fold it in where they read a pixel (bloom_composite.glsl), with the same taps,
// arithmetic and half-float rounding as the draw into the colour. Any other pass that asks for the
// colour has the draw carried out first.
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

// The bloom's last step, level 0 of the chain spread into the view's colour, while it is left to the
// colour's readers: what they need to fold it in (bloom_composite.glsl).
struct BloomComposite {
  GLuint chain = 0, sampler = 0;     // read at level 0, bilinear, clamped to the edge
  float weight = 0.0f, keep = 1.0f;  // w(0); what the colour keeps: 1 − w, or 1 when additive
  glm::vec2 scale{1.0f};
  bool quads = false;  // the view has exactly twice level 0's pixels and the scale is 1
};

// Per view: the mip chain.
struct BloomState {
  gl::Texture chain;
  std::vector<gl::Framebuffer> levels;
  uint32_t width = 0, height = 0, count = 0;
  std::optional<BloomComposite> composite;  // this frame's last step
  gl::Framebuffer composite_target;         // the view's colour, for the last step drawn after all
  GLuint composite_target_color = 0;        // ... which colour image it holds
};

// The composite that a pass reading the view's colour now has to fold in; nothing when the camera
// has no bloom or the composite has been drawn into the colour.
std::optional<BloomComposite> pending_bloom(const PassContext& ctx);
// The define that builds a reader's program for `composite` (BLOOM_QUADS or BLOOM_TAPS, none without
// one), and its variant: 0 none, 1 quads, 2 taps.
const char* bloom_composite_define(const std::optional<BloomComposite>& composite);
int bloom_composite_variant(const std::optional<BloomComposite>& composite);
// Binds the chain on the unit and sets the uniforms of bloom_composite.glsl for `program`.
void bind_bloom_composite(GLuint program, const BloomComposite& composite);

class BloomPipeline {
 public:
  std::optional<std::string> init();
  void record(PassContext& ctx) const;

 private:
  void record_tail(const BloomState& state, const Bloom& bloom, uint32_t first) const;
  // The upsample from `level` into what is bound (width × height), blended with w(level); the blend
  // state is set by set_upsample_blend() and left by end_upsamples().
  void set_upsample_blend(bool conserving) const;
  void draw_upsample(const Bloom& bloom, uint32_t level, float last, uint32_t width, uint32_t height, bool doubling) const;
  void end_upsamples() const;

  ProgramVariants variants_;
  GLuint programs_[3] = {};  // first downsample, downsample, upsample
  GLuint doubling_upsample_ = 0;  // the upsample into a target of exactly twice the source's size
  GLuint halving_downsamples_[2] = {};  // the downsamples (first, later) into a target of exactly half the source's size
  gl::Program tail_;         // 0 where every level is drawn
  gl::VertexArray empty_vao_;
  gl::Sampler sampler_;
  gl::Sampler tail_sampler_;  // reads the level its lod names
};

}  // namespace torvane::render
