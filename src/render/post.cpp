#include "render/post.hpp"

#include <cmath>

#include "render/camera.hpp"
#include "render/tone_curves.hpp"

namespace torvane::render {

using engine::Entity;
using engine::World;

namespace {

std::optional<std::string> build(const char* stem, gl::Program& program) {
  std::string error;
  auto source = gl::load_shader_source(stem, error);
  if (!source) return error;
  auto built = gl::build_program(stem, *source);
  if (!built.program) return built.error;
  program = std::move(built.program);
  return std::nullopt;
}

// Full-screen drawing into the spare display image, which then becomes the display image.
void draw_into_display(PassContext& ctx, GLuint program, GLuint source, GLuint vao) {
  glBindFramebuffer(GL_FRAMEBUFFER, ctx.target.spare_display_framebuffer());
  glViewport(0, 0, GLsizei(ctx.target.width()), GLsizei(ctx.target.height()));
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  glDisable(GL_CULL_FACE);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_FRAMEBUFFER_SRGB);
  glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glUseProgram(program);
  glBindTextureUnit(0, source);
  glBindVertexArray(vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindVertexArray(0);
  glUseProgram(0);
  ctx.target.swap_display();
}

}  // namespace

std::optional<std::string> PostPipeline::init() {
  if (auto error = build("tonemapping", tonemapping_)) return error;
  if (auto error = build("post", post_)) return error;
  empty_vao_ = gl::create_vertex_array();
  return std::nullopt;
}

void PostPipeline::record_tonemapping(PassContext& ctx) const {
  float exposure = 1.0f;
  Tonemapping curve = Tonemapping::None;
  if (const Entity camera = ctx.camera; !camera.is_null()) {
    const Exposure* e = ctx.world.get<Exposure>(camera);
    exposure = exposure_scale(e ? e->ev100 : 0.0f);
    const Tonemapping* t = ctx.world.get<Tonemapping>(camera);
    curve = t ? *t : Tonemapping::AcesFitted;
  }
  glProgramUniform1f(tonemapping_.id(), 0, exposure);
  glProgramUniform1ui(tonemapping_.id(), 1, GLuint(curve));
  draw_into_display(ctx, tonemapping_.id(), ctx.target.color(), empty_vao_.id());
}

void PostPipeline::record_post(PassContext& ctx) const {
  const Entity camera = ctx.camera;
  if (camera.is_null()) return;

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
  if (const ChromaticAberration* a = ctx.world.get<ChromaticAberration>(camera); a && std::isfinite(a->intensity))
    aberration = {a->intensity, float(std::min<uint32_t>(a->max_samples, 64))};
  const bool aberrate = aberration.x != 0.0f && aberration.y >= 2.0f;
  if (lens.w == 0.0f && !aberrate) return;

  glProgramUniform4f(post_.id(), 0, lens.x, lens.y, lens.z, lens.w);
  glProgramUniform4f(post_.id(), 1, lens_axes.x, lens_axes.y, lens_axes.z, lens_axes.w);
  glProgramUniform2f(post_.id(), 2, aberration.x, aberration.y);
  draw_into_display(ctx, post_.id(), ctx.target.display(), empty_vao_.id());
}

}  // namespace torvane::render
