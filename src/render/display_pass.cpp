#include "render/display_pass.hpp"

#include "render/log.hpp"

namespace torvane::render {

void set_image_pass_state() {
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  glDisable(GL_CULL_FACE);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_FRAMEBUFFER_SRGB);
  glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

gl::Sampler create_linear_clamp_sampler() {
  gl::Sampler sampler = gl::create_sampler();
  glSamplerParameteri(sampler.id(), GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glSamplerParameteri(sampler.id(), GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glSamplerParameteri(sampler.id(), GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(sampler.id(), GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  return sampler;
}

void draw_into_display(PassContext& ctx, GLuint program, GLuint source, GLuint empty_vao) {
  glBindFramebuffer(GL_FRAMEBUFFER, ctx.target.spare_display_framebuffer());
  glViewport(0, 0, GLsizei(ctx.target.width()), GLsizei(ctx.target.height()));
  set_image_pass_state();
  glUseProgram(program);
  glBindTextureUnit(0, source);
  glBindSampler(0, 0);
  glBindVertexArray(empty_vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindVertexArray(0);
  glUseProgram(0);
  ctx.target.swap_display();
}

bool DisplayPass::ready() {
  if (!tried_) {
    tried_ = true;
    if (auto error = programs_.load(stem_)) log().warn("{} pass off: {}", stem_, *error);
    else {
      block_ = gl::create_buffer();
      empty_vao_ = gl::create_vertex_array();
    }
  }
  return programs_.base() != 0;
}

void DisplayPass::draw(PassContext& ctx, std::span<const std::byte> block, std::span<const PassTexture> textures,
                       const PassVariant& variant) {
  if (!ready()) return;
  const GLuint program = variant.key == 0 ? programs_.base() : programs_.get(variant.key, [&] { return variant.defines; });
  if (!program) return;
  if (!block.empty()) {
    if (block.size() > block_size_) {
      block_size_ = block.size();
      glNamedBufferData(block_.id(), GLsizeiptr(block_size_), nullptr, GL_STREAM_DRAW);
    }
    glNamedBufferSubData(block_.id(), 0, GLsizeiptr(block.size()), block.data());
    glBindBufferRange(GL_UNIFORM_BUFFER, 0, block_.id(), 0, GLsizeiptr(block.size()));
  }
  for (size_t i = 0; i < textures.size(); ++i) {
    glBindTextureUnit(GLuint(i + 1), textures[i].texture);
    glBindSampler(GLuint(i + 1), textures[i].sampler);
  }
  draw_into_display(ctx, program, ctx.target.display(), empty_vao_.id());
  for (size_t i = 0; i < textures.size(); ++i) glBindSampler(GLuint(i + 1), 0);
}

}  // namespace torvane::render
