// The simulator's window: one SDL window with an OpenGL 4.5 core context, the events it delivers, and
// the keyboard and mouse state derived from them.
//
// Resources:
//   Window         the SDL window and its GL context (absent when creation failed)
//   WindowState    the drawable size in physical pixels, updated on resize
//   KeyboardInput  keys held and pressed this frame, by SDL scancode (physical key)
//   MouseInput     motion and wheel summed over the frame, buttons held
//
// Events are pumped in the BeforeFrame hook. Closing the window (or SDL_QUIT) sends
// AppExit::success(). When the window or the context cannot be created, the error is logged with SDL's
// message and AppExit::error(1) is sent; the app then ends after its first frame instead of crashing.
#pragma once

#include <SDL.h>

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <glm/vec2.hpp>

#include "engine/app.hpp"

namespace torvane::render {

struct WindowSettings {
  std::string title = "torvane";
  // Logical size: the window has width x height times the scale factor physical pixels. The factor is
  // the override when given (so an override of 1.0 gives exactly width x height pixels), else the
  // display's own scale.
  uint32_t width = 1600, height = 900;
  std::optional<double> scale_factor_override;
  bool vsync = true;
};

// Largest window side accepted.
inline constexpr uint32_t kMaxWindowSide = 16384;

struct WindowState {
  uint32_t width = 0, height = 0;  // drawable size in physical pixels; 0 when minimised
  double scale_factor = 1.0;       // physical pixels per logical unit
  bool operator==(const WindowState&) const = default;
};

struct KeyboardInput {
  std::bitset<SDL_NUM_SCANCODES> held;
  std::bitset<SDL_NUM_SCANCODES> pressed;  // went down during this frame (key repeats don't count)

  bool is_held(SDL_Scancode key) const { return key >= 0 && key < SDL_NUM_SCANCODES && held[size_t(key)]; }
  bool just_pressed(SDL_Scancode key) const { return key >= 0 && key < SDL_NUM_SCANCODES && pressed[size_t(key)]; }
};

struct MouseInput {
  glm::vec2 motion{0.0f};  // relative motion in pixels, summed over this frame's events
  glm::vec2 wheel{0.0f};   // wheel steps this frame; +y away from the user, +x to the right
  uint32_t buttons = 0;    // SDL_BUTTON(n) bits of the buttons held

  bool is_held(int sdl_button) const { return (buttons & SDL_BUTTON(sdl_button)) != 0; }
};

// How the window covers the screen.
enum class WindowMode : uint8_t { Windowed, BorderlessFullscreen, Fullscreen };

class Window {
 public:
  // Creates the window and makes its context current on this thread. Returns the reason on failure.
  static std::variant<Window, std::string> create(const WindowSettings& settings);

  Window(Window&& other) noexcept;
  Window& operator=(Window&& other) noexcept;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window();

  SDL_Window* sdl_window() const { return window_; }
  uint32_t id() const { return window_ ? SDL_GetWindowID(window_) : 0; }
  // The current drawable size and scale factor.
  WindowState state() const;
  void swap() const { SDL_GL_SwapWindow(window_); }
  WindowMode mode() const;
  // Windowed, or borderless fullscreen on the monitor the window is on (exclusive fullscreen is not
  // asked for by the simulator; setting it gives borderless too). Logs SDL's message on failure.
  void set_mode(WindowMode mode) const;

 private:
  Window() = default;
  void destroy();

  SDL_Window* window_ = nullptr;
  SDL_GLContext context_ = nullptr;
  std::optional<double> scale_factor_override_;
  bool owns_video_ = false;
};

// Creates the window and its resources and installs the event pump (used by RenderPlugin).
void add_window(engine::App& app, const WindowSettings& settings);

// Clears the per-frame parts of the input state (pressed keys, motion and wheel sums).
void begin_input_frame(engine::World& world);
// Applies one SDL event to the window and input resources; sends AppExit on a close request.
void apply_event(engine::World& world, const SDL_Event& event);

}  // namespace torvane::render
