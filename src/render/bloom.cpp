/*
 * Builds a blurred mip chain from the view's colour and hands its largest level on as a glow to be
 * blended in. BloomPipeline::record() sizes the chain, downsamples into it, lets record_tail()
 * handle the small levels in one dispatch where that program exists, and upsamples back to level
 * 0. The last blend is left as a BloomComposite in the view's BloomState plus a deferred draw, and
 * pending_bloom() tells a reader of the colour whether it still has to fold the composite in.
 * init() has to succeed before record() runs, and each level must have received the smaller ones
 * before it is spread further.
 */
#include "render/bloom.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "render/display_pass.hpp"

namespace torvane::render {

namespace {

// These values serve as the shader's MODE, as the base of the variant keys and as indices into
// programs_. The downsamples must stay 0 and 1, because halving_downsamples_ has just two slots.
constexpr int kFirstDownsample = 0, kDownsample = 1, kUpsample = 2;
// The software rasteriser's tile side, and the most levels that fit one (64 down to 2 pixels).
constexpr uint32_t kTileSide = 64, kMaxTailLevels = 6;
// The tail program's uniform locations (bloom.glsl).
constexpr GLint kTailRange = 1, kTailScale = 3, kTailConserving = 4, kTailWeights = 5;
// Where a reader of the view's colour finds the composite's inputs (bloom_composite.glsl).
constexpr GLuint kCompositeUnit = 2;
constexpr GLint kCompositeBlend = 40;

// high_pass_frequency is a divisor in bloom_blend_factor(), hence the test for more than zero; the
// finite checks keep NaN out of the blend weights.
bool settings_usable(const Bloom& b) {
  return std::isfinite(b.intensity) && std::isfinite(b.low_frequency_boost) && std::isfinite(b.low_frequency_boost_curvature) &&
         std::isfinite(b.high_pass_frequency) && b.high_pass_frequency > 0.0f && b.max_mip_dimension >= 2 &&
         std::isfinite(b.scale.x) && std::isfinite(b.scale.y);
}

// Divides by view_height, so record() turns away a view of height 0 first. A 1920 × 1080 view with
// a largest mip of 512 gets height min(512, 540) = 512, width 910 and 8 levels.
void resize(BloomState& state, uint32_t view_width, uint32_t view_height, uint32_t max_mip) {
  const uint32_t height = first_level_height(view_height, max_mip);
  const uint32_t width = std::max<uint32_t>(1, uint32_t(std::lround(double(view_width) * height / view_height)));
  const uint32_t count = bloom_levels(view_height, max_mip);
  if (state.chain && state.width == width && state.height == height && state.count == count) return;
  // Texture storage is immutable, so a new size needs a new texture. Resetting the whole state
  // also clears composite_target_color, which makes record() rebuild the composite's framebuffer.
  state = BloomState{};
  state.width = width;
  state.height = height;
  state.count = count;
  state.chain = gl::create_texture(GL_TEXTURE_2D);
  // Half floats rather than the packed 11/11/10-bit format: the software rasteriser reads, writes and
  // blends them several times faster, and they keep more of the colour.
  glTextureStorage2D(state.chain.id(), GLsizei(count), GL_RGBA16F, GLsizei(width), GLsizei(height));
  for (uint32_t level = 0; level < count; ++level) {
    gl::Framebuffer fb = gl::create_framebuffer();
    glNamedFramebufferTexture(fb.id(), GL_COLOR_ATTACHMENT0, state.chain.id(), GLint(level));
    glNamedFramebufferDrawBuffer(fb.id(), GL_COLOR_ATTACHMENT0);
    state.levels.push_back(std::move(fb));
  }
}

// Rounds down and stops at 1 as GL does for mip sizes, so viewports match the storage: 910 at
// level 3 is 113.
uint32_t level_side(uint32_t side, uint32_t level) { return std::max<uint32_t>(1, side >> level); }

// Limits sampling of the chain to one level, so that drawing into another level of it is no feedback loop.
void read_level(const BloomState& state, uint32_t level) {
  // With base and maximum equal, a lookup lands on this level whatever lod it asks for. The limit
  // belongs to the texture and stays until changed, so record() and record_tail() widen it again.
  glTextureParameteri(state.chain.id(), GL_TEXTURE_BASE_LEVEL, GLint(level));
  glTextureParameteri(state.chain.id(), GL_TEXTURE_MAX_LEVEL, GLint(level));
}

}  // namespace

uint32_t first_level_height(uint32_t view_height, uint32_t max_mip_dimension) {
  return std::max<uint32_t>(1, std::min(max_mip_dimension, view_height / 2));
}

uint32_t bloom_levels(uint32_t view_height, uint32_t max_mip_dimension) {
  // bit_width() − 1 is the whole part of log2: 512 gives 9 and so 8 levels, while 2 gives 1, is
  // raised to 2 and leaves 1 level.
  const uint32_t wanted = std::max<uint32_t>(2, std::bit_width(std::max<uint32_t>(max_mip_dimension, 1)) - 1) - 1;
  const uint32_t height = first_level_height(view_height, max_mip_dimension);
  // Level 0 is kept however small it is. A height of 16 stops at 4 levels (16, 8, 4, 2), because
  // 16 >> 4 is 1; the width is not tested and may reach 1 sooner.
  uint32_t levels = 1;
  while (levels < wanted && (height >> levels) >= 2) ++levels;
  return std::max<uint32_t>(levels, 1);
}

uint32_t bloom_tail_level(uint32_t width, uint32_t height, uint32_t levels) {
  // Starts at 1 because record_tail() also binds the level above the tail. For 910 × 512, level 3
  // is 113 × 64 and too wide, level 4 is 56 × 32 and fits.
  for (uint32_t level = 1; level < levels; ++level)
    if (level_side(width, level) <= kTileSide && level_side(height, level) <= kTileSide) return level;
  return levels;
}

float bloom_blend_factor(const Bloom& b, float level, float last_level) {
  // A chain of one level has last_level 0, and its single level counts as x = 0.
  const float x = last_level > 0.0f ? level / last_level : 0.0f;
  // Stopping short of 1 keeps the exponent 1 / (1 − curvature) finite, at most about 1000.
  const float curvature = std::clamp(b.low_frequency_boost_curvature, 0.0f, 0.999f);
  // With x = 0.5, curvature 0.5 and a boost of 0.4 this is (1 − 0.5²) · 0.4 = 0.3;
  // energy-conserving at intensity 0.2 makes it 0.24, for a weight of 0.44 if the high pass is 1.
  float boost = (1.0f - std::pow(1.0f - x, 1.0f / (1.0f - curvature))) * b.low_frequency_boost;
  if (b.composite_mode == Bloom::CompositeMode::EnergyConserving) boost *= 1.0f - b.intensity;
  // Full weight up to the frequency, none from twice the frequency on: at 0.25 a level with x =
  // 0.375 keeps half.
  const float high_pass = 1.0f - std::clamp((x - b.high_pass_frequency) / b.high_pass_frequency, 0.0f, 1.0f);
  return std::clamp((b.intensity + boost) * high_pass, 0.0f, 1.0f);
}

std::optional<std::string> BloomPipeline::init() {
  if (auto error = variants_.load("bloom")) return error;
  for (int mode : {kFirstDownsample, kDownsample, kUpsample}) {
    programs_[mode] = variants_.get(uint64_t(mode), [&] { return shader_define("MODE", mode); });
    if (!programs_[mode]) return "bloom: a step's program does not build";
  }
  // The bits 0x10 and 0x20 keep the keys of the specialised programs apart from the plain modes 0
  // to 2.
  doubling_upsample_ = variants_.get(uint64_t(kUpsample) | 0x10, [&] {
    return shader_define("MODE", kUpsample) + shader_define("DOUBLING", 1);
  });
  if (!doubling_upsample_) return "bloom: a step's program does not build";
  for (int mode : {kFirstDownsample, kDownsample}) {
    halving_downsamples_[mode] = variants_.get(uint64_t(mode) | 0x20, [&] {
      return shader_define("MODE", mode) + shader_define("HALVING", 1);
    });
    if (!halving_downsamples_[mode]) return "bloom: a step's program does not build";
  }
  // A core profile refuses to draw without a vertex array bound, even if no attribute is read.
  empty_vao_ = gl::create_vertex_array();
  sampler_ = create_linear_clamp_sampler();
  // Elsewhere tail_ stays empty, and record() takes that as the sign to draw all levels.
  if (gl::software_rasteriser()) {
    auto tail = gl::build_compute_program("bloom");
    if (!tail.program) return tail.error;
    tail_ = std::move(tail.program);
    tail_sampler_ = create_linear_clamp_sampler();
    // The dispatch reads several levels of the chain, so the lod has to select one mip, with
    // linear filtering inside it.
    glSamplerParameteri(tail_sampler_.id(), GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
  }
  return std::nullopt;
}

void BloomPipeline::record(PassContext& ctx) const {
  const Bloom* bloom = ctx.camera.is_null() ? nullptr : ctx.world.get<Bloom>(ctx.camera);
  BloomState& state = ctx.view_state<BloomState>();
  state.composite.reset();
  if (!bloom || !settings_usable(*bloom) || ctx.target.height() == 0) {
    state = BloomState{};
    return;
  }
  resize(state, ctx.target.width(), ctx.target.height(), bloom->max_mip_dimension);

  glBindVertexArray(empty_vao_.id());
  set_image_pass_state();
  glBindSampler(0, sampler_.id());
  const float threshold = std::fmax(bloom->prefilter_threshold, 0.0f);
  const float knee = threshold * std::clamp(bloom->prefilter_threshold_softness, 0.0f, 1.0f);
  // Which of the two runs depends on the sizes found in the loop below, so both get the threshold.
  for (GLuint program : {programs_[kFirstDownsample], halving_downsamples_[kFirstDownsample]})
    glProgramUniform2f(program, 2, threshold, knee);
  const bool unscaled = bloom->scale == glm::vec2(1.0f);

  // A tail equal to the level count means no tail. The weights array of record_tail() has room for
  // kMaxTailLevels, so a longer tail is drawn level by level too.
  uint32_t tail = tail_ ? bloom_tail_level(state.width, state.height, state.count) : state.count;
  if (state.count - tail > kMaxTailLevels) tail = state.count;

  // Down the chain, to the tail.
  for (uint32_t level = 0; level < tail; ++level) {
    if (level > 0) read_level(state, level - 1);
    glBindFramebuffer(GL_FRAMEBUFFER, state.levels[level].id());
    const uint32_t w = level_side(state.width, level), h = level_side(state.height, level);
    glViewport(0, 0, GLsizei(w), GLsizei(h));
    // A level of exactly half the pixels of the one before: its pixel quads share the taps.
    const uint32_t above_w = level == 0 ? ctx.target.width() : level_side(state.width, level - 1);
    const uint32_t above_h = level == 0 ? ctx.target.height() : level_side(state.height, level - 1);
    const int mode = level == 0 ? kFirstDownsample : kDownsample;
    // Both sides must halve exactly: 910 to 455 qualifies, 455 to 227 does not, as 2 · 227 is 454.
    const GLuint program = 2 * w == above_w && 2 * h == above_h ? halving_downsamples_[mode] : programs_[mode];
    glUseProgram(program);
    glProgramUniform2f(program, 1, float(w), float(h));
    // color() has any draw still pending on the view carried out first, so the glow is taken from
    // the finished colour.
    glBindTextureUnit(0, level == 0 ? ctx.target.color() : state.chain.id());
    glDrawArrays(GL_TRIANGLES, 0, 3);
  }

  if (tail < state.count) {
    record_tail(state, *bloom, tail);
    // record_tail() leaves its own sampler on unit 0.
    glBindSampler(0, sampler_.id());
  }

  // Up the chain to level 0.
  const bool conserving = bloom->composite_mode == Bloom::CompositeMode::EnergyConserving;
  set_upsample_blend(conserving);
  glBindTextureUnit(0, state.chain.id());
  const float last = float(state.count - 1);
  // After a dispatch, level tail − 1 already holds the tail's glow; without one it is the smallest
  // level. tail is at least 1, so the unsigned subtraction does not wrap.
  for (uint32_t level = tail - 1; level > 0; --level) {
    read_level(state, level);
    glBindFramebuffer(GL_FRAMEBUFFER, state.levels[level - 1].id());
    const uint32_t width = level_side(state.width, level - 1), height = level_side(state.height, level - 1);
    glViewport(0, 0, GLsizei(width), GLsizei(height));
    draw_upsample(*bloom, level, last, width, height, unscaled && width == 2 * level_side(state.width, level) &&
                                                          height == 2 * level_side(state.height, level));
  }
  // The loop can leave the base level at 1, and readers of the composite would then get level 1
  // for level 0.
  read_level(state, 0);
  glTextureParameteri(state.chain.id(), GL_TEXTURE_MAX_LEVEL, GLint(state.count - 1));
  end_upsamples();

  // Level 0 into the view's colour: left to the colour's readers, or drawn when another pass asks for it.
  const uint32_t width = ctx.target.width(), height = ctx.target.height();
  // At level 0 the boost is 0 and the high pass 1, so this is the intensity clamped to 0..1: at
  // 0.15 an energy-conserving blend keeps 0.85 of the colour.
  const float w = bloom_blend_factor(*bloom, 0.0f, last);
  const bool quads = unscaled && width == 2 * state.width && height == 2 * state.height;
  state.composite = BloomComposite{state.chain.id(), sampler_.id(), w, conserving ? 1.0f - w : 1.0f, bloom->scale, quads};
  const GLuint color = ctx.target.color_before_pending();
  // The framebuffer is kept across frames and remade when the view's colour is another image.
  if (state.composite_target_color != color) {
    state.composite_target = gl::create_framebuffer();
    glNamedFramebufferTexture(state.composite_target.id(), GL_COLOR_ATTACHMENT0, color, 0);
    glNamedFramebufferDrawBuffer(state.composite_target.id(), GL_COLOR_ATTACHMENT0);
    state.composite_target_color = color;
  }
  // The deferred draw may run after this function has returned, so it captures copies of the
  // settings and sizes. The GL names it captures belong to the state, which has to keep them alive
  // until then, as the pipeline must stay alive for `this`.
  const Bloom settings = *bloom;
  const GLuint chain = state.chain.id(), target = state.composite_target.id();
  ctx.target.defer_color([this, chain, target, settings, last, width, height, quads, conserving] {
    // Runs in the middle of whichever pass asks for the colour, so it sets all the state it needs
    // itself.
    glBindFramebuffer(GL_FRAMEBUFFER, target);
    glViewport(0, 0, GLsizei(width), GLsizei(height));
    glBindVertexArray(empty_vao_.id());
    set_image_pass_state();
    set_upsample_blend(conserving);
    glBindTextureUnit(0, chain);
    glBindSampler(0, sampler_.id());
    draw_upsample(settings, 0, last, width, height, quads);
    end_upsamples();
  });
}

void BloomPipeline::set_upsample_blend(bool conserving) const {
  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  // The constant is the weight that draw_upsample() sets. At 0.25, a glow of 8 over a colour of 4
  // gives 2 + 3 = 5 when conserving and 2 + 4 = 6 when additive.
  glBlendFunc(GL_CONSTANT_COLOR, conserving ? GL_ONE_MINUS_CONSTANT_COLOR : GL_ONE);
}

void BloomPipeline::draw_upsample(const Bloom& bloom, uint32_t level, float last, uint32_t width, uint32_t height,
                                  bool doubling) const {
  const float w = bloom_blend_factor(bloom, float(level), last);
  glBlendColor(w, w, w, 1.0f);
  const GLuint program = doubling ? doubling_upsample_ : programs_[kUpsample];
  glUseProgram(program);
  glProgramUniform2f(program, 1, float(width), float(height));
  // The doubling program is chosen at scale 1 alone, so it is given no scale.
  if (!doubling) glProgramUniform2f(program, 3, bloom.scale.x, bloom.scale.y);
  glDrawArrays(GL_TRIANGLES, 0, 3);
}

void BloomPipeline::end_upsamples() const {
  glDisable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ZERO);
  glBindSampler(0, 0);
  glBindVertexArray(0);
  glUseProgram(0);
}

std::optional<BloomComposite> pending_bloom(const PassContext& ctx) {
  // The composite stays in the state after the deferred draw has run; color_pending() is what
  // stops a reader from adding the glow twice.
  if (!ctx.target.color_pending() || ctx.camera.is_null() || !ctx.world.has<Bloom>(ctx.camera)) return std::nullopt;
  return ctx.view_state<BloomState>().composite;
}

int bloom_composite_variant(const std::optional<BloomComposite>& composite) {
  return !composite ? 0 : composite->quads ? 1 : 2;
}

const char* bloom_composite_define(const std::optional<BloomComposite>& composite) {
  // In the order of bloom_composite_variant(); readers also size their program arrays by these
  // three variants.
  static const char* const defines[] = {nullptr, "BLOOM_QUADS", "BLOOM_TAPS"};
  return defines[bloom_composite_variant(composite)];
}

// Leaves the sampler bound on its unit, so the caller has to unbind it after its draw or dispatch.
void bind_bloom_composite(GLuint program, const BloomComposite& c) {
  glBindTextureUnit(kCompositeUnit, c.chain);
  glBindSampler(kCompositeUnit, c.sampler);
  glProgramUniform4f(program, kCompositeBlend, c.weight, c.keep, c.scale.x, c.scale.y);
}

void BloomPipeline::record_tail(const BloomState& state, const Bloom& bloom, uint32_t first) const {
  const GLuint chain = state.chain.id();
  // The downsampling draws left the chain limited to one level, while the dispatch needs all of
  // them.
  glTextureParameteri(chain, GL_TEXTURE_BASE_LEVEL, 0);
  glTextureParameteri(chain, GL_TEXTURE_MAX_LEVEL, GLint(state.count - 1));
  // Image unit 0 is the level above the tail, which receives the result: with first = 4 and 8
  // levels, units 0 to 4 hold levels 3 to 7.
  for (uint32_t level = first - 1; level < state.count; ++level)
    glBindImageTexture(level - (first - 1), chain, GLint(level), GL_FALSE, 0, GL_READ_WRITE, GL_RGBA16F);
  float weights[kMaxTailLevels] = {};
  for (uint32_t level = first; level < state.count; ++level)
    weights[level - first] = bloom_blend_factor(bloom, float(level), float(state.count - 1));
  const GLuint program = tail_.id();
  glProgramUniform2i(program, kTailRange, GLint(first), GLint(state.count));
  glProgramUniform1i(program, kTailConserving, bloom.composite_mode == Bloom::CompositeMode::EnergyConserving);
  glProgramUniform1fv(program, kTailWeights, GLsizei(kMaxTailLevels), weights);
  glProgramUniform2f(program, kTailScale, bloom.scale.x, bloom.scale.y);
  glUseProgram(program);
  glBindTextureUnit(0, chain);
  glBindSampler(0, tail_sampler_.id());
  glDispatchCompute(1, 1, 1);
  // The dispatch writes through images, which GL does not order against later sampling or drawing
  // by itself: the next step samples level first − 1, and later draws render into the chain.
  glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT | GL_FRAMEBUFFER_BARRIER_BIT);
  for (uint32_t level = first - 1; level < state.count; ++level)
    glBindImageTexture(level - (first - 1), 0, 0, GL_FALSE, 0, GL_READ_ONLY, GL_RGBA16F);
}

}  // namespace torvane::render
