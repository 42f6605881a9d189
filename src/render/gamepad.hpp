// Game controllers through SDL's game-controller API: one record per connected controller with its
// name, analog axes and buttons, kept up to date by the window's event pump.
//
// Stick axes are in [-1, 1] with Y positive forward/up (SDL reports down as positive; flipped here,
// once). Triggers are in [0, 1].
#pragma once

#include <SDL.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "engine/world.hpp"

namespace torvane::render {

struct Gamepad {
  SDL_JoystickID id = -1;
  std::string name;
  // Axes by SDL_GameControllerAxis; absent until the controller reports the axis.
  std::array<std::optional<float>, SDL_CONTROLLER_AXIS_MAX> axes{};
  std::array<bool, SDL_CONTROLLER_BUTTON_MAX> held{};
  std::array<bool, SDL_CONTROLLER_BUTTON_MAX> pressed{};  // went down during this frame

  float axis(SDL_GameControllerAxis a) const { return axes[size_t(a)].value_or(0.0f); }
};

// Connected controllers in the order they were connected.
struct Gamepads {
  std::vector<Gamepad> connected;
};

// Opens controllers already present at start and enables controller events.
void init_gamepads(engine::World& world);
// Called by the event pump for every event; ignores what is not a controller event.
void apply_gamepad_event(engine::World& world, const SDL_Event& event);
// Clears the per-frame presses; called before the frame's events are pumped.
void begin_gamepad_frame(engine::World& world);

// The value of an SDL axis as the simulator reads it (Y axes flipped, triggers 0..1).
float normalise_axis(SDL_GameControllerAxis axis, int16_t raw);

}  // namespace torvane::render
