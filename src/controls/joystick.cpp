/*
 * Converts joystick actions and gamepad controls to and from text, looks up devices and their axis
 * values, and shapes raw readings into control positions. Enum values serve directly as indices
 * into the constant text tables, so enums and tables must keep the same order. Readings enter a
 * device record through set_axis with their time, are fetched by device_axis_value while the
 * device is connected, and can then go through shape_axis for centred controls or lever_position
 * for levers. No state is kept here beyond what callers pass in.
 */
#include "controls/joystick.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace torvane::joystick {

namespace {

// The views point at string literals, so those handed out by the accessors stay valid for the
// whole run.
struct ActionText {
  std::string_view word, label, name;
};

// Entry i belongs to the AxisAction with value i; reordering one without the other would silently
// swap the meaning of words.
constexpr std::array<ActionText, 5> kAxisText{{
    {"aileron", "Aileron", "Aileron"},
    {"elevator", "Elevator", "Elevator"},
    {"rudder", "Rudder", "Rudder"},
    {"throttle", "Throttle", "Throttle"},
    {"brake", "Brakes", "Brake"},
}};

constexpr std::array<ActionText, 8> kButtonText{{
    {"flaps_up", "Flaps up", "FlapsUp"},
    {"flaps_down", "Flaps down", "FlapsDown"},
    {"trim_up", "Trim nose up", "TrimNoseUp"},
    {"trim_down", "Trim nose down", "TrimNoseDown"},
    {"brakes", "Brakes", "Brakes"},
    {"camera", "Cycle camera", "Camera"},
    {"view_center", "Centre view", "ViewCenter"},
    {"pause", "Pause", "Pause"},
}};

// "Other" has to stay last, because named_index leaves out the final entry.
constexpr std::array<std::string_view, 20> kButtonWords{
    "South", "East", "North", "West", "C", "Z", "LeftTrigger",
    "LeftTrigger2", "RightTrigger", "RightTrigger2", "Select", "Start", "Mode", "LeftThumb",
    "RightThumb", "DPadUp", "DPadDown", "DPadLeft", "DPadRight", "Other",
};

constexpr std::array<std::string_view, 7> kAxisWords{
    "LeftStickX", "LeftStickY", "LeftZ", "RightStickX", "RightStickY", "RightZ", "Other",
};

// Index of a named word (the trailing "Other" entry excluded).
template <size_t N>
std::optional<size_t> named_index(const std::array<std::string_view, N>& words, std::string_view w) {
  // The index found is cast straight to the enum by the callers. A bare "Other" is not matched,
  // since it means nothing without its code.
  for (size_t i = 0; i + 1 < N; ++i)
    if (words[i] == w) return i;
  return std::nullopt;
}

// "Other(<decimal 0…65535>)", digits only.
std::optional<std::uint16_t> parse_other(std::string_view text) {
  constexpr std::string_view head = "Other(";
  // The shortest accepted text has one digit, as in "Other(7)", hence the prefix length plus 2.
  if (text.size() < head.size() + 2 || !text.starts_with(head) || text.back() != ')') return std::nullopt;
  const std::string_view digits = text.substr(head.size(), text.size() - head.size() - 1);
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint16_t code = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
  // A number too large for 16 bits, such as "Other(65536)", is refused instead of wrapping.
  // Leading zeros are accepted: "Other(007)" gives 7 and is written back as "Other(7)".
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return code;
}

}  // namespace

// `at` throws std::out_of_range for an enum value outside the table, here and in the accessors
// below.
std::string_view action_word(AxisAction a) { return kAxisText.at(size_t(a)).word; }
std::string_view action_word(ButtonAction a) { return kButtonText.at(size_t(a)).word; }
std::string_view action_label(AxisAction a) { return kAxisText.at(size_t(a)).label; }
std::string_view action_label(ButtonAction a) { return kButtonText.at(size_t(a)).label; }
std::string_view action_name(ButtonAction a) { return kButtonText.at(size_t(a)).name; }

std::optional<AxisAction> parse_axis_action(std::string_view word) {
  // The match is exact and case-sensitive, against the word rather than the label.
  for (AxisAction a : kAxisActions)
    if (action_word(a) == word) return a;
  return std::nullopt;
}

std::optional<ButtonAction> parse_button_action(std::string_view word) {
  for (ButtonAction a : kButtonActions)
    if (action_word(a) == word) return a;
  return std::nullopt;
}

std::string_view gamepad_button_word(GamepadButton b) { return kButtonWords.at(size_t(b)); }
std::string_view gamepad_axis_word(GamepadAxis a) { return kAxisWords.at(size_t(a)); }

std::optional<GamepadButton> parse_gamepad_button(std::string_view word) {
  if (auto i = named_index(kButtonWords, word)) return GamepadButton(*i);
  return std::nullopt;
}

std::optional<GamepadAxis> parse_gamepad_axis(std::string_view word) {
  if (auto i = named_index(kAxisWords, word)) return GamepadAxis(*i);
  return std::nullopt;
}

std::string pad_button_text(PadButton b) {
  // The code is written only for Other; a named button is identified by its word, and
  // parse_pad_button gives it code 0.
  if (b.button == GamepadButton::Other) return "Other(" + std::to_string(b.code) + ")";
  return std::string(gamepad_button_word(b.button));
}

std::string pad_axis_text(PadAxis a) {
  if (a.axis == GamepadAxis::Other) return "Other(" + std::to_string(a.code) + ")";
  return std::string(gamepad_axis_word(a.axis));
}

std::optional<PadButton> parse_pad_button(std::string_view text) {
  if (auto b = parse_gamepad_button(text)) return PadButton{*b, 0};
  if (auto c = parse_other(text)) return PadButton{GamepadButton::Other, *c};
  return std::nullopt;
}

std::optional<PadAxis> parse_pad_axis(std::string_view text) {
  if (auto a = parse_gamepad_axis(text)) return PadAxis{*a, 0};
  if (auto c = parse_other(text)) return PadAxis{GamepadAxis::Other, *c};
  return std::nullopt;
}

bool same_binding(const AxisBinding& a, const AxisBinding& b) {
  // Action, device and axis alone identify an axis binding, while the button overload compares
  // with the type's own ==.
  return a.action == b.action && a.device == b.device && a.axis == b.axis;
}

bool same_binding(const ButtonBinding& a, const ButtonBinding& b) { return a == b; }

bool set_deadzone(JoySettings& s, float value) {
  // A refused value leaves the previous setting in place, and the return value tells the caller
  // so.
  if (!std::isfinite(value)) return false;
  s.deadzone = value;
  return true;
}

bool set_expo(JoySettings& s, float value) {
  if (!std::isfinite(value)) return false;
  s.expo = value;
  return true;
}

bool held(const JoyInput& input, ButtonAction action) { return input.held.count(action) > 0; }
bool just_pressed(const JoyInput& input, ButtonAction action) { return input.just_pressed.count(action) > 0; }

// Finds the record whether or not the device is connected, unlike connected_device. The pointer
// refers into the list, so it must not be kept once that element may have moved or gone.
JoyDevice* find_device(JoyDevices& devices, std::string_view name) {
  for (JoyDevice& d : devices.list)
    if (d.name == name) return &d;
  return nullptr;
}

const JoyDevice* connected_device(const JoyDevices& devices, std::string_view name) {
  for (const JoyDevice& d : devices.list)
    if (d.connected && d.name == name) return &d;
  return nullptr;
}

std::optional<AxisState> device_axis_value(const JoyDevices& devices, std::string_view device,
                                           std::string_view axis) {
  // The result is absent both when no such device is connected and when the axis has not been
  // reported, so neither case is mistaken for a centred stick.
  const JoyDevice* d = connected_device(devices, device);
  if (!d) return std::nullopt;
  const auto it = d->axes.find(std::string(axis));
  if (it == d->axes.end()) return std::nullopt;
  return it->second;
}

void set_axis(JoyDevice& record, const std::string& axis, float value, double now) {
  // An axis seen for the first time is stored at once. Later readings are compared with the stored
  // value, so jitter below 0.0001 changes neither value nor time, but slow drift adds up: after
  // 0.5, 0.50006 is ignored and 0.50012 is taken.
  const auto [it, added] = record.axes.try_emplace(axis, AxisState{value, now});
  if (added) return;
  // Written as "not below" so that a NaN difference counts as a move.
  if (!(std::fabs(it->second.value - value) < 0.0001f)) it->second = AxisState{value, now};
}

double shape_axis(float v, bool inverted, float deadzone, float expo) {
  if (!std::isfinite(deadzone)) deadzone = kDefaultDeadzone;
  if (!std::isfinite(expo)) expo = kDefaultExpo;
  const float a = std::fabs(v);
  // Inside the dead zone the result is exactly zero. A NaN reading fails this comparison and
  // carries on to the sign below.
  if (deadzone >= a) return 0.0;
  // The rest of the travel is stretched to start from 0 at the edge of the dead zone, avoiding a
  // jump. With dead zone 0.1, a reading of 0.55 gives 0.45 / 0.9 = 0.5.
  const float n = std::fmin((a - deadzone) / (1.0f - deadzone), 1.0f);
  // Expo blends a cubic with a straight line, softening the centre while full travel stays 1. With
  // expo 0.5, 0.5 becomes 0.0625 + 0.25 = 0.3125.
  const float s = ((expo * n) * n) * n + (1.0f - expo) * n;
  const float w = inverted ? -v : v;
  // fmin above drops a NaN in favour of 1, so the sign carries it back into the result; otherwise
  // a broken reading would look like full deflection.
  const float sign = std::isnan(w) ? w : (std::signbit(w) ? -1.0f : 1.0f);
  return double(s * sign);
}

double lever_position(float v, bool inverted) {
  // Maps [-1, 1] to [0, 1] without dead zone or expo: -0.5 gives 0.25, or 0.75 when inverted.
  const double x = (double(inverted ? -v : v) + 1.0) * 0.5;
  // NaN is passed on as it is, as in shape_axis, and is kept out of the clamp, which needs
  // comparable values.
  if (std::isnan(x)) return x;
  return std::clamp(x, 0.0, 1.0);
}

}  // namespace torvane::joystick
