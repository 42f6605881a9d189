// The joystick plugin: reads the bindings file at build, inserts JoySettings, JoyDevices and JoyInput,
// and runs each frame, in the update schedule,
//   collect_devices → apply_defaults → run_capture → compute_input   (chained, before the flight
//                                                                     control reader)
//   log_input                                                         (after the flight control reader)
//
// Devices come from two places: game controllers from the window's gamepad layer (render::Gamepads)
// and sticks, yokes and pedals from a raw-device source that keeps the RawDevices resource (joystick.hpp)
// up to date. The gamepad layer passes SDL's axis values through without a dead zone or a change
// threshold of its own, so sticks and pedals need no per-controller settings here.
//
// TORVANE_JOYLOG (any value) logs every connected device and the joystick input beside the aircraft's
// controls twice a second.
#pragma once

#include <string>

#include "engine/app.hpp"
#include "flight/flight_model.hpp"
#include "controls/joystick.hpp"
#include "render/gamepad.hpp"

namespace torvane::joystick {

// Folds the gamepad layer's controllers into the records, in the layer's order. SDL's controls map to
// the stored names: buttons A South, B East, X West, Y North, back Select, start Start, guide Mode,
// stick clicks LeftThumb and RightThumb, shoulders LeftTrigger and RightTrigger, the d-pad DPadUp …
// DPadRight, the extra buttons (misc, four paddles, touchpad) B17 … B22; the lower triggers are
// buttons LeftTrigger2 and RightTrigger2 (held from 0.75 of their travel until they fall below 0.65)
// and axes "LT2" and "RT2" with the value 2v − 1; the sticks are axes "X", "Y", "RX", "RY" (forward
// positive). Marks each record connected; a new one is logged as "input device: <name>".
void collect_gamepads(JoyDevices& devices, const render::Gamepads& pads, double now);

// The input log's second line: joy in ail=Some(0.5) elev=None … | ctl ail=+0.50 … flaps=1
std::string input_log_line(const JoyInput& input, const flight::FlightControls& controls);

class JoystickPlugin {
 public:
  std::string name() const { return "torvane::joystick::JoystickPlugin"; }
  void build(engine::App& app);
};

}  // namespace torvane::joystick
