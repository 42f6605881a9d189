/*
 * Draws two image passes for the current view: one turns the HDR colour into the display image
 * through exposure, tone curve and an optional bloom blend, the other bends, fringes and darkens
 * that display image. Both reduce the camera's components to a few flags, fetch the shader variant
 * for those flags and give draw_into_display a callback that sets the uniforms. init must have
 * succeeded first, and tonemapping has to run before post, which reads its result.
 */
#include "render/post.hpp"

#include <cmath>

#include "render/auto_exposure.hpp"
#include "render/bloom.hpp"
#include "render/camera.hpp"
#include "render/display_pass.hpp"
#include "render/tone_curves.hpp"

namespace torvane::render {

using engine::Entity;
using engine::World;

namespace {

constexpr GLuint kExposureCorrectionBinding = 3;

// The variant `key` of `programs` and its twin that draws into the view's output.
template <class Defines>
DisplayPrograms variants(ProgramVariants& programs, uint64_t key, Defines&& defines) {
  // If the display variant is missing, its twin is not asked for and both ids are 0; the record
  // methods then draw nothing.
  const GLuint display = programs.get(key, defines);
  return {display, display ? output_variant(programs, key, defines) : 0};
}

}  // namespace

// Stops at the first program that fails, so the vertex array exists only once both have loaded. It
// holds no attributes, but the core profile wants one bound for any draw.
std::optional<std::string> PostPipeline::init() {
  if (auto error = tonemapping_.load("tonemapping")) return error;
  if (auto error = post_.load("post")) return error;
  empty_vao_ = gl::create_vertex_array();
  return std::nullopt;
}

void PostPipeline::record_tonemapping(PassContext& ctx) {
  float exposure = 1.0f;
  Tonemapping curve = Tonemapping::None;
  if (const Entity camera = ctx.camera; !camera.is_null()) {
    const Exposure* e = ctx.world.get<Exposure>(camera);
    exposure = exposure_scale(e ? e->ev100 : 0.0f);
    // Each EV doubles the factor: 1 gives ×2, −1 gives ×0.5. A NaN or infinite setting is skipped,
    // as it would spoil the whole image.
    if (const ColorGrading* g = ctx.world.get<ColorGrading>(camera); g && std::isfinite(g->exposure))
      exposure *= std::exp2(g->exposure);
    const Tonemapping* t = ctx.world.get<Tonemapping>(camera);
    curve = t ? *t : Tonemapping::AcesFitted;
  }
  // The metered correction of the automatic exposure, when the camera has one (auto_exposure.hpp).
  const AutoExposureState* metered =
      !ctx.camera.is_null() && ctx.world.has<AutoExposure>(ctx.camera) ? &ctx.view_state<AutoExposureState>() : nullptr;
  // While the state is not valid, correction stays 0, METERED is 0 and no buffer is bound.
  const bool corrected = metered && metered->valid();
  const GLuint correction = corrected ? metered->state.id() : 0;
  // The bloom's glow, when it is left to this pass to blend in (bloom.hpp).
  const std::optional<BloomComposite> bloom = pending_bloom(ctx);
  const uint64_t code = uint64_t(curve) & 0xff;
  // Bits 0–7 hold the curve, bit 8 the metering, bits 9 and up the bloom variant: curve 2,
  // metered, with bloom variant 1 gives 0x302. Whatever changes the defines must change the key
  // too, or different programs would share one.
  const uint64_t key = code | (corrected ? 0x100 : 0) | uint64_t(bloom_composite_variant(bloom)) << 9;
  const DisplayPrograms programs = variants(tonemapping_, key, [&] {
    const char* glow = bloom_composite_define(bloom);
    return shader_define("TONE_CURVE", int64_t(code)) + shader_define("METERED", corrected ? 1 : 0) +
           (glow ? shader_define(glow, 1) : std::string());
  });
  if (!programs.display) return;
  draw_into_display(ctx, programs, ctx.target.color_before_pending(), empty_vao_.id(), [exposure, correction, bloom](GLuint program) {
    if (correction) glBindBufferBase(GL_SHADER_STORAGE_BUFFER, kExposureCorrectionBinding, correction);
    glProgramUniform1f(program, 0, exposure);
    if (!bloom) return GLuint(0);
    bind_bloom_composite(program, *bloom);
    return GLuint(2);  // the chain's unit (bloom_composite.glsl)
  });
}

void PostPipeline::record_post(PassContext& ctx) {
  const Entity camera = ctx.camera;
  if (camera.is_null()) return;

  // lens.w is the on switch: it stays 0 until a non-neutral distortion sets it to 1.
  glm::vec4 lens(0.0f, 1.0f, 0.0f, 0.0f), lens_axes(1.0f, 1.0f, 0.5f, 0.5f);
  if (const LensDistortion* d = ctx.world.get<LensDistortion>(camera)) {
    const float intensity = std::isfinite(d->intensity) ? d->intensity : 0.0f;
    const float scale = std::isfinite(d->scale) && d->scale > 0.0f ? d->scale : 1.0f;
    if (intensity != 0.0f || scale != 1.0f) {
      lens = {intensity, scale, d->edge_curvature, 1.0f};
      lens_axes = {d->multiplier, d->center};
    }
  }
  glm::vec2 aberration(0.0f);
  // The cap applies before the conversion to float: 200 samples become 64, while 1 stays 1 and
  // turns the effect off below.
  if (const ChromaticAberration* a = ctx.world.get<ChromaticAberration>(camera); a && std::isfinite(a->intensity))
    aberration = {a->intensity, float(std::min<uint32_t>(a->max_samples, 64))};
  const bool aberrate = aberration.x != 0.0f && aberration.y >= 2.0f;
  const Vignette* vignette = ctx.world.get<Vignette>(camera);
  const bool vignetted = vignette && std::isfinite(vignette->intensity) && vignette->intensity != 0.0f;
  if (lens.w == 0.0f && !aberrate && !vignetted) return;

  const DisplayPrograms programs =
      variants(post_, (lens.w != 0.0f ? 1 : 0) | (aberrate ? 2 : 0) | (vignetted ? 4 : 0), [&] {
        return shader_define("LENS", lens.w != 0.0f) + shader_define("ABERRATION", aberrate) + shader_define("VIGNETTE", vignetted);
      });
  if (!programs.display) return;
  // Copied by value, so the callback holds no pointer into the world.
  const std::optional<Vignette> shape = vignetted ? std::optional<Vignette>(*vignette) : std::nullopt;
  draw_into_display(ctx, programs, ctx.target.display(), empty_vao_.id(), [=](GLuint program) {
    if (shape) {
      const Vignette& v = *shape;
      // The floor keeps 1/smoothness finite; fmax also turns a NaN smoothness into 0.001.
      glProgramUniform4f(program, 3, v.intensity, v.radius, std::fmax(v.smoothness, 1e-3f), v.roundness);
      glProgramUniform4f(program, 4, v.center.x, v.center.y, v.edge_compensation, 0.0f);
      glProgramUniform3f(program, 5, v.color.r, v.color.g, v.color.b);
    }
    if (lens.w != 0.0f) {
      glProgramUniform4f(program, 0, lens.x, lens.y, lens.z, lens.w);
      glProgramUniform4f(program, 1, lens_axes.x, lens_axes.y, lens_axes.z, lens_axes.w);
    }
    if (aberrate) glProgramUniform2f(program, 2, aberration.x, aberration.y);
    return GLuint(0);
  });
}

}  // namespace torvane::render
