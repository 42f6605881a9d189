// Weak stand-ins for the joystick module's classification, default bindings and bindings-file writer,
// so that the configuration window links on its own. The module's own definitions take precedence at
// link time; this file goes once they are in.
#include <cctype>
#include <string>

#include "joystick_window.hpp"

namespace torvane::joystick {

namespace {

// Lower case as far as the words below care: ASCII letters, and the Kelvin sign, whose lower case is k.
std::string lower_for_matching(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    if (name.compare(i, 3, "\xE2\x84\xAA") == 0) {
      out += 'k';
      i += 2;
    } else {
      out += char(std::tolower(static_cast<unsigned char>(name[i])));
    }
  }
  return out;
}

}  // namespace

[[gnu::weak]] DeviceKind classify_device(std::string_view device_name) {
  const std::string lower = lower_for_matching(device_name);
  auto has = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
  if (has("rudder") || has("pedal")) return DeviceKind::Pedals;
  for (std::string_view word : {"xbox", "x-box", "controller", "gamepad", "game pad", "dualshock", "dualsense",
                                "playstation", "8bitdo", "joy-con", "steam deck", "ps3", "ps4", "ps5"})
    if (has(word)) return DeviceKind::Gamepad;
  return DeviceKind::Stick;
}

[[gnu::weak]] std::pair<std::vector<AxisBinding>, std::vector<ButtonBinding>> default_bindings(
    std::string_view device_name) {
  const std::string d(device_name);
  switch (classify_device(device_name)) {
    case DeviceKind::Gamepad:
      return {};
    case DeviceKind::Pedals:
      return {{{AxisAction::Rudder, d, "RZ", false},
               {AxisAction::Brake, d, "X", false},
               {AxisAction::Brake, d, "Y", false},
               {AxisAction::Brake, d, "RX", false},
               {AxisAction::Brake, d, "RY", false}},
              {}};
    case DeviceKind::Stick:
      break;
  }
  return {{{AxisAction::Aileron, d, "X", false},
           {AxisAction::Elevator, d, "Y", true},
           {AxisAction::Rudder, d, "RZ", false},
           {AxisAction::Throttle, d, "THROTTLE", true},
           {AxisAction::Throttle, d, "Z", true}},
          {{ButtonAction::TrimNoseDown, d, "DPadUp"},
           {ButtonAction::TrimNoseUp, d, "DPadDown"},
           {ButtonAction::Brakes, d, "B1"}}};
}

[[gnu::weak]] void save_joystick_config(const JoySettings&) {}

}  // namespace torvane::joystick
