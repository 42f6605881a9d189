#include "render/view_target.hpp"

#include <algorithm>
#include <stdexcept>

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

void ViewTarget::resize(uint32_t width, uint32_t height) {
  if (width == width_ && height == height_ && (valid() || width == 0 || height == 0)) return;
  framebuffer_.reset();
  depth_framebuffer_.reset();
  motion_framebuffer_.reset();
  for (int i = 0; i < 2; ++i) {
    display_framebuffer_[i].reset();
    display_[i].reset();
  }
  color_.reset();
  depth_.reset();
  motion_.reset();
  width_ = width;
  height_ = height;
  if (width == 0 || height == 0) return;

  color_ = make_texture(kViewColorFormat, width, height, GL_LINEAR);
  depth_ = make_texture(kViewDepthFormat, width, height, GL_NEAREST);
  framebuffer_ = make_framebuffer(color_.id(), depth_.id(), width, height);
  depth_framebuffer_ = make_framebuffer(0, depth_.id(), width, height);
  bool complete = framebuffer_ && depth_framebuffer_;
  for (int i = 0; i < 2; ++i) {
    display_[i] = make_texture(GL_RGBA16F, width, height, GL_LINEAR);
    display_framebuffer_[i] = make_framebuffer(display_[i].id(), 0, width, height);
    complete = complete && display_framebuffer_[i];
  }
  if (complete && motion_enabled_) create_motion();
  if (!complete) {
    framebuffer_.reset();
    color_.reset();
    depth_.reset();
  }
}

void ViewTarget::set_motion_vectors(bool enabled) {
  motion_enabled_ = enabled;
  if (!enabled) {
    motion_framebuffer_.reset();
    motion_.reset();
  } else if (!motion_ && valid()) {
    create_motion();
  }
}

void ViewTarget::create_motion() {
  motion_ = make_texture(GL_RG16F, width_, height_, GL_NEAREST);
  motion_framebuffer_ = make_framebuffer(motion_.id(), depth_.id(), width_, height_);
  if (!motion_framebuffer_) motion_.reset();
}

void ViewTarget::clear(const glm::vec4& linear) const {
  if (!valid()) return;
  // Clears obey the scissor test and the write masks: open them all.
  glDisable(GL_SCISSOR_TEST);
  glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);
  const float color[4] = {linear.r, linear.g, linear.b, linear.a};
  glClearNamedFramebufferfv(framebuffer_.id(), GL_COLOR, 0, color);
  const float depth = kFarDepth;
  glClearNamedFramebufferfv(framebuffer_.id(), GL_DEPTH, 0, &depth);
}

void ViewTarget::bind() const {
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_.id());
  glViewport(0, 0, GLsizei(width_), GLsizei(height_));
}

void RenderPasses::add(RenderPass pass) {
  auto it = std::find_if(passes_.begin(), passes_.end(), [](const RenderPass& p) {
    return p.name == kTonemappingPass || p.name == kPostPass || p.name == kPresentPass;
  });
  insert_at(size_t(it - passes_.begin()), std::move(pass));
}

void RenderPasses::add_before(std::string_view anchor, RenderPass pass) { insert_at(index_of(anchor), std::move(pass)); }

void RenderPasses::add_after(std::string_view anchor, RenderPass pass) { insert_at(index_of(anchor) + 1, std::move(pass)); }

bool RenderPasses::contains(std::string_view name) const {
  return std::any_of(passes_.begin(), passes_.end(), [&](const RenderPass& p) { return p.name == name; });
}

std::vector<std::string> RenderPasses::names() const {
  std::vector<std::string> out;
  for (const auto& p : passes_) out.push_back(p.name);
  return out;
}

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
