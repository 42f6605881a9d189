/*
 * Connects the joystick code to the engine's schedule. Before the update, raw devices are copied
 * from the event-device backend; the update chain then merges them with the window's game
 * controllers into JoyDevices, adds default bindings, finishes a running capture and writes
 * JoyInput for the flight code. The systems share their state through world resources that build()
 * inserts, so most use them without a null check. Their order matters: controllers are collected
 * before raw devices, and input is computed last, so a new binding already acts in the frame that
 * captured it.
 */
#include "controls/joystick_plugin.hpp"

#include "controls/evdev_backend.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "engine/env.hpp"
#include "engine/log.hpp"
#include "engine/numeric.hpp"
#include "engine/time.hpp"
#include "flight/flight.hpp"
#include "render/window.hpp"

namespace torvane::joystick {

namespace {

constexpr std::string_view kTarget = "torvane::joystick";
constexpr float kTriggerDown = 0.75f;  // a lower trigger counts as pressed from here …
constexpr float kTriggerUp = 0.65f;    // … until it falls below this

// The stored name of every SDL game-controller button, by SDL_GameControllerButton.
PadButton sdl_button(int b) {
  using G = GamepadButton;
  switch (b) {
    case SDL_CONTROLLER_BUTTON_A: return {G::South};
    case SDL_CONTROLLER_BUTTON_B: return {G::East};
    case SDL_CONTROLLER_BUTTON_X: return {G::West};
    case SDL_CONTROLLER_BUTTON_Y: return {G::North};
    case SDL_CONTROLLER_BUTTON_BACK: return {G::Select};
    case SDL_CONTROLLER_BUTTON_GUIDE: return {G::Mode};
    case SDL_CONTROLLER_BUTTON_START: return {G::Start};
    case SDL_CONTROLLER_BUTTON_LEFTSTICK: return {G::LeftThumb};
    case SDL_CONTROLLER_BUTTON_RIGHTSTICK: return {G::RightThumb};
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: return {G::LeftTrigger};
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: return {G::RightTrigger};
    case SDL_CONTROLLER_BUTTON_DPAD_UP: return {G::DPadUp};
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return {G::DPadDown};
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return {G::DPadLeft};
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return {G::DPadRight};
    default:  // misc, paddles, touchpad: the evdev block of additional buttons (B17 …)
      // The offset from MISC1 continues in the same order: MISC1 gives 704, named B17, and the
      // touchpad, five further on, gives 709, named B22.
      return {G::Other, std::uint16_t(704 + (b - SDL_CONTROLLER_BUTTON_MISC1))};
  }
}

void add_press(JoyDevice& record, std::string name) {
  if (std::find(record.just_pressed.begin(), record.just_pressed.end(), name) == record.just_pressed.end())
    record.just_pressed.push_back(std::move(name));
}

// Present values cut to two decimals, as in Some(0.25); absent ones as None.
std::string cut(const std::optional<double>& v) {
  if (!v) return "None";
  // Rounds to the nearest hundredth, so 0.128 shows as 0.13.
  return engine::debug_opt_f64(std::round(*v * 100.0) / 100.0);
}

double frame_time(engine::World& world) {
  const auto* t = world.resource<engine::Time>();
  // Collecting and computing must see the same time within a frame, because compute_input accepts
  // a throttle value only if its stamp is not older than `now`. Without a clock both get 0.
  return t ? t->elapsed() : 0.0;
}

void collect_devices(engine::SystemContext& ctx) {
  auto& devices = *ctx.world.resource<JoyDevices>();
  const double now = frame_time(ctx.world);
  // Every record starts the frame absent and without presses; the collectors below mark what they
  // find, so a press lasts one frame.
  for (JoyDevice& d : devices.list) {
    d.just_pressed.clear();
    d.connected = false;
  }
  // A device seen by both layers would be recorded twice over; the names gathered here let the
  // gamepad layer win. They are cleaned because collect_raw compares cleaned names.
  std::set<std::string> pad_names;
  if (const auto* pads = ctx.world.resource<render::Gamepads>()) {
    collect_gamepads(devices, *pads, now);
    for (const auto& p : pads->connected) pad_names.insert(printable_name(p.name));
  }
  if (auto* raw = ctx.world.resource<RawDevices>()) collect_raw(devices, *raw, now, pad_names);
}

void apply_defaults_system(engine::SystemContext& ctx) {
  apply_defaults(*ctx.world.resource<JoySettings>(), *ctx.world.resource<JoyDevices>());
}

void run_capture_system(engine::SystemContext& ctx) {
  auto& settings = *ctx.world.resource<JoySettings>();
  const auto* keys = ctx.world.resource<render::KeyboardInput>();
  // Without a keyboard resource, Escape simply counts as not pressed.
  const bool escape = keys && keys->just_pressed(SDL_SCANCODE_ESCAPE);
  // The file is written only when a binding was made, not while waiting or after a cancel.
  if (run_capture(settings, *ctx.world.resource<JoyDevices>(), escape)) save_joystick_config(settings);
}

// The whole result is replaced, so no input carries over from the previous frame.
void compute_input_system(engine::SystemContext& ctx) {
  *ctx.world.resource<JoyInput>() =
      compute_input(*ctx.world.resource<JoySettings>(), *ctx.world.resource<JoyDevices>(), frame_time(ctx.world));
}

void log_input(engine::SystemContext& ctx) {
  if (!engine::env_set("TORVANE_JOYLOG")) return;
  // State kept by the system between its runs: the time of the last output.
  double& last_log_time = ctx.local<double>();
  const double now = frame_time(ctx.world);
  if (now - last_log_time < 0.5) return;
  // Set to the current time rather than advanced by 0.5, so a long frame is not followed by a
  // burst of lines.
  last_log_time = now;
  const auto log = engine::logger(kTarget);
  for (const JoyDevice& d : ctx.world.resource<JoyDevices>()->list)
    if (d.connected) log->info("{}", device_log_line(d));
  // The controls line is left out when the query gives no single aircraft.
  if (auto one = ctx.world.query<flight::Aircraft>().single())
    log->info("{}", input_log_line(*ctx.world.resource<JoyInput>(), ctx.world.get<flight::Aircraft>(*one)->controls));
}

}  // namespace

void collect_gamepads(JoyDevices& devices, const render::Gamepads& pads, double now) {
  for (const render::Gamepad& pad : pads.connected) {
    const std::string name = printable_name(pad.name);
    JoyDevice& record = present_device(devices, name, false);

    // An axis the controller does not report is skipped, which leaves its recorded value alone.
    static constexpr std::pair<SDL_GameControllerAxis, const char*> kSticks[] = {
        {SDL_CONTROLLER_AXIS_LEFTX, "X"}, {SDL_CONTROLLER_AXIS_LEFTY, "Y"},
        {SDL_CONTROLLER_AXIS_RIGHTX, "RX"}, {SDL_CONTROLLER_AXIS_RIGHTY, "RY"}};
    for (const auto& [axis, axis_name] : kSticks)
      if (const auto v = pad.axes[size_t(axis)]) set_axis(record, axis_name, *v, now);

    // Last frame's held buttons, needed to tell a new trigger press from one that continues.
    const std::set<std::string> before = std::move(record.held);
    std::set<std::string> held;
    std::vector<std::string> pressed;
    for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b) {
      if (pad.held[size_t(b)]) held.insert(button_name(sdl_button(b)));
      if (pad.pressed[size_t(b)]) pressed.push_back(button_name(sdl_button(b)));
    }
    static constexpr std::tuple<SDL_GameControllerAxis, const char*, GamepadButton> kTriggers[] = {
        {SDL_CONTROLLER_AXIS_TRIGGERLEFT, "LT2", GamepadButton::LeftTrigger2},
        {SDL_CONTROLLER_AXIS_TRIGGERRIGHT, "RT2", GamepadButton::RightTrigger2}};
    // The triggers arrive as axes only, so their button state and press are derived here.
    for (const auto& [axis, axis_name, button] : kTriggers) {
      const auto v = pad.axes[size_t(axis)];
      if (!v) continue;
      // Stretches 0 … 1 to -1 … 1, the range of the other axes: 0.75 becomes 0.5.
      set_axis(record, axis_name, *v + *v - 1.0f, now);
      const std::string word = button_name({button});
      const bool was_down = before.count(word) > 0;
      // The gap between the limits stops flicker: at 0.70 a held trigger stays held, but a
      // released one does not become pressed.
      if (*v >= kTriggerDown || (was_down && *v >= kTriggerUp)) {
        held.insert(word);
        if (!was_down) pressed.push_back(word);
      }
    }
    // Must include the trigger words, since the next frame reads them back as `before`.
    record.held = std::move(held);
    record.just_pressed.clear();
    for (std::string& p : pressed) add_press(record, std::move(p));
  }
}

std::string input_log_line(const JoyInput& in, const flight::FlightControls& c) {
  std::string pressed = "{";
  for (ButtonAction a : in.held) {
    if (pressed.size() > 1) pressed += ", ";
    pressed += action_name(a);
  }
  pressed += "}";
  return fmt::format(
      "joy in ail={} elev={} rud={} brake={} pressed={} | ctl ail={:+.2f} elev={:+.2f} rud={:+.2f} thr={:.2f} "
      "brake={:.2f} trim={:+.2f} flaps={}",
      cut(in.aileron), cut(in.elevator), cut(in.rudder), cut(in.brake), pressed, c.aileron, c.elevator, c.rudder,
      c.throttle, c.brakes, c.trim, c.flap_detent);
}

// Sticks, yokes and pedals read by the event-device backend become this frame's raw devices.
void take_raw_devices(engine::SystemContext& ctx) {
  const auto* ev = ctx.world.resource<evdev_backend::EvdevDevices>();
  auto* raw = ctx.world.resource<RawDevices>();
  // Without new backend data the old raw entries stay, so held buttons persist; their presses were
  // already cleared by collect_raw.
  if (!ev || !raw || !ctx.resource_changed<evdev_backend::EvdevDevices>()) return;
  raw->devices.clear();
  // Disconnected entries are copied too, with their flag, and collect_raw sorts them out.
  for (const auto& s : ev->devices) raw->devices.push_back(RawDevice{s.name, s.axes, s.held, s.pressed, s.connected});
}

void JoystickPlugin::build(engine::App& app) {
  // The settings and the three resources below must exist before the first frame, because the
  // systems dereference them directly.
  app.insert_resource(read_joystick_config());
  app.init_resource<JoyDevices>();
  app.init_resource<JoyInput>();
  app.init_resource<RawDevices>();
  // Another plugin may have added the backend already; adding it only when absent avoids a second
  // one.
  if (!app.has_plugin("torvane::evdev_backend::EvdevPlugin")) app.add_plugin(evdev_backend::EvdevPlugin{});
  // Running after the poll and ahead of the update gives the chain this frame's data.
  app.add_system(engine::Label::PreUpdate, engine::system("torvane::joystick::take_raw_devices", take_raw_devices)
                                               .after("torvane::evdev_backend::poll_devices"));
  // Defaults come before capture so that a captured binding can replace them, and the chain ends
  // before the flight code reads JoyInput.
  app.add_chain(engine::Label::Update,
                {engine::system("torvane::joystick::collect_devices", collect_devices),
                 engine::system("torvane::joystick::apply_defaults", apply_defaults_system),
                 engine::system("torvane::joystick::run_capture", run_capture_system),
                 engine::system("torvane::joystick::compute_input", compute_input_system)
                     .before("torvane::flight::read_controls")});
  app.add_system(engine::Label::Update,
                 engine::system("torvane::joystick::log_input", log_input).after("torvane::flight::read_controls"));
}

}  // namespace torvane::joystick
