/*
 * Opens an SDL window with an OpenGL 4.5 core context, and turns SDL's events into input and
 * window resources of the world. add_window() creates the Window, moves it into the world and
 * installs a hook that, before each frame, first empties the per-frame input and then hands the
 * waiting events to the handlers. WindowState is a snapshot, taken at creation and again when a
 * window event may have changed it. A Window owns its handles and passes them on when moved.
 */
#include "render/window.hpp"

#include <epoxy/gl.h>

#include <cmath>
#include <utility>

#include "engine/messages.hpp"
#include "render/gamepad.hpp"
#include "render/gui.hpp"
#include "render/log.hpp"

namespace torvane::render {

using engine::App;
using engine::AppExit;
using engine::Messages;
using engine::World;

namespace {

std::string sdl_error() {
  const char* e = SDL_GetError();
  return e && *e ? e : "unknown SDL error";
}

}  // namespace

std::variant<Window, std::string> Window::create(const WindowSettings& settings) {
  if (settings.width == 0 || settings.height == 0 || settings.width > kMaxWindowSide || settings.height > kMaxWindowSide)
    return "window size " + std::to_string(settings.width) + "x" + std::to_string(settings.height) + " out of range";
  if (settings.scale_factor_override && !(*settings.scale_factor_override > 0.0 && std::isfinite(*settings.scale_factor_override)))
    return "scale factor override must be positive and finite";

  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return "cannot initialise SDL video: " + sdl_error();

  Window w;  // from here on its destructor undoes whatever was done
  w.owns_video_ = true;
  w.scale_factor_override_ = settings.scale_factor_override;

  // Attributes take effect when the window and context are created, so they are all set before;
  // the reset drops what an earlier window asked for.
  SDL_GL_ResetAttributes();
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  // Scenes render into their own HDR target with its own depth; the window only receives the result.
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);

  // Until the display scale is known, assume 1 (logical units = pixels).
  const Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  w.window_ = SDL_CreateWindow(settings.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               int(settings.width), int(settings.height), flags);
  if (!w.window_) {
    std::string reason = "cannot create window: " + sdl_error();
    return reason;
  }
  w.context_ = SDL_GL_CreateContext(w.window_);
  if (!w.context_) {
    std::string reason = "cannot create an OpenGL 4.5 core context: " + sdl_error();
    return reason;
  }
  if (SDL_GL_MakeCurrent(w.window_, w.context_) != 0) {
    std::string reason = "cannot make the OpenGL context current: " + sdl_error();
    return reason;
  }
  // The version can be read only with a context current. It comes as ten times the major number
  // plus the minor, so 4.3 gives 43 and is refused.
  if (epoxy_gl_version() < 45) {
    return "the OpenGL context is version " + std::to_string(epoxy_gl_version() / 10) + "." +
           std::to_string(epoxy_gl_version() % 10) + ", 4.5 core is needed";
  }

  if (!settings.vsync) {
    SDL_GL_SetSwapInterval(0);
  } else if (SDL_GL_SetSwapInterval(1) != 0) {
    log().info("vertical sync refused ({}); presenting without it", sdl_error());
    SDL_GL_SetSwapInterval(0);
  }

  // With an override, size the window so that its drawable has the requested physical size whatever
  // the display's own scale is.
  if (settings.scale_factor_override) {
    int ww = 0, wh = 0, dw = 0, dh = 0;
    SDL_GetWindowSize(w.window_, &ww, &wh);
    SDL_GL_GetDrawableSize(w.window_, &dw, &dh);
    if (ww > 0 && dw > 0) {
      // SDL sizes windows in logical units, while the override asks for pixels. For 800x600 with
      // an override of 1.5 on a display where 800 units make 1600 pixels, display_scale is 2, the
      // target 1200x900 pixels, and the window becomes 600x450 units.
      const double display_scale = double(dw) / double(ww);
      const double target_w = double(settings.width) * *settings.scale_factor_override;
      const double target_h = double(settings.height) * *settings.scale_factor_override;
      const int lw = std::max(1, int(std::lround(target_w / display_scale)));
      const int lh = std::max(1, int(std::lround(target_h / display_scale)));
      if (lw != ww || lh != wh) SDL_SetWindowSize(w.window_, lw, lh);
    }
  }
  return w;
}

// The source is left with null handles and no video reference, so its destructor releases nothing.
// create() depends on this when it returns the window inside a variant.
Window::Window(Window&& other) noexcept
    : window_(std::exchange(other.window_, nullptr)),
      context_(std::exchange(other.context_, nullptr)),
      scale_factor_override_(other.scale_factor_override_),
      owns_video_(std::exchange(other.owns_video_, false)) {}

Window& Window::operator=(Window&& other) noexcept {
  if (this != &other) {
    // Releases what this window holds before it is overwritten. Without the self-check, destroy()
    // would throw away the very handles to be taken over.
    destroy();
    window_ = std::exchange(other.window_, nullptr);
    context_ = std::exchange(other.context_, nullptr);
    scale_factor_override_ = other.scale_factor_override_;
    owns_video_ = std::exchange(other.owns_video_, false);
  }
  return *this;
}

Window::~Window() { destroy(); }

void Window::destroy() {
  // The context goes before its window, and the video subsystem last. The members are reset, so a
  // second call does nothing.
  if (context_) SDL_GL_DeleteContext(context_);  // also makes no context current if it was
  if (window_) SDL_DestroyWindow(window_);
  context_ = nullptr;
  window_ = nullptr;
  // Each window holds one reference to the video subsystem; a moved-from window holds none.
  if (owns_video_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  owns_video_ = false;
}

WindowMode Window::mode() const {
  const Uint32 flags = window_ ? SDL_GetWindowFlags(window_) : 0;
  // The desktop flag includes the bit of SDL_WINDOW_FULLSCREEN, so it is compared whole and tested
  // first; the plain test would match both. Without a window the answer is Windowed.
  if ((flags & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP) return WindowMode::BorderlessFullscreen;
  if (flags & SDL_WINDOW_FULLSCREEN) return WindowMode::Fullscreen;
  return WindowMode::Windowed;
}

void Window::set_mode(WindowMode mode) const {
  if (!window_) return;
  // Any mode but Windowed asks for desktop fullscreen, which keeps the display's own resolution,
  // so mode() then reports BorderlessFullscreen.
  const Uint32 flags = mode == WindowMode::Windowed ? 0u : Uint32(SDL_WINDOW_FULLSCREEN_DESKTOP);
  if (SDL_SetWindowFullscreen(window_, flags) != 0) log().warn("cannot change the window mode: {}", sdl_error());
}

WindowState Window::state() const {
  WindowState s;
  if (!window_) return s;
  int ww = 0, wh = 0, dw = 0, dh = 0;
  SDL_GetWindowSize(window_, &ww, &wh);
  SDL_GL_GetDrawableSize(window_, &dw, &dh);
  // A minimised window reports 0x0. Without an override its scale then stays at the default of
  // WindowState, as dw is 0 in the test below.
  if (SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) dw = dh = 0;
  s.width = uint32_t(std::max(dw, 0));
  s.height = uint32_t(std::max(dh, 0));
  if (scale_factor_override_) {
    s.scale_factor = *scale_factor_override_;
  } else if (ww > 0 && dw > 0) {
    s.scale_factor = double(dw) / double(ww);
  }
  return s;
}

// Clears only what is gathered per frame; held keys and mouse buttons stay. It has to run before
// the frame's events are applied, or it would wipe them.
void begin_input_frame(World& world) {
  if (auto* kb = world.resource<KeyboardInput>()) kb->pressed.reset();
  if (auto* mouse = world.resource<MouseInput>()) {
    mouse->motion = glm::vec2(0.0f);
    mouse->wheel = glm::vec2(0.0f);
  }
}

void apply_event(World& world, const SDL_Event& event) {
  auto request_exit = [&] {
    if (auto* exits = world.resource<Messages<AppExit>>()) exits->send(AppExit::success());
  };
  auto* kb = world.resource<KeyboardInput>();
  auto* mouse = world.resource<MouseInput>();
  switch (event.type) {
    case SDL_QUIT:
      request_exit();
      break;
    case SDL_WINDOWEVENT: {
      const Window* window = world.resource<Window>();
      if (window && event.window.windowID != window->id()) break;  // another window (a tool window)
      switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          request_exit();
          break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_MINIMIZED:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_DISPLAY_CHANGED:
          if (window) world.set_resource_if_changed(window->state());
          break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
          // Key-up events of keys released elsewhere never arrive: forget what was held.
          if (kb) kb->held.reset();
          if (mouse) mouse->buttons = 0;
          break;
        default:
          break;
      }
      break;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const auto code = event.key.keysym.scancode;
      if (!kb || code < 0 || code >= SDL_NUM_SCANCODES) break;
      if (event.type == SDL_KEYDOWN) {
        // `pressed` records the change from up to down, and keyboard repeats do not count. A key
        // pressed and released within one frame ends up not held but still pressed.
        if (!event.key.repeat && !kb->held[size_t(code)]) kb->pressed.set(size_t(code));
        kb->held.set(size_t(code));
      } else {
        kb->held.reset(size_t(code));
      }
      break;
    }
    case SDL_MOUSEMOTION:
      if (mouse) mouse->motion += glm::vec2(float(event.motion.xrel), float(event.motion.yrel));
      break;
    case SDL_MOUSEWHEEL:
      if (mouse) {
        // With a flipped scroll direction SDL reports the opposite sign; the factor undoes that.
        const float sign = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
        mouse->wheel += sign * glm::vec2(event.wheel.preciseX, event.wheel.preciseY);
      }
      break;
    case SDL_MOUSEBUTTONDOWN:
      // Button n is bit n - 1, so button 3 sets mask 4; the range check keeps the shift inside 32
      // bits.
      if (mouse && event.button.button >= 1 && event.button.button <= 32) mouse->buttons |= SDL_BUTTON(event.button.button);
      break;
    case SDL_MOUSEBUTTONUP:
      if (mouse && event.button.button >= 1 && event.button.button <= 32) mouse->buttons &= ~SDL_BUTTON(event.button.button);
      break;
    default:
      break;
  }
}

void add_window(App& app, const WindowSettings& settings) {
  app.init_resource<KeyboardInput>();
  app.init_resource<MouseInput>();
  auto created = Window::create(settings);
  // Failure is reported by an exit message with code 1, not by an exception. A default WindowState
  // is still inserted so that code reading it finds one, and the event hook is not installed.
  if (auto* reason = std::get_if<std::string>(&created)) {
    log().error("{}", *reason);
    app.insert_resource(WindowState{});
    app.world.resource<Messages<AppExit>>()->send(AppExit::error(1));
    return;
  }
  // The moved-from window in `created` holds nothing, so its destruction at the end of this
  // function leaves the real one alone.
  Window& window = app.world.insert_resource(std::move(std::get<Window>(created)));
  init_gamepads(app.world);
  app.insert_resource(window.state());
  const WindowState& state = *app.world.resource<WindowState>();
  log().info("window {}x{} pixels (scale {}), {}", state.width, state.height, state.scale_factor,
             reinterpret_cast<const char*>(glGetString(GL_VERSION)));

  app.add_hook(engine::Hook::BeforeFrame, [](App& a) {
    if (!a.world.has_resource<Window>()) return;
    begin_input_frame(a.world);
    begin_gamepad_frame(a.world);
    SDL_Event event;
    // Each event is offered to all three handlers in turn; none of them can keep it from the next.
    while (SDL_PollEvent(&event)) {
      apply_event(a.world, event);
      apply_gamepad_event(a.world, event);
      gui_event(a.world, event);
    }
  });
}

}  // namespace torvane::render
