/*
 * Turns a view's metered brightness into an exposure correction, once as plain CPU arithmetic and
 * once as the compute dispatch that record() sets up. exposure_target() and adapt_exposure() hold
 * the arithmetic and touch no GL state; CompensationCurve serves both exposure_target() and the
 * table that record() uploads. init() has to run before record(), since it builds the program
 * without bloom and the white mask that record() falls back on. The histogram and the correction
 * stay in GPU buffers from frame to frame, and read_exposure_correction() fetches the correction
 * from there.
 */
#include "render/auto_exposure.hpp"

#include <algorithm>
#include <cmath>

#include "engine/time.hpp"
#include "render/log.hpp"
#include "render/scene_gpu.hpp"
#include "render/tone_curves.hpp"

namespace torvane::render {

// Strictly rising, finite x is what evaluate() relies on: two points at the same x would make it
// divide by zero. Unordered or duplicate points refuse the whole curve; they are not sorted or
// merged.
std::optional<CompensationCurve> CompensationCurve::from_points(std::vector<glm::vec2> points) {
  if (points.empty()) return std::nullopt;
  for (size_t i = 0; i < points.size(); ++i) {
    if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y)) return std::nullopt;
    if (i > 0 && !(points[i].x > points[i - 1].x)) return std::nullopt;
  }
  return CompensationCurve{std::move(points)};
}

float CompensationCurve::evaluate(float ev) const {
  if (points.empty()) return 0.0f;
  // Negated so that a NaN brightness lands on the first point. Past these two tests ev lies
  // strictly between the first and last x, so upper_bound() returns neither begin() nor end() and
  // both neighbours exist.
  if (!(ev > points.front().x)) return points.front().y;
  if (!(ev < points.back().x)) return points.back().y;
  const auto upper = std::upper_bound(points.begin(), points.end(), ev, [](float x, const glm::vec2& p) { return x < p.x; });
  const glm::vec2 a = *(upper - 1), b = *upper;
  // Between the points (−4, 0) and (0, 2), ev = −1 gives 0 + 2 · 3 / 4 = 1.5.
  return a.y + (b.y - a.y) * (ev - a.x) / (b.x - a.x);
}

float exposure_target(std::span<const float> histogram, const AutoExposure& settings) {
  double total = 0.0;
  // fmax() returns the other operand for a NaN, so NaN and negative weights count as zero here and
  // in the loop below.
  for (float w : histogram) total += std::fmax(w, 0.0f);
  if (!(total > 0.0) || histogram.empty()) return 0.0f;
  const double lo = std::clamp<double>(settings.filter.x, 0.0, 1.0) * total;
  // A filter with its bounds swapped collapses to an empty interval; nothing is counted then and
  // the result is 0.
  const double hi = std::max<double>(lo, std::clamp<double>(settings.filter.y, 0.0, 1.0) * total);
  const double width = double(settings.range.y - settings.range.x) / double(histogram.size());
  double below = 0.0, sum = 0.0, counted = 0.0;
  for (size_t i = 0; i < histogram.size(); ++i) {
    const double w = std::fmax(histogram[i], 0.0f);
    // The part of this bin that lies between lo and hi in the running sum, so a bin cut by a
    // percentile counts in part. Weights 2, 6, 2 with a filter of 0.1 to 0.9 give lo = 1, hi = 9
    // and parts 1, 6, 1.
    const double inside = std::clamp(below + w, lo, hi) - std::clamp(below, lo, hi);
    // A bin stands for its centre: with 64 bins over −8 to 8 the width is 0.25 and bin 0 counts as
    // −7.875.
    sum += inside * (settings.range.x + (double(i) + 0.5) * width);
    counted += inside;
    below += w;
  }
  if (!(counted > 0.0)) return 0.0f;
  const float mean = float(sum / counted);
  const float compensation = settings.compensation_curve ? settings.compensation_curve->evaluate(mean) : 0.0f;
  return std::clamp(compensation - mean, settings.range.x, settings.range.y);
}

float adapt_exposure(float current, float target, float dt, const AutoExposure& settings) {
  const float delta = target - current;
  // A NaN correction would otherwise carry over from call to call, so it restarts at 0; a bad
  // target or time step just holds the current value.
  if (!std::isfinite(delta) || !(dt > 0.0f)) return std::isfinite(current) ? current : 0.0f;
  const float distance = std::fmax(settings.exponential_transition_distance, 1e-6f);
  if (delta > 0.0f) {
    const float step = std::fmax(settings.speed_brighten, 0.0f) * dt;
    // At 3 EV/s, dt = 0.1 and distance 1.5 the step is 0.3: a delta of 3 moves by 0.3, a delta of
    // 0.5 by 0.5 · 0.3 / 1.5 = 0.1. The outer limit of delta prevents overshoot when the step
    // exceeds the distance.
    return current + std::fmin(std::fmin(step, delta * step / distance), delta);
  }
  const float step = std::fmax(settings.speed_darken, 0.0f) * dt;
  // All three candidates are negative or zero here, so fmax() picks the smallest move.
  return current + std::fmax(std::fmax(-step, delta * step / distance), delta);
}

}  // namespace torvane::render

namespace torvane::render {

using engine::World;

namespace {

constexpr int kStride = 2;  // auto_exposure.glsl's lattice of bloom taps relies on it
constexpr GLuint kGroupSamples = 32;  // samples along each side of a work group (auto_exposure.glsl)
constexpr GLuint kMaskUnit = 1;

}  // namespace

std::optional<std::string> AutoExposurePipeline::init() {
  auto metering = gl::build_compute_program("auto_exposure");
  if (!metering.program) return metering.error;
  // Slot 0 is marked as tried from the start, so metering_program() does not build it; it has to
  // be filled here.
  metering_[0] = std::move(metering.program);
  white_mask_ = gl::create_texture(GL_TEXTURE_2D);
  glTextureStorage2D(white_mask_.id(), 1, GL_RGBA8, 1, 1);
  const uint8_t white[4] = {255, 255, 255, 255};
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTextureSubImage2D(white_mask_.id(), 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, white);
  return std::nullopt;
}

void AutoExposurePipeline::record(PassContext& ctx) const {
  World& world = ctx.world;
  const AutoExposure* settings = ctx.camera.is_null() ? nullptr : world.get<AutoExposure>(ctx.camera);
  AutoExposureState& state = ctx.view_state<AutoExposureState>();
  if (!settings) {
    state = AutoExposureState{};
    return;
  }
  // The CPU writes these buffers just this once; their storage flags of 0 rule out later writes
  // through glNamedBufferSubData(). The correction has to stay the first member, because
  // read_exposure_correction() reads offset 0.
  if (!state.valid()) {
    const uint32_t zeros[kHistogramBins] = {};
    state.histogram = gl::create_buffer();
    glNamedBufferStorage(state.histogram.id(), sizeof zeros, zeros, 0);
    const struct {
      float correction = 0.0f;
      uint32_t groups_done = 0;
    } start;
    state.state = gl::create_buffer();
    glNamedBufferStorage(state.state.id(), sizeof start, &start, 0);
  }
  float exposure = exposure_scale(0.0f);
  if (const Exposure* e = world.get<Exposure>(ctx.camera)) exposure = exposure_scale(e->ev100);
  if (const ColorGrading* g = world.get<ColorGrading>(ctx.camera); g && std::isfinite(g->exposure))
    exposure *= std::exp2(g->exposure);
  glm::vec2 range = settings->range;
  // An empty, reversed or non-finite range has no usable bin width, so both the curve table and
  // the shader get the substitute.
  if (!(range.y > range.x) || !std::isfinite(range.x) || !std::isfinite(range.y)) range = {-8.0f, 8.0f};

  // The white texel stays bound when no mask is set and also when the mask's image is not usable.
  GLuint mask = white_mask_.id(), mask_sampler = 0;
  if (settings->metering_mask) {
    const GpuImage& image = upload(*settings->metering_mask);
    if (image.valid() && image.levels > 0) {
      mask = image.texture.id();
      mask_sampler = image.sampler.id();
    }
  }
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, state.histogram.id());
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, state.state.id());

  const engine::Time* time = world.resource<engine::Time>();
  float curve[33];
  for (int i = 0; i < 33; ++i) {
    // 33 samples span 32 equal steps and include both ends: −8 to 8 is sampled each 0.5 EV.
    const float ev = range.x + (range.y - range.x) * float(i) / 32.0f;
    curve[i] = settings->compensation_curve ? settings->compensation_curve->evaluate(ev) : 0.0f;
  }
  // The bloom's glow, when it is left to the colour's readers to blend in (bloom.hpp).
  const std::optional<BloomComposite> bloom = pending_bloom(ctx);
  const GLuint program = metering_program(bloom);
  // Without a program the buffers are left alone, so the correction keeps its last value.
  if (!program) return;
  glUseProgram(program);
  glProgramUniform4f(program, 0, exposure, range.x, range.y, settings->metering_mask ? 1.0f : 0.0f);
  glProgramUniform1i(program, 1, kStride);
  glProgramUniform4f(program, 2, range.x, range.y, settings->filter.x, settings->filter.y);
  glProgramUniform4f(program, 3, settings->speed_brighten, settings->speed_darken, settings->exponential_transition_distance,
                     time ? time->delta_f32() : 0.0f);
  glProgramUniform1fv(program, 4, 33, curve);
  // color() would have the pending bloom drawn into the image first, and the program would then
  // fold it in a second time.
  glBindTextureUnit(0, ctx.target.color_before_pending());
  glBindSampler(0, 0);
  if (bloom) bind_bloom_composite(program, *bloom);
  glBindTextureUnit(kMaskUnit, mask);
  glBindSampler(kMaskUnit, mask_sampler);
  // Rounds up to whole groups: a width of 1920 gives 960 samples and 30 groups, a height of 1080
  // gives 540 samples and 17 groups. At least one group runs even for a tiny view, since the last
  // group does the adapting.
  const GLuint groups_x = (ctx.target.width() / kStride + kGroupSamples - 1) / kGroupSamples,
               groups_y = (ctx.target.height() / kStride + kGroupSamples - 1) / kGroupSamples;
  glDispatchCompute(std::max(groups_x, 1u), std::max(groups_y, 1u), 1);
  glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_UNIFORM_BARRIER_BIT);
  glUseProgram(0);
  glBindSampler(kMaskUnit, 0);
  // Unit 2 is where bind_bloom_composite() put its sampler; left bound, it would override the
  // parameters of the next texture there.
  if (bloom) glBindSampler(2, 0);
}

GLuint AutoExposurePipeline::metering_program(const std::optional<BloomComposite>& bloom) const {
  const int variant = bloom_composite_variant(bloom);
  gl::Program& program = metering_[variant];
  // The flag is set before building, so a variant that fails is logged once and not rebuilt each
  // frame; its id then makes record() return early.
  if (!program && !tried_[variant]) {
    tried_[variant] = true;
    auto built = gl::build_compute_program("auto_exposure", bloom_composite_define(bloom));
    if (!built.program) log().error("automatic exposure with bloom: {}", built.error);
    program = std::move(built.program);
  }
  return program.id();
}

std::optional<float> read_exposure_correction(const PassContext& ctx) {
  if (!ctx.state) return std::nullopt;
  const AutoExposureState& state = ctx.view_state<AutoExposureState>();
  if (!state.valid()) return std::nullopt;
  float value = 0.0f;
  glGetNamedBufferSubData(state.state.id(), 0, sizeof value, &value);
  return value;
}

}  // namespace torvane::render
