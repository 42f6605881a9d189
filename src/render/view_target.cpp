/*
 * Builds the images and framebuffers a view is drawn into, and keeps the ordered list of passes
 * that draw it. resize() creates the whole set or leaves the target empty; the motion images and
 * the spare colour are extras whose failure leaves the rest usable. Clears, a colour draw and a
 * display draw are only recorded when asked for, and the finish_*() methods carry them out once a
 * bind or an accessor needs the image. A new path to an image therefore has to call the matching
 * finish_*() first.
 */
#include "render/view_target.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "render/log.hpp"

namespace torvane::render {

void apply_reversed_z_state() {
  glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
  glDepthFunc(GL_GREATER);
  glClearDepth(kFarDepth);
}

namespace {

gl::Texture make_texture(GLenum format, uint32_t width, uint32_t height, GLenum filter) {
  gl::Texture texture = gl::create_texture(GL_TEXTURE_2D);
  glTextureStorage2D(texture.id(), 1, format, GLsizei(width), GLsizei(height));
  glTextureParameteri(texture.id(), GL_TEXTURE_MIN_FILTER, GLint(filter));
  glTextureParameteri(texture.id(), GL_TEXTURE_MAG_FILTER, GLint(filter));
  glTextureParameteri(texture.id(), GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTextureParameteri(texture.id(), GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  return texture;
}

gl::Texture make_multisample_texture(GLenum format, uint32_t width, uint32_t height, uint32_t samples) {
  gl::Texture texture = gl::create_texture(GL_TEXTURE_2D_MULTISAMPLE);
  // The last argument fixes the sample positions. Multisampled attachments of one framebuffer must
  // agree on that and on the sample count. Filters and wrap modes are not set, as multisample
  // textures accept none.
  glTextureStorage2DMultisample(texture.id(), GLsizei(samples), format, GLsizei(width), GLsizei(height), GL_TRUE);
  return texture;
}

// The sample counts (above 1) that the GL offers for a multisampled texture of `format`.
std::vector<GLint> sample_counts(GLenum format) {
  GLint count = 0;
  glGetInternalformativ(GL_TEXTURE_2D_MULTISAMPLE, format, GL_NUM_SAMPLE_COUNTS, 1, &count);
  std::vector<GLint> counts(size_t(std::max(count, 0)));
  if (!counts.empty()) glGetInternalformativ(GL_TEXTURE_2D_MULTISAMPLE, format, GL_SAMPLES, count, counts.data());
  return counts;
}

// The largest sample count, at most `wanted`, that every image format of a view target offers.
uint32_t supported_samples(uint32_t wanted) {
  static const std::vector<GLint> color = sample_counts(kViewColorFormat), depth = sample_counts(kViewDepthFormat),
                                  motion = sample_counts(GL_RG16F);
  uint32_t best = 1;
  for (GLint c : color) {
    // Colour, depth and motion images share framebuffers, so a count has to be in all three lists.
    // With 16, 8, 4, 2 for colour, 8, 4 for depth, 4, 2 for motion and 8 wanted, only 4 is in all
    // three, so 4 is given.
    const bool everywhere = std::find(depth.begin(), depth.end(), c) != depth.end() &&
                            std::find(motion.begin(), motion.end(), c) != motion.end();
    if (everywhere && c > 1 && uint32_t(c) <= wanted) best = std::max(best, uint32_t(c));
  }
  return best;
}

// A framebuffer with an optional colour texture and an optional depth texture; empty when incomplete.
gl::Framebuffer make_framebuffer(GLuint color, GLuint depth, uint32_t width, uint32_t height) {
  gl::Framebuffer framebuffer = gl::create_framebuffer();
  if (color) glNamedFramebufferTexture(framebuffer.id(), GL_COLOR_ATTACHMENT0, color, 0);
  if (depth) glNamedFramebufferTexture(framebuffer.id(), GL_DEPTH_ATTACHMENT, depth, 0);
  glNamedFramebufferDrawBuffer(framebuffer.id(), color ? GL_COLOR_ATTACHMENT0 : GL_NONE);
  glNamedFramebufferReadBuffer(framebuffer.id(), color ? GL_COLOR_ATTACHMENT0 : GL_NONE);
  const GLenum status = glCheckNamedFramebufferStatus(framebuffer.id(), GL_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    log().error("view target {}x{} incomplete (status 0x{:04x})", width, height, status);
    return {};
  }
  return framebuffer;
}

}  // namespace

// Pending work is dropped, not run, because the images it would draw into are about to go. The
// size, the sample counts and motion_enabled_ survive, so resize() can tell what was asked for and
// recreate the motion image.
void ViewTarget::release() {
  clear_pending_ = motion_clear_pending_ = spare_in_use_ = false;
  pending_display_ = nullptr;
  pending_color_ = nullptr;
  spare_framebuffer_.reset();
  spare_color_framebuffer_.reset();
  spare_color_.reset();
  framebuffer_.reset();
  scene_motion_framebuffer_.reset();
  color_framebuffer_.reset();
  depth_framebuffer_.reset();
  motion_framebuffer_.reset();
  resolved_color_framebuffer_.reset();
  resolved_motion_framebuffer_.reset();
  for (int i = 0; i < 2; ++i) {
    display_framebuffer_[i].reset();
    display_[i].reset();
  }
  color_.reset();
  color_ms_.reset();
  depth_.reset();
  motion_.reset();
  motion_ms_.reset();
}

void ViewTarget::resize(uint32_t width, uint32_t height, uint32_t samples) {
  // The supported count is looked up, and the warning logged, only when the request changes, so
  // repeated calls stay cheap and quiet. Asking for 0 or 1 sample gives 1 without a warning.
  if (samples != requested_samples_) {
    requested_samples_ = samples;
    samples = supported_samples(samples);
    if (samples != std::max(requested_samples_, 1u))
      log().warn("{} samples per pixel asked for, {} given", requested_samples_, samples);
    samples_for_request_ = samples;
  }
  samples = samples_for_request_;
  // With equal numbers a target that failed to build is not valid(), so it is tried again on the
  // next call, while a zero side counts as done.
  if (width == width_ && height == height_ && samples == samples_ && (valid() || width == 0 || height == 0)) return;
  release();
  width_ = width;
  height_ = height;
  samples_ = samples;
  if (width == 0 || height == 0) return;

  color_ = make_texture(kViewColorFormat, width, height, GL_LINEAR);
  bool complete = true;
  if (samples > 1) {
    color_ms_ = make_multisample_texture(kViewColorFormat, width, height, samples);
    depth_ = make_multisample_texture(kViewDepthFormat, width, height, samples);
    resolved_color_framebuffer_ = make_framebuffer(color_.id(), 0, width, height);
    complete = bool(resolved_color_framebuffer_);
  } else {
    depth_ = make_texture(kViewDepthFormat, width, height, GL_NEAREST);
  }
  const GLuint drawn_color = samples > 1 ? color_ms_.id() : color_.id();
  framebuffer_ = make_framebuffer(drawn_color, depth_.id(), width, height);
  color_framebuffer_ = make_framebuffer(drawn_color, 0, width, height);
  depth_framebuffer_ = make_framebuffer(0, depth_.id(), width, height);
  complete = complete && framebuffer_ && color_framebuffer_ && depth_framebuffer_;
  for (int i = 0; i < 2; ++i) {
    display_[i] = make_texture(GL_RGBA16F, width, height, GL_LINEAR);
    display_framebuffer_[i] = make_framebuffer(display_[i].id(), 0, width, height);
    complete = complete && display_framebuffer_[i];
  }
  // Motion comes last since it attaches depth_ and the drawn colour. It is not counted in
  // `complete`: without it the target still works.
  if (complete && motion_enabled_) create_motion();
  if (!complete) release();
}

void ViewTarget::set_motion_vectors(bool enabled) {
  motion_enabled_ = enabled;
  if (!enabled) {
    motion_framebuffer_.reset();
    scene_motion_framebuffer_.reset();
    resolved_motion_framebuffer_.reset();
    motion_.reset();
    motion_ms_.reset();
  } else if (!motion_ && valid()) {
    create_motion();
  }
}

// Leaves either the full set of motion images and framebuffers or none, so a set motion_ means
// that its framebuffers exist too.
void ViewTarget::create_motion() {
  motion_ = make_texture(GL_RG16F, width_, height_, GL_NEAREST);
  if (samples_ > 1) {
    motion_ms_ = make_multisample_texture(GL_RG16F, width_, height_, samples_);
    resolved_motion_framebuffer_ = make_framebuffer(motion_.id(), 0, width_, height_);
  }
  // Made before drawn_motion() is called below, because that accessor may carry out a pending
  // motion clear through this framebuffer.
  motion_framebuffer_ = make_framebuffer(samples_ > 1 ? motion_ms_.id() : motion_.id(), depth_.id(), width_, height_);
  // Colour, then motion as colour 1, and depth: the opaque scene pass writes its motion vectors too.
  scene_motion_framebuffer_ = make_framebuffer(drawn_color(), depth_.id(), width_, height_);
  if (scene_motion_framebuffer_) {
    // make_framebuffer() handles a single colour attachment, so the second is added afterwards and
    // completeness checked anew.
    glNamedFramebufferTexture(scene_motion_framebuffer_.id(), GL_COLOR_ATTACHMENT1, drawn_motion(), 0);
    const GLenum buffers[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    glNamedFramebufferDrawBuffers(scene_motion_framebuffer_.id(), 2, buffers);
    if (glCheckNamedFramebufferStatus(scene_motion_framebuffer_.id(), GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
      scene_motion_framebuffer_.reset();
  }
  if (!motion_framebuffer_ || !scene_motion_framebuffer_ || (samples_ > 1 && !resolved_motion_framebuffer_)) {
    motion_framebuffer_.reset();
    scene_motion_framebuffer_.reset();
    resolved_motion_framebuffer_.reset();
    motion_.reset();
    motion_ms_.reset();
  }
}

GLuint ViewTarget::spare_color() {
  if (spare_color_ || !valid()) return spare_color_.id();
  spare_color_ = make_texture(kViewColorFormat, width_, height_, GL_LINEAR);
  // With several samples the scene keeps drawing into color_ms_ and the spare stands for the
  // resolved colour alone, so it gets no framebuffers here.
  if (samples_ == 1) {
    spare_framebuffer_ = make_framebuffer(spare_color_.id(), depth_.id(), width_, height_);
    spare_color_framebuffer_ = make_framebuffer(spare_color_.id(), 0, width_, height_);
    if (!spare_framebuffer_ || !spare_color_framebuffer_) {
      spare_framebuffer_.reset();
      spare_color_framebuffer_.reset();
      spare_color_.reset();
    }
  }
  return spare_color_.id();
}

void ViewTarget::resolve() const {
  // These two happen whatever the sample count, ahead of the early return: after resolve() color()
  // is color_ again.
  spare_in_use_ = false;
  pending_color_ = nullptr;
  if (samples_ <= 1 || !valid()) return;
  // The blits below read the multisampled images, so a clear not yet run has to reach them first;
  // otherwise a view that drew nothing would show old contents.
  finish_clear();
  finish_motion_clear();
  glDisable(GL_SCISSOR_TEST);
  glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  const auto blit = [&](GLuint from, GLuint to) {
    glBlitNamedFramebuffer(from, to, 0, 0, GLint(width_), GLint(height_), 0, 0, GLint(width_), GLint(height_),
                           GL_COLOR_BUFFER_BIT, GL_NEAREST);
  };
  blit(color_framebuffer_.id(), resolved_color_framebuffer_.id());
  // The motion framebuffer's colour is the multisampled motion image.
  if (motion_ms_ && resolved_motion_framebuffer_) blit(motion_framebuffer_.id(), resolved_motion_framebuffer_.id());
}

void ViewTarget::defer_display(DisplayDraw draw) {
  finish_display();
  pending_display_ = std::move(draw);
}

bool ViewTarget::draw_pending_display_to(GLuint framebuffer) {
  if (!pending_display_) return false;
  pending_display_(framebuffer, true);
  return true;
}

void ViewTarget::finish_color() const {
  if (!pending_color_) return;
  // Taken out before it runs: the draw may itself call color() or bind(), which come back here and
  // must find nothing pending, or they would start it again.
  const std::function<void()> draw = std::move(pending_color_);
  pending_color_ = nullptr;
  draw();
}

void ViewTarget::finish_display() const {
  if (!pending_display_) return;
  const DisplayDraw draw = std::move(pending_display_);
  pending_display_ = nullptr;
  draw(display_framebuffer_[1 - current_].id(), false);
  // Swapped after the draw, so that a display() called inside it still returns the previous image.
  // With current_ 0 the draw writes image 1, and then current_ becomes 1.
  current_ = 1 - current_;
}

void ViewTarget::clear(const glm::vec4& linear) const {
  if (!valid()) return;
  // The state a clear leaves behind, as before the clear was deferred: passes after "clear" find the
  // scissor test off and the masks open.
  glDisable(GL_SCISSOR_TEST);
  glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);
  // Only the latest colour is kept, so two clears in a row cost one. Draws still pending are
  // dropped, so none of them lands on top of the new clear.
  clear_color_ = linear;
  clear_pending_ = true;
  pending_display_ = nullptr;
  pending_color_ = nullptr;
  spare_in_use_ = false;
}

void ViewTarget::finish_clear(bool bound) const {
  if (!clear_pending_) return;
  clear_pending_ = false;
  // Clears obey the scissor test and the write masks: open them all, and give the caller's back.
  const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
  GLboolean color_mask[4], depth_mask = GL_TRUE;
  glGetBooleani_v(GL_COLOR_WRITEMASK, 0, color_mask);
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depth_mask);
  glDisable(GL_SCISSOR_TEST);
  glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);
  const float color[4] = {clear_color_.r, clear_color_.g, clear_color_.b, clear_color_.a};
  const float depth = kFarDepth;
  // With `bound` set the caller has already bound the framebuffer to clear, as bind() and
  // bind_scene_motion() do. The depth is passed directly, so glClearDepth plays no part.
  if (bound) {
    glClearBufferfv(GL_COLOR, 0, color);
    glClearBufferfv(GL_DEPTH, 0, &depth);
  } else {
    glClearNamedFramebufferfv(framebuffer_.id(), GL_COLOR, 0, color);
    glClearNamedFramebufferfv(framebuffer_.id(), GL_DEPTH, 0, &depth);
  }
  if (scissor) glEnable(GL_SCISSOR_TEST);
  glColorMaski(0, color_mask[0], color_mask[1], color_mask[2], color_mask[3]);
  glDepthMask(depth_mask);
}

void ViewTarget::bind() const {
  // The pending colour draw may bind framebuffers of its own, so it runs before this one is bound.
  // finish_clear(true) has to come last, as it clears whatever is bound.
  finish_color();
  glBindFramebuffer(GL_FRAMEBUFFER, (spare_drawn() ? spare_framebuffer_ : framebuffer_).id());
  glViewport(0, 0, GLsizei(width_), GLsizei(height_));
  finish_clear(true);
}

void ViewTarget::clear_motion() const { motion_clear_pending_ = bool(motion_); }

void ViewTarget::finish_motion_clear(bool bound) const {
  if (!motion_clear_pending_) return;
  motion_clear_pending_ = false;
  if (!motion_) return;
  const float zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  if (bound) {
    glDisable(GL_SCISSOR_TEST);
    // Motion is colour 1 in the scene motion framebuffer but colour 0 in motion_framebuffer_,
    // hence the different indices in the two branches.
    glColorMaski(1, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearBufferfv(GL_COLOR, 1, zero);
  } else {
    glClearNamedFramebufferfv(motion_framebuffer_.id(), GL_COLOR, 0, zero);
  }
}

void ViewTarget::bind_scene_motion() const {
  finish_color();
  glBindFramebuffer(GL_FRAMEBUFFER, scene_motion_framebuffer_.id());
  glViewport(0, 0, GLsizei(width_), GLsizei(height_));
  finish_clear(true);
  finish_motion_clear(true);
}

// Passes added one after another keep their order: with clear, tonemapping and present, adding A
// and then B gives clear, A, B, tonemapping, present.
void RenderPasses::add(RenderPass pass) {
  auto it = std::find_if(passes_.begin(), passes_.end(), [](const RenderPass& p) {
    return p.name == kTonemappingPass || p.name == kPostPass || p.name == kPresentPass;
  });
  insert_at(size_t(it - passes_.begin()), std::move(pass));
}

void RenderPasses::add_before(std::string_view anchor, RenderPass pass) { insert_at(index_of(anchor), std::move(pass)); }

// The new pass goes directly behind the anchor, so adding A and then B after the same one leaves B
// ahead of A.
void RenderPasses::add_after(std::string_view anchor, RenderPass pass) { insert_at(index_of(anchor) + 1, std::move(pass)); }

bool RenderPasses::contains(std::string_view name) const {
  return std::any_of(passes_.begin(), passes_.end(), [&](const RenderPass& p) { return p.name == name; });
}

std::vector<std::string> RenderPasses::names() const {
  std::vector<std::string> out;
  for (const auto& p : passes_) out.push_back(p.name);
  return out;
}

// The checks come before the insertion, so a rejected pass leaves the list as it was.
void RenderPasses::insert_at(size_t index, RenderPass pass) {
  if (pass.name.empty() || pass.name.find('/') != std::string::npos)
    throw std::logic_error("render pass name \"" + pass.name + "\" must be non-empty and without '/'");
  if (contains(pass.name)) throw std::logic_error("render pass " + pass.name + " added twice");
  if (!pass.record) throw std::logic_error("render pass " + pass.name + " has nothing to record");
  passes_.insert(passes_.begin() + std::ptrdiff_t(index), std::move(pass));
}

size_t RenderPasses::index_of(std::string_view name) const {
  for (size_t i = 0; i < passes_.size(); ++i)
    if (passes_[i].name == name) return i;
  throw std::logic_error("no render pass named " + std::string(name));
}

}  // namespace torvane::render
