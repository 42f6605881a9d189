/*
 * Draws text blocks held by entities onto the default framebuffer, through a GUI library context
 * of its own. ScreenTextPlugin::build creates a TextLayer, attaches its OpenGL backend, stores it
 * as a world resource and registers a pass whose callback finds the layer there and calls draw.
 * For each visible node draw measures the text, asks screen_text_origin for a place in logical
 * pixels and scales that to framebuffer pixels. attach has to succeed before draw does anything,
 * and the Exit hook drops the layer.
 */
#include "render/screen_text.hpp"

#include <backends/imgui_impl_opengl3.h>
#include <epoxy/gl.h>
#include <imgui.h>

#include <array>
#include <cmath>
#include <utility>

#include "engine/transform.hpp"
#include "render/gl.hpp"
#include "render/gui.hpp"
#include "render/log.hpp"
#include "render/view_target.hpp"
#include "render/window.hpp"

namespace torvane::render {

using engine::App;
using engine::World;

namespace {

// Text is drawn by the GUI library into a context of its own, which never takes input and keeps the
// settings window's context untouched. Its atlas holds the text font at the sizes the nodes use; other
// sizes scale the nearest.
constexpr std::array<float, 3> kBakedSizes{11.0f, 13.0f, 15.0f};

ImU32 colour_u32(const glm::vec4& c) { return ImGui::ColorConvertFloat4ToU32({c.r, c.g, c.b, c.a}); }

class TextLayer {
 public:
  explicit TextLayer(float scale) : context_(ImGui::CreateContext()), scale_(scale) {
    const Use use(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    for (float size : kBakedSizes) fonts_.push_back(add_font_file(*io.Fonts, screen_text_font_path(), size * scale));
    // A null first font or a failed atlas build replaces the list with one built-in font;
    // nearest_font recognises this case by the list's length.
    if (!fonts_.front() || !io.Fonts->Build()) {
      log().warn("screen text font {} unusable; using the GUI library's built-in font", screen_text_font_path());
      io.Fonts->Clear();
      fonts_.assign(1, io.Fonts->AddFontDefault());
      io.Fonts->Build();
    }
  }
  // The source keeps a null context, so its destructor returns early and the GUI context is
  // destroyed once.
  TextLayer(TextLayer&& other) noexcept
      : context_(std::exchange(other.context_, nullptr)),
        scale_(other.scale_),
        fonts_(std::move(other.fonts_)),
        renderer_(std::exchange(other.renderer_, false)) {}
  TextLayer(const TextLayer&) = delete;
  TextLayer& operator=(const TextLayer&) = delete;
  TextLayer& operator=(TextLayer&&) = delete;
  ~TextLayer() {
    if (!context_) return;
    {
      const Use use(context_);
      if (renderer_ && gl::has_current_context()) ImGui_ImplOpenGL3_Shutdown();
      // Without a current GL context the backend shutdown is skipped, so its pointers are cleared
      // by hand: the library expects no renderer backend to be registered when a context is
      // destroyed.
      ImGui::GetIO().BackendRendererUserData = nullptr;
      ImGui::GetIO().BackendRendererName = nullptr;
    }
    ImGui::DestroyContext(context_);
  }

  bool attach() {
    const Use use(context_);
    renderer_ = ImGui_ImplOpenGL3_Init("#version 450 core");
    return renderer_;
  }

  void draw(World& world, uint32_t width, uint32_t height) {
    if (!renderer_ || width == 0 || height == 0) return;
    const Use use(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = {float(width), float(height)};
    // The library needs a positive time step; a fixed one will do, as nothing here is animated.
    io.DeltaTime = 1.0f / 60.0f;
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    ImDrawList* list = ImGui::GetBackgroundDrawList();
    // Layout runs in logical pixels: a framebuffer 2560 wide at scale 2 gives a window 1280 wide.
    const glm::vec2 window{float(width) / scale_, float(height) / scale_};
    world.query<ScreenText>().each([&](engine::Entity e, ScreenText& node) {
      if (!shown(world, e) || node.text.empty()) return;
      ImFont* font = nearest_font(node.font_size);
      const float size = node.font_size * scale_;
      const ImVec2 text = font->CalcTextSizeA(size, FLT_MAX, 0.0f, node.text.c_str());
      const glm::vec2 content{text.x / scale_, text.y / scale_};
      const glm::vec2 at = screen_text_origin(node, content, window) * scale_;
      const glm::vec2 block = (content + glm::vec2(node.padding.x + node.padding.y, node.padding.z + node.padding.w)) * scale_;
      list->AddRectFilled({at.x, at.y}, {at.x + block.x, at.y + block.y}, colour_u32(node.background));
      // Rounding to whole framebuffer pixels keeps the glyphs from being blurred by filtering.
      list->AddText(font, size, {std::round(at.x + node.padding.x * scale_), std::round(at.y + node.padding.z * scale_)},
                    colour_u32(node.colour), node.text.c_str());
    });
    ImGui::Render();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, GLsizei(width), GLsizei(height));
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  }

 private:
  class Use {
   public:
    // Scope guard that restores the previously current context on every way out, early returns
    // included.
    explicit Use(ImGuiContext* c) : previous_(ImGui::GetCurrentContext()) { ImGui::SetCurrentContext(c); }
    ~Use() { ImGui::SetCurrentContext(previous_); }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

   private:
    ImGuiContext* previous_;
  };

  static bool shown(const World& world, engine::Entity e) {
    const auto* v = world.get<engine::Visibility>(e);
    if (v && *v == engine::Visibility::Hidden) return false;
    const auto* inherited = world.get<engine::InheritedVisibility>(e);
    // The entity's own Visible outranks an inherited invisible state; without an
    // InheritedVisibility the node is shown.
    return !inherited || inherited->visible || (v && *v == engine::Visibility::Visible);
  }

  ImFont* nearest_font(float size) const {
    if (fonts_.size() != kBakedSizes.size()) return fonts_.front();
    size_t best = 0;
    // Compares unscaled sizes. The strict comparison keeps the smaller font on a tie: 14 is as far
    // from 13 as from 15 and gets 13.
    for (size_t i = 1; i < kBakedSizes.size(); ++i)
      if (std::fabs(kBakedSizes[i] - size) < std::fabs(kBakedSizes[best] - size)) best = i;
    return fonts_[best];
  }

  ImGuiContext* context_;
  float scale_;
  std::vector<ImFont*> fonts_;
  bool renderer_ = false;
};

}  // namespace

glm::vec2 screen_text_origin(const ScreenText& node, glm::vec2 content, glm::vec2 window) {
  const glm::vec2 block = content + glm::vec2(node.padding.x + node.padding.y, node.padding.z + node.padding.w);
  // With right = 10, a window 1280 wide, text 200 wide and padding 4 + 4, the block is 208 wide
  // and x is 1280 - 10 - 208 = 1062.
  const float x = node.left ? *node.left : node.right ? window.x - *node.right - block.x : 0.0f;
  const float y = node.top ? *node.top : node.bottom ? window.y - *node.bottom - block.y : 0.0f;
  return {x, y};
}

std::string screen_text_font_path() { return "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"; }

void ScreenTextPlugin::build(App& app) {
  const Window* window = app.world.resource<Window>();
  RenderPasses* passes = app.world.resource<RenderPasses>();
  if (!window || !passes || !gl::has_current_context()) return;
  TextLayer layer(float(window->state().scale_factor));
  if (!layer.attach()) {
    log().error("screen text cannot use the window; it is kept but not drawn");
    return;
  }
  // Moving after attach is fine because the backend keeps its state in the GUI context, not in the
  // TextLayer object.
  app.world.insert_resource(std::make_shared<TextLayer>(std::move(layer)));
  const RenderPass pass{kScreenTextPass, [](PassContext& ctx) {
                          auto* layer = ctx.world.resource<std::shared_ptr<TextLayer>>();
                          if (layer && *layer) (*layer)->draw(ctx.world, ctx.window_width, ctx.window_height);
                        }};
  // Under the GUI, over the finished picture.
  if (passes->contains(kGuiPass))
    passes->add_before(kGuiPass, pass);
  else
    passes->add_after(kPresentPass, pass);
  // The pass looks the layer up on each run and holds no reference, so removing the resource
  // destroys it here.
  app.add_hook(engine::Hook::Exit, [](App& a) { a.world.remove_resource<std::shared_ptr<TextLayer>>(); });
}

}  // namespace torvane::render
