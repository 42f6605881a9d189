/*
 * Hands over to the view target's pending display draw when target and output have the same size,
 * and otherwise draws the display image itself as one full-screen triangle.
 */
#include "render/present.hpp"

namespace torvane::render {

std::optional<std::string> PresentPipeline::init() {
  if (auto error = gl::load_program("present", program_)) return error;
  empty_vao_ = gl::create_vertex_array();
  return std::nullopt;
}

void PresentPipeline::record(PassContext& ctx) const {
  // The last display pass draws straight into the output when it can.
  if (ctx.output.width == ctx.target.width() && ctx.output.height == ctx.target.height() &&
      ctx.target.draw_pending_display_to(ctx.output.framebuffer))
    return;
  glBindFramebuffer(GL_FRAMEBUFFER, ctx.output.framebuffer);
  glViewport(0, 0, GLsizei(ctx.output.width), GLsizei(ctx.output.height));
  // The passes before may leave any of this state behind; a stray depth test, blend, scissor or
  // colour mask would lose or alter pixels of the triangle.
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  glDisable(GL_CULL_FACE);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_FRAMEBUFFER_SRGB);  // the shader encodes
  glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glUseProgram(program_.id());
  glBindTextureUnit(0, ctx.target.display());
  glBindVertexArray(empty_vao_.id());
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindVertexArray(0);
  glUseProgram(0);
}

}  // namespace torvane::render
