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

#include "joystick.hpp"

namespace torvane::joystick {

// ---- Provided by the joystick module (classification, default bindings, bindings file) ----------------

// What a controller is, judged from its name.
enum class DeviceKind : std::uint8_t { Gamepad = 0, Pedals = 1, Stick = 2 };

DeviceKind classify_device(std::string_view device_name);
// The bindings a controller of this name gets when first seen: axis defaults, button defaults.
std::pair<std::vector<AxisBinding>, std::vector<ButtonBinding>> default_bindings(std::string_view device_name);
// Writes the whole settings to the bindings file; logs success or failure, changes nothing.
void save_joystick_config(const JoySettings& settings);

// ---- The window ---------------------------------------------------------------------------------------

// The word the window shows for a kind: "gamepad", "pedals", "stick/yoke".
std::string_view device_kind_word(DeviceKind kind);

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
