/*
 * Keeps the Gamepads resource in step with SDL's controller events. init_gamepads() creates the
 * resource and opens what is already plugged in. After that, begin_gamepad_frame() comes before
 * the frame's events go through apply_gamepad_event(), so that a press set by an event lasts until
 * the next frame begins. Events find their record by SDL's instance id, which stays with a
 * controller while it is connected.
 */
#include "render/gamepad.hpp"

#include <algorithm>

#include "render/log.hpp"

namespace torvane::render {

namespace {

void open_controller(Gamepads& pads, int device_index) {
  if (!SDL_IsGameController(device_index)) return;
  SDL_GameController* controller = SDL_GameControllerOpen(device_index);
  if (!controller) {
    log().warn("game controller {} could not be opened: {}", device_index, SDL_GetError());
    return;
  }
  const SDL_JoystickID id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller));
  for (const auto& p : pads.connected)
    if (p.id == id) return;  // the added event of a controller opened at start
  Gamepad pad;
  pad.id = id;
  const char* name = SDL_GameControllerName(controller);
  pad.name = name ? name : "unnamed controller";
  pads.connected.push_back(std::move(pad));
}

Gamepad* find(Gamepads& pads, SDL_JoystickID id) {
  for (auto& p : pads.connected)
    if (p.id == id) return &p;
  return nullptr;
}

}  // namespace

float normalise_axis(SDL_GameControllerAxis axis, int16_t raw) {
  // The 16-bit range is lopsided: -32768 / 32767 lies just below -1, so the low end is clamped. A
  // Y axis at -32768 then comes out as exactly 1.
  const float v = std::max(-1.0f, float(raw) / 32767.0f);
  switch (axis) {
    case SDL_CONTROLLER_AXIS_LEFTY:
    case SDL_CONTROLLER_AXIS_RIGHTY:
      return -v;
    case SDL_CONTROLLER_AXIS_TRIGGERLEFT:
    case SDL_CONTROLLER_AXIS_TRIGGERRIGHT:
      return std::clamp(v, 0.0f, 1.0f);
    default:
      return v;
  }
}

void init_gamepads(engine::World& world) {
  auto& pads = world.init_resource<Gamepads>();
  // The pilot keeps flying with the controller while the window is not in front (a VR headset, a
  // second screen with charts).
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  // On failure the resource stays, with no controllers in it, so readers find an empty list.
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
    log().warn("game controllers unavailable: {}", SDL_GetError());
    return;
  }
  SDL_GameControllerEventState(SDL_ENABLE);
  for (int i = 0; i < SDL_NumJoysticks(); ++i) open_controller(pads, i);
}

void begin_gamepad_frame(engine::World& world) {
  if (auto* pads = world.resource<Gamepads>())
    for (auto& p : pads->connected) p.pressed.fill(false);
}

void apply_gamepad_event(engine::World& world, const SDL_Event& event) {
  auto* pads = world.resource<Gamepads>();
  if (!pads) return;
  switch (event.type) {
    case SDL_CONTROLLERDEVICEADDED:
      // For an added controller `which` is a device index; for a removed one, below, it is the
      // instance id.
      open_controller(*pads, event.cdevice.which);
      break;
    case SDL_CONTROLLERDEVICEREMOVED: {
      const SDL_JoystickID id = event.cdevice.which;
      if (SDL_GameController* c = SDL_GameControllerFromInstanceID(id)) SDL_GameControllerClose(c);
      std::erase_if(pads->connected, [&](const Gamepad& p) { return p.id == id; });
      break;
    }
    case SDL_CONTROLLERAXISMOTION:
      if (Gamepad* p = find(*pads, event.caxis.which); p && event.caxis.axis < SDL_CONTROLLER_AXIS_MAX) {
        const auto axis = SDL_GameControllerAxis(event.caxis.axis);
        p->axes[size_t(axis)] = normalise_axis(axis, event.caxis.value);
      }
      break;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
      if (Gamepad* p = find(*pads, event.cbutton.which); p && event.cbutton.button < SDL_CONTROLLER_BUTTON_MAX) {
        const bool down = event.type == SDL_CONTROLLERBUTTONDOWN;
        // Only the change from up to down counts as a press. A button pressed and released within
        // one frame ends with held false and pressed still true.
        if (down && !p->held[event.cbutton.button]) p->pressed[event.cbutton.button] = true;
        p->held[event.cbutton.button] = down;
      }
      break;
    default:
      break;
  }
}

}  // namespace torvane::render
