/*
 * Records the three anti-aliasing passes of a view and keeps the images they hand on to each
 * other. record_edges() sizes the view's SmaaState and draws the edges, record_weights() turns
 * those into the weights image, and record_blend() passes the weights to blend_; they must run in
 * that order within a frame. SmaaState::drawn links them: the edges pass sets it, blending clears
 * it, and without it the later two do nothing. Programs, tables and the uniform buffer belong to
 * the pipeline and are built once by ready(), while the images belong to each view.
 */
#include "render/smaa.hpp"

#include <cstring>

#include "render/log.hpp"
#include "render/smaa_tables.hpp"

namespace torvane::render {

namespace {

// The Smaa block of smaa_common.glsl, std140.
struct SmaaBlock {
  float size[4];
  float params[4];
  int32_t steps[4];
};
// Three 16-byte vectors leave no std140 padding, so the struct can be copied to the buffer as it
// is.
static_assert(sizeof(SmaaBlock) == 48);

gl::Texture make_image(GLenum format, uint32_t width, uint32_t height) {
  gl::Texture texture = gl::create_texture(GL_TEXTURE_2D);
  glTextureStorage2D(texture.id(), 1, format, GLsizei(width), GLsizei(height));
  return texture;
}

gl::Framebuffer make_framebuffer(GLuint color) {
  gl::Framebuffer framebuffer = gl::create_framebuffer();
  glNamedFramebufferTexture(framebuffer.id(), GL_COLOR_ATTACHMENT0, color, 0);
  glNamedFramebufferDrawBuffer(framebuffer.id(), GL_COLOR_ATTACHMENT0);
  return framebuffer;
}

// Immutable storage cannot change size, so a new target size replaces both images and their
// framebuffers; assigning a fresh state also clears `drawn`.
void resize(SmaaState& state, uint32_t width, uint32_t height) {
  if (state.edges && state.width == width && state.height == height) return;
  state = SmaaState{};
  state.width = width;
  state.height = height;
  state.edges = make_image(GL_RG8, width, height);
  state.weights = make_image(GL_RGBA8, width, height);
  state.edges_framebuffer = make_framebuffer(state.edges.id());
  state.weights_framebuffer = make_framebuffer(state.weights.id());
}

SmaaBlock block_for(const PassContext& ctx, const Smaa& smaa) {
  const SmaaSettings s = smaa_settings(smaa.preset);
  const float w = float(ctx.target.width()), h = float(ctx.target.height());
  // Local contrast: an edge must be at least half the largest difference around it.
  return {{1.0f / w, 1.0f / h, w, h}, {s.threshold, 2.0f, s.corner_kept, 0.0f}, {s.search_steps, s.diagonal_steps, 0, 0}};
}

}  // namespace

SmaaSettings smaa_settings(Smaa::Preset preset) {
  switch (preset) {
    case Smaa::Preset::Low: return {0.15f, 4, 0, 1.0f};
    case Smaa::Preset::Medium: return {0.1f, 8, 0, 1.0f};
    case Smaa::Preset::High: return {0.1f, 16, 8, 0.25f};
    case Smaa::Preset::Ultra: return {0.05f, 32, 16, 0.25f};
  }
  // Reached only by a value outside the enumeration, which gets the High settings.
  return {0.1f, 16, 8, 0.25f};
}

bool SmaaPipeline::ready() {
  if (!tried_) {
    // Set before the attempt, so a failed load is warned about once and not tried again every
    // frame.
    tried_ = true;
    std::optional<std::string> error;
    if (!(error = gl::load_program("smaa_edges", edges_program_)))
      error = gl::load_program("smaa_weights", weights_program_);
    if (error) {
      log().warn("smaa passes off: {}", *error);
      edges_program_.reset();
      weights_program_.reset();
    } else {
      area_ = smaa_area_table();
      search_ = smaa_search_table();
      if (!upload(area_).valid() || !upload(search_).valid()) {
        // The final return tests this program, so dropping it keeps the passes off in later calls
        // too, when `tried_` skips the build.
        weights_program_.reset();
        return false;
      }
      // Past the image's side there are no edges: runs end there.
      edges_sampler_ = create_linear_clamp_sampler();
      for (GLenum axis : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T}) glSamplerParameteri(edges_sampler_.id(), axis, GL_CLAMP_TO_BORDER);
      const float none[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      glSamplerParameterfv(edges_sampler_.id(), GL_TEXTURE_BORDER_COLOR, none);
      block_ = gl::create_buffer();
      glNamedBufferStorage(block_.id(), sizeof(SmaaBlock), nullptr, GL_DYNAMIC_STORAGE_BIT);
      empty_vao_ = gl::create_vertex_array();
    }
  }
  return bool(weights_program_) && blend_.ready();
}

void SmaaPipeline::bind_block(PassContext& ctx, const Smaa& smaa) {
  const SmaaBlock block = block_for(ctx, smaa);
  glNamedBufferSubData(block_.id(), 0, sizeof block, &block);
  glBindBufferBase(GL_UNIFORM_BUFFER, 0, block_.id());
}

void SmaaPipeline::draw(GLuint framebuffer, uint32_t width, uint32_t height, GLuint program) {
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glViewport(0, 0, GLsizei(width), GLsizei(height));
  set_image_pass_state();
  glUseProgram(program);
  glBindVertexArray(empty_vao_.id());
  // The core profile needs a vertex array bound even though it supplies no attributes for the
  // three vertices.
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindVertexArray(0);
  glUseProgram(0);
}

void SmaaPipeline::record_edges(PassContext& ctx) {
  const Smaa* smaa = ctx.camera.is_null() ? nullptr : ctx.world.get<Smaa>(ctx.camera);
  SmaaState& state = ctx.view_state<SmaaState>();
  if (!smaa || !ctx.target.valid() || !ready()) {
    // Drops the view's images while the effect is off and leaves `drawn` false, so the other two
    // passes skip this frame.
    state = SmaaState{};
    return;
  }
  resize(state, ctx.target.width(), ctx.target.height());
  bind_block(ctx, *smaa);
  glBindTextureUnit(0, ctx.target.display());
  glBindSampler(0, 0);
  draw(state.edges_framebuffer.id(), state.width, state.height, edges_program_.id());
  state.drawn = true;
}

void SmaaPipeline::record_weights(PassContext& ctx) {
  const Smaa* smaa = ctx.camera.is_null() ? nullptr : ctx.world.get<Smaa>(ctx.camera);
  SmaaState& state = ctx.view_state<SmaaState>();
  if (!smaa || !state.drawn) return;
  // Filled and bound again because uniform binding 0 is shared state that may have changed since
  // the edges pass.
  bind_block(ctx, *smaa);
  glBindTextureUnit(0, state.edges.id());
  glBindSampler(0, edges_sampler_.id());
  glBindTextureUnit(1, area_.gpu->texture.id());
  glBindTextureUnit(2, search_.gpu->texture.id());
  for (GLuint unit : {1u, 2u}) glBindSampler(unit, 0);
  draw(state.weights_framebuffer.id(), state.width, state.height, weights_program_.id());
  // Sampler bindings outlive the pass; left bound, the border sampler would override the
  // parameters of the next texture on unit 0.
  glBindSampler(0, 0);
}

void SmaaPipeline::record_blend(PassContext& ctx) {
  const Smaa* smaa = ctx.camera.is_null() ? nullptr : ctx.world.get<Smaa>(ctx.camera);
  SmaaState& state = ctx.view_state<SmaaState>();
  if (!smaa || !state.drawn) return;
  // Cleared here so that a later frame whose edges pass did not run cannot blend with old weights.
  state.drawn = false;
  const SmaaBlock block = block_for(ctx, *smaa);
  std::byte bytes[sizeof block];
  std::memcpy(bytes, &block, sizeof block);
  const PassTexture weights{state.weights.id(), 0};
  blend_.draw(ctx, bytes, {&weights, 1});
}

}  // namespace torvane::render
