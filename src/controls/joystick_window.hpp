// The joystick configuration window: the connected controllers, the axis and button bindings of every
// flight control, the dead zone and response curve, and the reset to default bindings.
//
// It is drawn inside the settings window's "Joystick" section, every frame in which the section is
// open, and keeps no state of its own: everything it shows and changes lives in JoySettings and
// JoyDevices. It only starts a binding capture (capture runs with the joystick systems); every change
// made here is written to the bindings file at once.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "controls/joystick.hpp"

namespace torvane::joystick {

// ---- The window ---------------------------------------------------------------------------------------

// The name itself when it has at most 14 characters (Unicode scalar values), else its first 14
// characters followed by "…".
std::string short_device_name(std::string_view device_name);

// The prompt shown while waiting for an axis of this action.
std::string_view axis_capture_prompt(AxisAction action);

// The fill of a binding's live-position bar: (1 + v) / 2, or (1 − v) / 2 when inverted, clamped to
// [0, 1]; 0 when the device is not connected or does not report the axis (or reports no number).
float axis_bar_fill(const JoyDevices& devices, const AxisBinding& binding);

// Draws the window into the current GUI window of `ui` and applies what the user did. Returns true when
// the bindings or response settings changed, in which case they have been saved; starting or cancelling a
// capture is not such a change.
bool joystick_config_window(ImGuiContext& ui, JoySettings& settings, const JoyDevices& devices);

}  // namespace torvane::joystick
