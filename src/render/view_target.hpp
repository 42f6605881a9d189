// The HDR view target that scenes render into, and the named passes that fill it each frame.
//
// Images of a view target, all of the window's size:
//   color    RGBA16F, linear HDR scene colour
//   depth    DEPTH_COMPONENT32F
//   spare    RGBA16F, made on first use: a second `color` that a pass remaking the whole colour (TAA)
//            writes into, and that then stands for `color` until the next frame (spare_color())
// A view target of several samples per pixel (the camera's Msaa) has multisampled colour, depth and
// motion images for the scene passes, which draw into framebuffer(); the "resolve" pass, right after
// "main_transparent", averages them into the single-sampled `color` and `motion` images that every
// later pass reads. depth() and the framebuffers stay multisampled: passes that draw with the scene's
// depth go before "resolve". With one sample `color` and `motion` are the images drawn into and the
// resolve does nothing.
//   display  RGBA16F, two of them taking turns: the display-referred image (linear, in [0, 1]) that
//            the "tonemapping" pass makes from `color`. A full-screen pass after it reads display(),
//            writes its result into the spare image (spare_display_framebuffer()) and calls
//            swap_display(); "present" sRGB-encodes display() into the window, so whatever the last
//            pass left there is what the window and its screenshots show (the last pass may draw
//            it straight into the window in present's place: defer_display()).
//   motion   RG16F, only while the camera asks for motion vectors: per pixel the screen motion of the
//            surface since the previous frame, in texture coordinates (this frame's position minus
//            the previous one; GL's v runs upward); 0 where nothing was drawn
//
// Depth conventions (reversed Z): clip control GL_LOWER_LEFT / GL_ZERO_TO_ONE, a 32-bit float depth
// texture cleared to 0.0 (the far plane), depth test GL_GREATER. Passes may rely on these and must
// leave clip control as it is.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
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
  // (Re)creates the textures when the size or the samples per pixel differ; a side of zero releases
  // them. A sample count the GL cannot give falls to the largest lower one it can (one warning).
  void resize(uint32_t width, uint32_t height, uint32_t samples = 1);
  // Clears colour to `linear` and depth to the far plane. The clear is carried out by the first
  // bind() or bind_scene_motion() that follows, in the same framebuffer as that pass's draws, or
  // before any accessor below hands out the images: on a tiled software rasteriser a clear of its own
  // framebuffer costs a whole extra pass over the image.
  void clear(const glm::vec4& linear) const;
  // Clears the motion image (if there is one) to 0, deferred like clear(): by bind_scene_motion(),
  // or before motion(), drawn_motion() or prepass_framebuffer(true) hand the image out.
  void clear_motion() const;
  // Binds the framebuffer for drawing and sets the viewport to the whole target.
  void bind() const;
  // Binds scene_motion_framebuffer() (which must exist) likewise, carrying out both pending clears.
  void bind_scene_motion() const;

  bool valid() const { return bool(framebuffer_); }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  uint32_t samples() const { return samples_; }
  // The scene passes' colour and depth, and their colour alone (multisampled with samples() > 1).
  GLuint framebuffer() const {
    return finish_color(), finish_clear(), (spare_drawn() ? spare_framebuffer_ : framebuffer_).id();
  }
  GLuint color_framebuffer() const {
    return finish_color(), finish_clear(), (spare_drawn() ? spare_color_framebuffer_ : color_framebuffer_).id();
  }
  // The single-sampled scene colour (after "resolve" when multisampled).
  GLuint color() const { return finish_color(), color_before_pending(); }
  // The colour and motion images the scene passes draw into: the multisampled ones with samples() > 1,
  // otherwise color() and motion().
  GLuint drawn_color() const { return finish_color(), finish_clear(), samples_ > 1 ? color_ms_.id() : color(); }

  // A pass's draw into color() that the passes reading the colour after it can compute themselves (the
  // bloom's glow), left pending: color(), drawn_color(), framebuffer(), color_framebuffer(), bind() and
  // bind_scene_motion() carry it out first, for any other pass; a reader that folds it in takes
  // color_before_pending().
  // Only one is pending at a time; clear(), resolve() and resize() drop it.
  void defer_color(std::function<void()> draw) { pending_color_ = std::move(draw); }
  bool color_pending() const { return bool(pending_color_); }
  GLuint color_before_pending() const { return finish_clear(), (spare_in_use_ ? spare_color_ : color_).id(); }
  // A second single-sampled colour image (created on first use), for a pass that makes the whole colour
  // anew from color() and cannot write over what it reads. Once it has written it calls
  // use_spare_color(): until the next clear() or resolve(), color() is the spare image, and with one
  // sample so are drawn_color() and the colour of framebuffer(), color_framebuffer() and bind(), so the
  // passes after it read and draw into the new colour without a copy. The scene_motion_framebuffer()
  // and the prepass keep the scene's own image.
  GLuint spare_color();
  void use_spare_color() { spare_in_use_ = bool(spare_color_); }
  GLuint drawn_motion() const { return finish_motion_clear(), samples_ > 1 ? motion_ms_.id() : motion_.id(); }
  // The scene passes' depth texture (GL_TEXTURE_2D_MULTISAMPLE with samples() > 1).
  GLuint depth() const { return finish_clear(), depth_.id(); }
  // Averages the multisampled colour and motion images into color() and motion(); nothing with one
  // sample.
  void resolve() const;

  // The display image as the passes so far have left it, and the spare one to write the next into.
  // Each first carries out a display draw left pending (defer_display()).
  GLuint display() const { return finish_display(), display_[current_].id(); }
  GLuint spare_display() const { return finish_display(), display_[1 - current_].id(); }
  GLuint spare_display_framebuffer() const { return finish_display(), display_framebuffer_[1 - current_].id(); }
  void swap_display() { current_ = 1 - current_; }

  // A display pass's draw, into `framebuffer` (with the view's size): the display pass's own result
  // (`to_output` false) or that result as "present" would write it to the view's output, clamped and
  // sRGB-encoded after the display image's rounding (true).
  using DisplayDraw = std::function<void(GLuint framebuffer, bool to_output)>;
  // Leaves a display pass's draw pending, after carrying out one pending already. The next pass that
  // asks for the display image has it drawn there first; if none does, "present" draws it straight
  // into the output (draw_pending_display_to()) and has no scene of its own to draw. A draw into the
  // output is still drawn into the display image when display() is asked for afterwards. clear() and
  // resize() drop it.
  void defer_display(DisplayDraw draw);
  // Draws the pending display draw into `framebuffer` for the output; false when there is none.
  bool draw_pending_display_to(GLuint framebuffer);

  // Creates (true) or releases (false) the motion-vector image; it follows later resizes.
  void set_motion_vectors(bool enabled);
  // The single-sampled motion-vector image (after "resolve" when multisampled), 0 when there is none.
  GLuint motion() const { return finish_motion_clear(), motion_.id(); }
  // Framebuffer of the prepass: the depth texture, plus the motion image as colour 0 when `motion`
  // is asked for and exists (otherwise no colour).
  GLuint prepass_framebuffer(bool motion) const {
    finish_clear();
    if (motion) finish_motion_clear();
    return motion && motion_ ? motion_framebuffer_.id() : depth_framebuffer_.id();
  }
  // The scene passes' colour, the motion image as colour 1 and depth; 0 without a motion image.
  GLuint scene_motion_framebuffer() const { return scene_motion_framebuffer_.id(); }

 private:
  void create_motion();
  void release();
  // Carries out a clear still pending in the framebuffer bound now, or (`bound` false) in framebuffer_.
  void finish_clear(bool bound = false) const;
  // Likewise for the motion image: in scene_motion_framebuffer() bound now, or in its own framebuffer.
  void finish_motion_clear(bool bound = false) const;
  // Carries out the pending display draw (defer_display()) into the spare display image.
  void finish_display() const;
  // Carries out the pending colour draw (defer_color()).
  void finish_color() const;
  // The spare colour stands for the image drawn into (one sample, after use_spare_color()).
  bool spare_drawn() const { return spare_in_use_ && samples_ == 1; }

  // With samples_ > 1, the *_ms images are the multisampled ones drawn into and color_/motion_ the
  // resolved ones; with one sample only color_/motion_ exist.
  gl::Texture color_, depth_, display_[2], motion_, color_ms_, motion_ms_;
  gl::Framebuffer framebuffer_, color_framebuffer_, display_framebuffer_[2], depth_framebuffer_, motion_framebuffer_;
  gl::Framebuffer scene_motion_framebuffer_;
  gl::Framebuffer resolved_color_framebuffer_, resolved_motion_framebuffer_;
  gl::Texture spare_color_;
  gl::Framebuffer spare_framebuffer_, spare_color_framebuffer_;  // with one sample: as framebuffer_, color_framebuffer_
  uint32_t width_ = 0, height_ = 0, samples_ = 1;
  uint32_t requested_samples_ = 1, samples_for_request_ = 1;  // the last Msaa asked for, and what it gave
  mutable int current_ = 0;
  mutable DisplayDraw pending_display_;
  mutable std::function<void()> pending_color_;
  bool motion_enabled_ = false;
  mutable bool clear_pending_ = false, motion_clear_pending_ = false, spare_in_use_ = false;
  mutable glm::vec4 clear_color_{0.0f};
};

// State that a pass keeps per camera from frame to frame (histories, tables): one value of each type
// per view, created on first use. It lives as long as its camera is drawn every frame; a frame in which
// the camera is not drawn (inactive, despawned, no target) drops it.
class ViewState {
 public:
  template <class T>
  T& get() {
    std::shared_ptr<void>& slot = items_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return *static_cast<T*>(slot.get());
  }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> items_;
};

// Where a view's finished image goes: the window (framebuffer 0) or a camera's RenderTarget texture.
struct ViewOutput {
  GLuint framebuffer = 0;
  uint32_t width = 0, height = 0;
  bool window = true;
};

// What a pass sees while it records its commands, once per view and frame. A pass binds what it draws
// into (ctx.target.bind() for the view target) and sets the GL state it needs; it must not change the
// pass list while it runs. `camera` is the Camera3d the view is drawn from, null for a window that no
// camera draws into (its passes then show the clear colour); it always has GlobalTransform and
// Projection. Passes meant for the window alone (overlays after "present") check `output.window`.
struct PassContext {
  engine::World& world;
  ViewTarget& target;
  uint32_t window_width, window_height;  // the default framebuffer, in pixels
  engine::Entity camera = engine::Entity::null();
  ViewOutput output;
  ViewState* state = nullptr;  // this view's own state (never null while the renderer runs the passes)

  template <class T>
  T& view_state() const {
    return state->get<T>();
  }
};

struct RenderPass {
  std::string name;
  std::function<void(PassContext&)> record;
};

inline constexpr const char* kClearPass = "clear";
inline constexpr const char* kResolvePass = "resolve";
inline constexpr const char* kTonemappingPass = "tonemapping";
inline constexpr const char* kPostPass = "post";
inline constexpr const char* kPresentPass = "present";

// The ordered list of passes run each frame. The renderer installs "clear" first and the image
// passes "tonemapping", "post" and "present" last; other passes go in between, except overlays drawn
// onto the window after "present" (the GUI). Pass names are unique; a duplicate name or an unknown
// anchor is a programming error (std::logic_error).
class RenderPasses {
 public:
  // Adds the pass after the HDR passes: just before the first of "tonemapping", "post" and
  // "present" (at the end when there is none of them).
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
