/*
 * Runs full-screen passes that read the view's display image, write the spare one and then swap
 * the two. DisplayPass loads its programs on first use, picks a variant and binds a uniform block
 * and extra textures. draw() hands over to draw_into_display(), which either draws at once or,
 * when an output program exists, leaves the draw to the view target. draw_marked() draws twice at
 * once, using depth to limit the second draw to marked pixels.
 */
#include "render/display_pass.hpp"

#include <vector>

#include "render/log.hpp"

namespace torvane::render {

void set_image_pass_state() {
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  glDisable(GL_CULL_FACE);
  glDisable(GL_SCISSOR_TEST);
  // The shaders' values are stored as written, without a further sRGB encoding.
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

std::string output_define() { return shader_define("TO_OUTPUT", 1); }

// `inputs` binds what the program needs beyond the source and returns how many texture units it
// used, counted from 1; it may be empty. The lambda keeps copies of everything, since a deferred
// draw can run after this call has returned.
void draw_into_display(PassContext& ctx, DisplayPrograms programs, GLuint source, GLuint empty_vao,
                       std::function<GLuint(GLuint program)> inputs) {
  const GLsizei width = GLsizei(ctx.target.width()), height = GLsizei(ctx.target.height());
  auto draw = [=, inputs = std::move(inputs)](GLuint framebuffer, bool to_output) {
    const GLuint program = to_output ? programs.output : programs.display;
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glViewport(0, 0, width, height);
    set_image_pass_state();
    const GLuint samplers = inputs ? inputs(program) : 0;
    glUseProgram(program);
    glBindTextureUnit(0, source);
    glBindSampler(0, 0);
    glBindVertexArray(empty_vao);
    // The triangle has no vertex data, but the core profile still requires a bound vertex array.
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glUseProgram(0);
    // A bound sampler object overrides a texture's own parameters, so one left behind would change
    // how later passes read these units.
    for (GLuint unit = 1; unit <= samplers; ++unit) glBindSampler(unit, 0);
  };
  if (programs.output) {
    ctx.target.defer_display(std::move(draw));
  } else {
    draw(ctx.target.spare_display_framebuffer(), false);
    ctx.target.swap_display();
  }
}

bool DisplayPass::ready() {
  // Loading is tried once; after a failure the base program stays 0 and the draws return without
  // touching the display image.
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

// Key 0 means the base program, and the variant's defines are then not used.
GLuint DisplayPass::program(const PassVariant& variant) {
  return variant.key == 0 ? programs_.base() : programs_.get(variant.key, [&] { return variant.defines; });
}

void DisplayPass::bind_inputs(std::span<const std::byte> block, std::span<const PassTexture> textures) {
  if (!block.empty()) {
    // The buffer only grows, but the bound range is the block's own size: after a block of 64
    // bytes, one of 32 binds 32 bytes of the 64.
    if (block.size() > block_size_) {
      block_size_ = block.size();
      glNamedBufferData(block_.id(), GLsizeiptr(block_size_), nullptr, GL_STREAM_DRAW);
    }
    glNamedBufferSubData(block_.id(), 0, GLsizeiptr(block.size()), block.data());
    glBindBufferRange(GL_UNIFORM_BUFFER, 0, block_.id(), 0, GLsizeiptr(block.size()));
  }
  for (size_t i = 0; i < textures.size(); ++i) {
    // Unit 0 belongs to the source image, so two textures land on units 1 and 2.
    glBindTextureUnit(GLuint(i + 1), textures[i].texture);
    glBindSampler(GLuint(i + 1), textures[i].sampler);
  }
}

void DisplayPass::draw(PassContext& ctx, std::span<const std::byte> block, std::span<const PassTexture> textures,
                       const PassVariant& variant) {
  if (!ready()) return;
  const GLuint shading = program(variant);
  if (!shading) return;
  const GLuint output = output_variant(programs_, variant.key, [&] { return variant.defines; });
  // The spans may point at the caller's temporaries, so a draw that can be deferred needs copies.
  // It also captures `this`, so the pass must still exist when the draw runs.
  std::vector<std::byte> bytes(block.begin(), block.end());
  std::vector<PassTexture> bound(textures.begin(), textures.end());
  draw_into_display(ctx, {shading, output}, ctx.target.display(), empty_vao_.id(),
                    [this, bytes = std::move(bytes), bound = std::move(bound)](GLuint) {
                      bind_inputs(bytes, bound);
                      return GLuint(bound.size());
                    });
}

namespace {

// The marks of draw_marked() (per view): a depth image of the view's size and the framebuffer that
// pairs it with the spare display image.
struct DisplayMarks {
  gl::Texture depth;
  gl::Framebuffer framebuffer;
  uint32_t width = 0, height = 0;
};

}  // namespace

void DisplayPass::draw_marked(PassContext& ctx, std::span<const std::byte> block, std::span<const PassTexture> textures,
                              const PassVariant& marking, const PassVariant& finishing) {
  if (!ready()) return;
  const GLuint first = program(marking), second = program(finishing);
  if (!first || !second) return;
  DisplayMarks& marks = ctx.view_state<DisplayMarks>();
  const uint32_t width = ctx.target.width(), height = ctx.target.height();
  // The storage is immutable, so a new view size needs a new depth texture.
  if (!marks.framebuffer || marks.width != width || marks.height != height) {
    marks.depth = gl::create_texture(GL_TEXTURE_2D);
    glTextureStorage2D(marks.depth.id(), 1, GL_DEPTH_COMPONENT16, GLsizei(width), GLsizei(height));
    marks.framebuffer = gl::create_framebuffer();
    glNamedFramebufferTexture(marks.framebuffer.id(), GL_DEPTH_ATTACHMENT, marks.depth.id(), 0);
    marks.width = width;
    marks.height = height;
  }
  // Attached on each call, because every swap changes which image is the spare one.
  glNamedFramebufferTexture(marks.framebuffer.id(), GL_COLOR_ATTACHMENT0, ctx.target.spare_display(), 0);
  bind_inputs(block, textures);
  glBindFramebuffer(GL_FRAMEBUFFER, marks.framebuffer.id());
  glViewport(0, 0, GLsizei(width), GLsizei(height));
  set_image_pass_state();
  glBindTextureUnit(0, ctx.target.display());
  glBindSampler(0, 0);
  glBindVertexArray(empty_vao_.id());
  // Every depth is written by the first draw; the second's triangle lies at depth 0 (clip control
  // zero to one, view_target.hpp).
  glEnable(GL_DEPTH_TEST);
  // GL writes depth only while the depth test is enabled, hence GL_ALWAYS instead of switching it
  // off. As it overwrites the old marks, no clear is needed.
  glDepthMask(GL_TRUE);
  glDepthFunc(GL_ALWAYS);
  glUseProgram(first);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glDepthMask(GL_FALSE);
  // The second draw reaches just the pixels whose stored depth is exactly 0; the others keep the
  // first draw's colour.
  glDepthFunc(GL_EQUAL);
  glUseProgram(second);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  // set_image_pass_state() covers neither the depth function nor the depth mask, so both are put
  // back here.
  glDepthFunc(GL_GREATER);
  glDepthMask(GL_TRUE);
  glDisable(GL_DEPTH_TEST);
  glBindVertexArray(0);
  glUseProgram(0);
  for (size_t i = 0; i < textures.size(); ++i) glBindSampler(GLuint(i + 1), 0);
  ctx.target.swap_display();
}

}  // namespace torvane::render
