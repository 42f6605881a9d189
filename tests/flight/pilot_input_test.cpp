// Real SDL input reaching the flight controls: a virtual game controller attached, moved and pulled
// out mid-flight, and key presses injected as SDL events.
#include <gtest/gtest.h>

#include "test_window.hpp"

#include <SDL.h>

#include "engine/transform.hpp"
#include "flight/flight.hpp"
#include "render/gamepad.hpp"
#include "render/render_plugin.hpp"
#include "terrain/terrain.hpp"

using namespace torvane;

namespace {

struct PilotApp {
  engine::App app;
  PilotApp() {
    // Several test windows share one virtual display; only the focused one would get controller events.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    app.insert_resource(flight::StartPosition{47.26, 11.43, 2000, 90, 50});
    const render::WindowSettings w = torvane::test::test_window(160, 90);
    app.add_plugin(engine::TransformPlugin{});
    app.add_plugin(render::RenderPlugin{w});
    app.add_plugin(flight::FlightPlugin{});
    app.world.insert_resource(engine::TimeUpdateStrategy::fixed(16'666'667));
  }
  flight::Aircraft& aircraft() { return *app.world.get<flight::Aircraft>(*app.world.query<flight::Aircraft>().single()); }
  void frames(int n) {
    for (int i = 0; i < n; ++i) app.update();
  }
};

void push_key(SDL_Scancode code, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.keysym.scancode = code;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  SDL_PushEvent(&e);
}

}  // namespace

TEST(PilotInput, VirtualControllerFliesAndMayDisconnect) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
  PilotApp p;
  p.frames(1);
  const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                              SDL_CONTROLLER_BUTTON_MAX, 0);
  ASSERT_GE(index, 0) << SDL_GetError();
  SDL_Joystick* stick = SDL_JoystickOpen(index);
  ASSERT_NE(stick, nullptr);
  p.frames(2);
  const auto* pads = p.app.world.resource<render::Gamepads>();
  ASSERT_EQ(pads->connected.size(), 1u);

  // Left stick fully right and fully back (SDL: +y is toward the pilot).
  SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_LEFTX, 32767);
  SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_LEFTY, 32767);
  SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
  p.frames(30);
  EXPECT_NEAR(p.aircraft().controls.aileron, 1.0, 1e-9);
  EXPECT_NEAR(p.aircraft().controls.elevator, 1.0, 1e-9) << "stick back pulls the nose up";
  EXPECT_DOUBLE_EQ(p.aircraft().controls.throttle, 1.0);

  // Pulled out mid-flight: the controller disappears, the controls return to centre, nothing breaks.
  SDL_JoystickClose(stick);
  SDL_JoystickDetachVirtual(index);
  p.frames(90);
  EXPECT_TRUE(p.app.world.resource<render::Gamepads>()->connected.empty());
  EXPECT_NEAR(p.aircraft().controls.aileron, 0.0, 1e-9);
  EXPECT_FALSE(p.app.exit_code().has_value());
}

TEST(PilotInput, InjectedKeysMoveControlsAndReset) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
  PilotApp p;
  p.frames(1);
  push_key(SDL_SCANCODE_P, true);
  // Other test windows on the same display may take the focus, which forgets held keys: keep saying
  // that the key is down, as a keyboard's auto-repeat would.
  for (int i = 0; i < 60; ++i) {
    push_key(SDL_SCANCODE_RIGHT, true);
    p.frames(1);
  }
  EXPECT_GT(p.aircraft().controls.aileron, 0.3);  // 0.7 without focus changes
  EXPECT_TRUE(p.aircraft().paused);
  push_key(SDL_SCANCODE_RIGHT, false);
  push_key(SDL_SCANCODE_P, false);
  push_key(SDL_SCANCODE_R, true);
  p.frames(1);
  EXPECT_EQ(p.aircraft().controls.aileron, 0.0) << "R resets the controls";
  EXPECT_TRUE(p.aircraft().paused) << "a pause survives the reset";
  EXPECT_TRUE(p.aircraft().awaiting_placement) << "no terrain loaded: the aircraft waits";
}
