/*
 * Runs Dear ImGui as part of the app: one context with its font atlas, tied to the SDL and OpenGL
 * back ends when there is a window. The plugin opens a GUI frame in PreUpdate, systems wrapped by
 * `gui_system` add widgets while it is open, and Last turns it into draw data. A render pass then
 * draws that data onto the window. Without a window the same frames run at a fixed display size
 * and nothing is drawn. ImGui's current context is global state, so the code here selects its own
 * before calling into ImGui.
 */
#include "render/gui.hpp"

#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include "engine/time.hpp"
#include "render/gl.hpp"
#include "render/log.hpp"
#include "render/view_target.hpp"
#include "render/window.hpp"

namespace torvane::render {

using engine::App;
using engine::SystemContext;
using engine::World;

namespace {

// Latin, general punctuation (dashes, typographic quotes, bullet, ellipsis) and arrows: everything the
// windows write besides the names that controllers report.
constexpr ImWchar kGlyphRanges[] = {
    0x0020, 0x024F,  // Basic Latin, Latin-1 Supplement, Latin Extended-A and -B
    0x2010, 0x205E,  // General Punctuation
    0x2190, 0x21FF,  // Arrows
    0,
};

// Makes a context current for the lifetime of the guard.
class CurrentContext {
 public:
  // The old context is read in the initializer list, before the body replaces it, so nested guards
  // unwind to the right one.
  explicit CurrentContext(ImGuiContext* context) : previous_(ImGui::GetCurrentContext()) {
    ImGui::SetCurrentContext(context);
  }
  ~CurrentContext() { ImGui::SetCurrentContext(previous_); }
  CurrentContext(const CurrentContext&) = delete;
  CurrentContext& operator=(const CurrentContext&) = delete;

 private:
  ImGuiContext* previous_;
};

}  // namespace

std::filesystem::path gui_font_path() { return "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"; }

// Returns null when the file cannot be opened or is empty. A non-null result does not prove the
// font is usable: that shows when the atlas is built.
ImFont* add_font_file(ImFontAtlas& atlas, const std::filesystem::path& path, float size) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (bytes.empty()) return nullptr;
  // The atlas takes ownership of this buffer and releases it with ImGui's own allocator, so the
  // vector's memory cannot be handed over directly. The glyph ranges are kept by pointer until the
  // build, which their static storage allows.
  void* data = ImGui::MemAlloc(bytes.size());
  std::memcpy(data, bytes.data(), bytes.size());
  return atlas.AddFontFromMemoryTTF(data, int(bytes.size()), size, nullptr, kGlyphRanges);
}

// ---- GuiContext -------------------------------------------------------------------------------------

GuiContext::GuiContext(float font_size) : context_(ImGui::CreateContext()) {
  // Creating a context does not select it if another is already current, and `GetIO` below must
  // refer to the new one.
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  // Null names stop ImGui from keeping its settings and log files in the working directory.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  // The simulator owns the pointer (it hides or captures it for looking around).
  io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
  gui_font_ = add_font_file(*io.Fonts, gui_font_path(), font_size) != nullptr;
  if (gui_font_ && !io.Fonts->Build()) {
    log().warn("GUI font {} unusable; using the built-in font", gui_font_path().string());
    // Removes the failed font so that the default one added below becomes the atlas's first font,
    // which ImGui uses unless told otherwise.
    io.Fonts->Clear();
    gui_font_ = false;
  }
  if (!gui_font_) {
    io.Fonts->AddFontDefault();
    // Built here because a run without a window has no renderer back end to do it, and `NewFrame`
    // needs a finished atlas.
    io.Fonts->Build();
  }
}

// The source is left with a null context, which its destructor skips, so the context is destroyed
// once.
GuiContext::GuiContext(GuiContext&& other) noexcept
    : context_(std::exchange(other.context_, nullptr)), gui_font_(other.gui_font_) {}

GuiContext& GuiContext::operator=(GuiContext&& other) noexcept {
  if (this != &other) {
    if (context_) ImGui::DestroyContext(context_);
    context_ = std::exchange(other.context_, nullptr);
    gui_font_ = other.gui_font_;
  }
  return *this;
}

GuiContext::~GuiContext() {
  if (context_) ImGui::DestroyContext(context_);
}

// ---- Gui --------------------------------------------------------------------------------------------

Gui::Gui(Gui&& other) noexcept
    : context_(std::move(other.context_)),
      platform_(std::exchange(other.platform_, false)),
      renderer_(std::exchange(other.renderer_, false)),
      frame_open_(std::exchange(other.frame_open_, false)) {}

// Runs before the `context_` member is destroyed, because the back ends keep their state in that
// context.
Gui::~Gui() { detach_window(); }

bool Gui::attach_window(SDL_Window* window) {
  if (!context_.get() || has_window() || !window || !gl::has_current_context()) return false;
  CurrentContext use(context_.get());
  platform_ = ImGui_ImplSDL2_InitForOpenGL(window, SDL_GL_GetCurrentContext());
  // The renderer is tried only after the platform back end succeeds. If it fails, `platform_` is
  // still true, and `detach_window` undoes just that half.
  renderer_ = platform_ && ImGui_ImplOpenGL3_Init("#version 450 core");
  if (!renderer_) {
    log().error("the GUI cannot use the window; it is built but not drawn");
    detach_window();
    return false;
  }
  return true;
}

// Does nothing once both flags are false, so the Exit hook and the destructor can each call it.
void Gui::detach_window() {
  if (!context_.get() || !(platform_ || renderer_)) return;
  CurrentContext use(context_.get());
  ImGuiIO& io = ImGui::GetIO();
  // The back ends own GL objects and SDL cursors. Once the GL context or SDL's video subsystem is gone,
  // those went with it: only forget the back ends then.
  if (renderer_) {
    if (gl::has_current_context()) ImGui_ImplOpenGL3_Shutdown();
    io.BackendRendererUserData = nullptr;
    io.BackendRendererName = nullptr;
  }
  if (platform_) {
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0) ImGui_ImplSDL2_Shutdown();
    io.BackendPlatformUserData = nullptr;
    io.BackendPlatformName = nullptr;
  }
  platform_ = renderer_ = false;
}

// Leaves this context current on return, unlike `draw`; `gui_begin_frame` relies on that when it
// reads the IO flags.
void Gui::begin_frame(double delta, ImVec2 display_size) {
  if (!context_.get()) return;
  make_current();
  // Closes a frame that never reached `end_frame`, since ImGui does not accept two `NewFrame`
  // calls in a row.
  if (frame_open_) ImGui::EndFrame();
  ImGuiIO& io = ImGui::GetIO();
  if (has_window()) {
    ImGui_ImplOpenGL3_NewFrame();
    // This sets the display size and also its own delta time, so the assignment from the app's
    // clock has to stay after it. A delta of 0 becomes 0.0001 seconds there.
    ImGui_ImplSDL2_NewFrame();
  } else {
    io.DisplaySize = display_size;
  }
  // The app's clock, so that a fixed-step run gives the same GUI every time; never zero.
  io.DeltaTime = float(std::max(delta, 1e-4));
  ImGui::NewFrame();
  frame_open_ = true;
}

void Gui::end_frame() {
  if (!frame_open_) return;
  make_current();
  // `Render` also ends the frame. Its draw data stays valid until the next `NewFrame`, so `draw`
  // belongs between the two.
  ImGui::Render();
  frame_open_ = false;
}

void Gui::draw() const {
  if (!has_window()) return;
  CurrentContext use(context_.get());
  ImDrawData* data = ImGui::GetDrawData();
  if (data && data->Valid && data->CmdListsCount > 0) ImGui_ImplOpenGL3_RenderDrawData(data);
}

void Gui::process_event(const SDL_Event& event) const {
  if (!has_window()) return;
  CurrentContext use(context_.get());
  ImGui_ImplSDL2_ProcessEvent(&event);
}

// ---- Plugin -----------------------------------------------------------------------------------------

void GuiPlugin::build(App& app) {
  app.init_resource<GuiWantsInput>();
  Gui& gui = app.world.insert_resource(Gui{GuiContext{}});
  if (!gui.uses_gui_font()) log().info("GUI font {} not found; using the built-in font", gui_font_path().string());

  // Both are looked up once, while the plugin is built, so they must already be in the world for
  // the GUI to be attached here.
  const Window* window = app.world.resource<Window>();
  RenderPasses* passes = app.world.resource<RenderPasses>();
  if (window && passes && gui.attach_window(window->sdl_window())) {
    // Over everything else drawn onto the window, screen text included.
    const char* anchor = passes->contains(kScreenTextPass) ? kScreenTextPass : kPresentPass;
    passes->add_after(anchor, {kGuiPass, [](PassContext& ctx) {
                                       const Gui* g = ctx.world.resource<Gui>();
                                       if (!g || !ctx.output.window) return;
                                       // Earlier passes may leave another framebuffer or viewport
                                       // bound; framebuffer 0 is the window itself.
                                       glBindFramebuffer(GL_FRAMEBUFFER, 0);
                                       glViewport(0, 0, GLsizei(ctx.window_width), GLsizei(ctx.window_height));
                                       g->draw();
                                     }});
  }

  // Copied so that the system's closure does not depend on the plugin object still existing.
  const ImVec2 headless_size = headless_display_size;
  app.add_system(engine::Label::PreUpdate,
                 engine::system("torvane::render::gui_begin_frame", [headless_size](SystemContext& ctx) {
                   Gui* g = ctx.world.resource<Gui>();
                   if (!g) return;
                   const engine::Time* time = ctx.world.resource<engine::Time>();
                   g->begin_frame(time ? time->delta() : 0.0, headless_size);
                   const ImGuiIO& io = ImGui::GetIO();
                   // `NewFrame` has just updated these flags, so systems later in the frame can
                   // tell whether the GUI claims the keyboard or mouse.
                   ctx.world.set_resource_if_changed(GuiWantsInput{io.WantCaptureKeyboard, io.WantCaptureMouse});
                 }));
  app.add_system(engine::Label::Last, engine::system("torvane::render::gui_end_frame", [](SystemContext& ctx) {
                   if (Gui* g = ctx.world.resource<Gui>()) g->end_frame();
                 }));
  app.add_hook(engine::Hook::Exit, [](App& a) {
    if (Gui* g = a.world.resource<Gui>()) g->detach_window();
  });
}

void gui_event(World& world, const SDL_Event& event) {
  if (const Gui* g = world.resource<Gui>()) g->process_event(event);
}

// Wraps `fn` so that it is skipped while no frame is open, when ImGui calls that add widgets are
// not allowed. Such a system therefore has to run after `gui_begin_frame` and before
// `gui_end_frame`.
engine::SystemConfig gui_system(std::string name, engine::SystemFn fn) {
  return engine::system(std::move(name),
                        [fn = std::move(fn)](SystemContext& ctx) {
                          const Gui* g = ctx.world.resource<Gui>();
                          if (!g || !g->frame_open()) return;
                          g->make_current();
                          fn(ctx);
                        })
      .in_set(kGuiSet);
}

}  // namespace torvane::render
