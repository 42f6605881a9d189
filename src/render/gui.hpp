// The immediate-mode GUI drawn over the view (settings window, joystick window).
//
// GuiPlugin creates the GUI context and, when the renderer has a window, hooks it to SDL (events, mouse,
// keyboard, display size) and to OpenGL. Each frame:
//   PreUpdate  "torvane::render::gui_begin_frame" starts a GUI frame and updates GuiWantsInput
//   Update     systems of the set "gui" (see gui_system) draw their windows
//   Last       "torvane::render::gui_end_frame" ends the frame and builds its draw data
//   render     the pass "gui", right after "present", draws it onto the window, so window screenshots
//              show the GUI
// SDL events reach the GUI through gui_event(), which the window's event pump calls for every event.
//
// Without a window (the plugin added to an app with no renderer, or before it) the GUI runs headless:
// frames are built with a fixed display size and nothing is drawn. Add the plugin after RenderPlugin.
//
// The context keeps no settings file. Text uses DejaVu Sans when the font file is installed, the GUI
// library's built-in font otherwise.
#pragma once

#include <imgui.h>

#include <filesystem>
#include <string>

#include <SDL.h>

#include "engine/app.hpp"
#include "engine/schedule.hpp"

namespace torvane::render {

inline constexpr const char* kGuiSet = "gui";
inline constexpr const char* kGuiPass = "gui";
inline constexpr const char* kScreenTextPass = "screen_text";  // drawn under the GUI (render/screen_text)
inline constexpr float kGuiFontSize = 16.0f;

// Whether the GUI wants the keyboard or the mouse this frame (a text field has focus, the pointer is over
// a window, ...): other input handling should then leave those devices alone.
struct GuiWantsInput {
  bool keyboard = false;
  bool mouse = false;
  bool operator==(const GuiWantsInput&) const = default;
};

// Where the GUI font is looked for.
std::filesystem::path gui_font_path();

// Adds a TrueType font file to the atlas at a pixel size, with the glyph ranges of the GUI; nothing
// when the file is missing, empty or unusable.
ImFont* add_font_file(ImFontAtlas& atlas, const std::filesystem::path& path, float size);

// An owned GUI context with the simulator's settings: no settings file, the GUI font (or the built-in one)
// and its glyph ranges (Latin, general punctuation such as • … “ ” —, arrows). Creating one makes it
// current; destroying it leaves no context current if it was.
class GuiContext {
 public:
  explicit GuiContext(float font_size = kGuiFontSize);
  GuiContext(GuiContext&& other) noexcept;
  GuiContext& operator=(GuiContext&& other) noexcept;
  GuiContext(const GuiContext&) = delete;
  GuiContext& operator=(const GuiContext&) = delete;
  ~GuiContext();

  ImGuiContext* get() const { return context_; }
  void make_current() const { ImGui::SetCurrentContext(context_); }
  bool uses_gui_font() const { return gui_font_; }

 private:
  ImGuiContext* context_ = nullptr;
  bool gui_font_ = false;
};

// The GUI of the app (resource inserted by GuiPlugin).
class Gui {
 public:
  explicit Gui(GuiContext context) : context_(std::move(context)) {}
  Gui(Gui&& other) noexcept;
  Gui& operator=(Gui&&) = delete;
  Gui(const Gui&) = delete;
  ~Gui();

  ImGuiContext& context() const { return *context_.get(); }
  void make_current() const { context_.make_current(); }
  bool uses_gui_font() const { return context_.uses_gui_font(); }
  // True between gui_begin_frame and gui_end_frame: GUI calls are allowed.
  bool frame_open() const { return frame_open_; }
  // True when the GUI is hooked to a window (SDL events and OpenGL drawing).
  bool has_window() const { return platform_ && renderer_; }

  // Hooks the context to the SDL window and the current GL context. Returns false (and logs) on failure.
  bool attach_window(SDL_Window* window);
  // Releases the window back ends while the window and its GL context still exist.
  void detach_window();

  // Starts a frame: `delta` seconds since the last one; `display_size` is used only without a window.
  void begin_frame(double delta, ImVec2 display_size);
  void end_frame();
  // Draws the last finished frame into the bound framebuffer (window only).
  void draw() const;
  // Passes one SDL event to the GUI (window only).
  void process_event(const SDL_Event& event) const;

 private:
  GuiContext context_;
  bool platform_ = false, renderer_ = false;
  bool frame_open_ = false;
};

class GuiPlugin {
 public:
  ImVec2 headless_display_size{1280.0f, 720.0f};  // display size when there is no window

  std::string name() const { return "torvane::render::GuiPlugin"; }
  void build(engine::App& app);
};

// Passes an SDL event to the GUI when there is one (called by the window's event pump).
void gui_event(engine::World& world, const SDL_Event& event);

// A system of the set "gui" in Update: runs only while a GUI frame is open, with the app's GUI context
// current, so `fn` may call ImGui directly.
engine::SystemConfig gui_system(std::string name, engine::SystemFn fn);

}  // namespace torvane::render
