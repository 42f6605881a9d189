// The HDR view target that scenes render into, and the named passes that fill it each frame.
//
// Depth conventions (reversed Z): clip control GL_LOWER_LEFT / GL_ZERO_TO_ONE, a 32-bit float depth
// texture cleared to 0.0 (the far plane), depth test GL_GREATER. Passes may rely on these and must
// leave clip control as it is.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <glm/vec4.hpp>

#include "engine/world.hpp"
#include "render/gl.hpp"

namespace torvane::render {

// The colour the view target is cleared to each frame: linear, HDR (components may exceed 1).
struct ClearColor {
  glm::vec4 linear{0.0f, 0.0f, 0.0f, 1.0f};
  bool operator==(const ClearColor&) const = default;
};

inline constexpr GLenum kViewColorFormat = GL_RGBA16F;
inline constexpr GLenum kViewDepthFormat = GL_DEPTH_COMPONENT32F;
inline constexpr float kFarDepth = 0.0f;  // what the depth texture is cleared to

// Sets the context-wide reversed-Z state (clip control, depth function, clear depth).
void apply_reversed_z_state();

class ViewTarget {
 public:
  // (Re)creates the textures when the size differs; a side of zero releases them.
  void resize(uint32_t width, uint32_t height);
  // Clears colour to `linear` and depth to the far plane.
  void clear(const glm::vec4& linear) const;
  // Binds the framebuffer for drawing and sets the viewport to the whole target.
  void bind() const;

  bool valid() const { return bool(framebuffer_); }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  GLuint framebuffer() const { return framebuffer_.id(); }
  GLuint color() const { return color_.id(); }
  GLuint depth() const { return depth_.id(); }

 private:
  gl::Texture color_, depth_;
  gl::Framebuffer framebuffer_;
  uint32_t width_ = 0, height_ = 0;
};

// What a pass sees while it records its commands. A pass binds what it draws into (ctx.target.bind()
// for the view target) and sets the GL state it needs; it must not change the pass list while it runs.
struct PassContext {
  engine::World& world;
  ViewTarget& target;
  uint32_t window_width, window_height;  // the default framebuffer, in pixels
};

struct RenderPass {
  std::string name;
  std::function<void(PassContext&)> record;
};

inline constexpr const char* kClearPass = "clear";
inline constexpr const char* kPresentPass = "present";

// The ordered list of passes run each frame. The renderer installs "clear" first and "present" last;
// other passes go in between, except overlays drawn onto the window after "present" (the GUI). Pass
// names are unique; a duplicate name or an unknown anchor is a programming error (std::logic_error).
class RenderPasses {
 public:
  // Adds the pass just before "present" (at the end when there is none).
  void add(RenderPass pass);
  void add_before(std::string_view anchor, RenderPass pass);
  void add_after(std::string_view anchor, RenderPass pass);
  bool contains(std::string_view name) const;
  std::vector<std::string> names() const;
  const std::vector<RenderPass>& passes() const { return passes_; }

 private:
  void insert_at(size_t index, RenderPass pass);
  size_t index_of(std::string_view name) const;  // throws when absent

  std::vector<RenderPass> passes_;
};

}  // namespace torvane::render
