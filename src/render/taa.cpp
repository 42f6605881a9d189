/*
 * Averages each frame of a view with those before it to smooth its edges. record_jitter() picks
 * the frame's sub-pixel offset from a counter; record() then blends the drawn frame with one
 * history image and writes the result both to the other history image and to the view's colour.
 * The two share a per-view TaaState, whose images swap roles after each draw.
 */
#include "render/taa.hpp"

#include <cmath>

#include "engine/transform.hpp"
#include "render/camera.hpp"
#include "render/display_pass.hpp"

namespace torvane::render {

namespace {

// Mirrors the digits of index in the given base behind the point: 3 in base 2 is 11, giving 0.5 +
// 0.25 = 0.75.
float halton(uint64_t index, uint32_t base) {
  float f = 1.0f, r = 0.0f;
  for (uint64_t i = index; i > 0; i /= base) {
    f /= float(base);
    r += f * float(i % base);
  }
  return r;
}

// The camera moved or turned too far for its history to mean anything.
bool cut(const glm::dmat4& before, const glm::dmat4& now) {
  if (glm::length(glm::dvec3(now[3]) - glm::dvec3(before[3])) > kTaaCutDistance) return true;
  const glm::dvec3 a = glm::normalize(glm::dvec3(before[2])), b = glm::normalize(glm::dvec3(now[2]));
  // Rounding can push the dot product of two unit vectors just past 1, where acos gives NaN and
  // the comparison would be false; the clamp prevents that.
  return std::acos(std::clamp(glm::dot(a, b), -1.0, 1.0)) > kTaaCutAngle;
}

void resize(TaaState& state, uint32_t width, uint32_t height) {
  if (state.history[0] && state.width == width && state.height == height) return;
  // Storage from glTextureStorage2D cannot change size, so a new size replaces the whole state,
  // which also clears valid and previous_camera.
  state = TaaState{};
  state.width = width;
  state.height = height;
  for (int i = 0; i < 2; ++i) {
    state.history[i] = gl::create_texture(GL_TEXTURE_2D);
    glTextureStorage2D(state.history[i].id(), 1, GL_RGBA16F, GLsizei(width), GLsizei(height));
    state.framebuffer[i] = gl::create_framebuffer();
    glNamedFramebufferTexture(state.framebuffer[i].id(), GL_COLOR_ATTACHMENT0, state.history[i].id(), 0);
    const GLenum buffers[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    glNamedFramebufferDrawBuffers(state.framebuffer[i].id(), 2, buffers);
  }
}

}  // namespace

glm::vec2 taa_jitter(uint64_t frame) {
  const uint64_t i = frame % 8 + 1;  // Halton starts at index 1 (index 0 is the corner)
  return {halton(i, 2) - 0.5f, halton(i, 3) - 0.5f};
}

std::optional<std::string> TaaPipeline::init() {
  if (auto error = gl::load_program("taa", program_)) return error;
  empty_vao_ = gl::create_vertex_array();
  linear_ = create_linear_clamp_sampler();
  return std::nullopt;
}

void TaaPipeline::record_jitter(PassContext& ctx) const {
  engine::World& world = ctx.world;
  if (ctx.camera.is_null() || !world.has<TemporalAntiAliasing>(ctx.camera)) return;
  if (!world.has<MipBias>(ctx.camera)) world.insert(ctx.camera, MipBias{-1.0f});
  TaaState& state = ctx.view_state<TaaState>();
  const TemporalJitter jitter{taa_jitter(state.frame++)};
  world.set_if_changed(ctx.camera, jitter);
}

void TaaPipeline::record(PassContext& ctx) const {
  engine::World& world = ctx.world;
  TemporalAntiAliasing* taa = ctx.camera.is_null() ? nullptr : world.get<TemporalAntiAliasing>(ctx.camera);
  TaaState& state = ctx.view_state<TaaState>();
  // The result goes into the next history and, in the same draw, into the view's spare colour, which
  // then becomes the view's colour: the passes after this one may draw into it (bloom) while the history
  // keeps the result alone.
  const GLuint resolved = taa && ctx.target.valid() ? ctx.target.spare_color() : 0;
  if (!resolved) {
    state = TaaState{};
    return;
  }
  // resize() may replace the whole state; the jitter counter is carried across it so that the
  // sequence goes on.
  const uint64_t frame = state.frame;
  resize(state, ctx.target.width(), ctx.target.height());
  state.frame = frame;

  const glm::dmat4 camera(world.get<engine::GlobalTransform>(ctx.camera)->matrix);
  bool reset = !state.valid || taa->reset || !ctx.target.motion();
  if (state.previous_camera && cut(*state.previous_camera, camera)) reset = true;
  // Stored on reset frames too, so that the next frame is compared with this one and a single jump
  // restarts the history once.
  state.previous_camera = camera;
  if (taa->reset) {
    taa->reset = false;
    world.set_changed<TemporalAntiAliasing>(ctx.camera);
  }

  // One image is read while the other is written, since sampling a texture while drawing into it
  // is undefined in OpenGL.
  const int next = 1 - state.current;
  glNamedFramebufferTexture(state.framebuffer[next].id(), GL_COLOR_ATTACHMENT1, resolved, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, state.framebuffer[next].id());
  glViewport(0, 0, GLsizei(state.width), GLsizei(state.height));
  set_image_pass_state();
  glUseProgram(program_.id());
  glProgramUniform1i(program_.id(), 0, reset ? 1 : 0);
  glBindTextureUnit(0, ctx.target.color());
  glBindSampler(0, 0);
  glBindTextureUnit(1, state.history[state.current].id());
  glBindSampler(1, linear_.id());
  glBindTextureUnit(2, ctx.target.motion());
  glBindSampler(2, 0);
  glBindVertexArray(empty_vao_.id());
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindVertexArray(0);
  glUseProgram(0);
  // A bound sampler object overrides the parameters of the next texture on unit 1, so it is
  // removed.
  glBindSampler(1, 0);
  ctx.target.use_spare_color();
  state.current = next;
  state.valid = true;
}

}  // namespace torvane::render
