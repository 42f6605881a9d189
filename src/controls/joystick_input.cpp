// Binding capture, the per-frame input and the input log's device line.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "controls/joystick.hpp"

namespace torvane::joystick {

namespace {

// One search result for both kinds of capture; `control` is a button or an axis name, and
// `inverted` matters only for axes.
struct Captured {
  std::string device, control;
  bool inverted = false;
};

std::optional<Captured> find_press(const JoyDevices& devices) {
  // With several presses in one frame, the first device in list order and its earliest press win.
  for (const JoyDevice& d : devices.list)
    if (d.connected && !d.just_pressed.empty()) return Captured{d.name, d.just_pressed.front(), false};
  return std::nullopt;
}

std::optional<Captured> find_axis_move(const JoyDevices& devices, CaptureAxis& capture) {
  for (const JoyDevice& d : devices.list) {
    if (!d.connected) continue;
    for (const auto& [axis, state] : d.axes) {
      // The first value seen becomes the baseline and is never overwritten during the capture, so
      // a lever resting at -1 does not count as moved and a slow movement still adds up.
      const auto [it, first_seen] = capture.baselines.try_emplace({d.name, axis}, state.value);
      if (first_seen) continue;
      const float delta = state.value - it->second;
      // Falling from 1.0 to 0.4 gives -0.6, a capture with inversion; rising from -1.0 to -0.4
      // gives one without. A NaN difference fails the test.
      if (std::fabs(delta) > 0.5f) return Captured{d.name, axis, delta < 0.0f};
    }
  }
  return std::nullopt;
}

}  // namespace

bool run_capture(JoySettings& settings, const JoyDevices& devices, bool escape_pressed) {
  if (!capturing(settings.capture)) return false;
  // Checked first, so Escape wins over a press or movement in the same frame. A cancel returns
  // false because no binding changed.
  if (escape_pressed) {
    settings.capture = CaptureNone{};
    settings.status = "Cancelled";
    return false;
  }
  if (auto* c = std::get_if<CaptureButton>(&settings.capture)) {
    const std::optional<Captured> got = find_press(devices);
    if (!got) return false;
    // Copied because the next assignment destroys the alternative that `c` points to.
    const CaptureButton capture = *c;
    settings.capture = CaptureNone{};
    settings.status = fmt::format("{} → {} {}", action_label(capture.action), got->device, got->control);
    if (!capture.add) std::erase_if(settings.buttons, [&](const ButtonBinding& b) { return b.action == capture.action; });
    const ButtonBinding binding{capture.action, got->device, got->control};
    // Binding the same control again moves the entry to the end instead of duplicating it.
    std::erase_if(settings.buttons, [&](const ButtonBinding& b) { return same_binding(b, binding); });
    settings.buttons.push_back(binding);
    return true;
  }
  auto& axis_capture = std::get<CaptureAxis>(settings.capture);
  // Also updates the baselines stored in the capture, so waiting frames are not without effect.
  const std::optional<Captured> got = find_axis_move(devices, axis_capture);
  if (!got) return false;
  // Taken out before the reset below ends the life of `axis_capture`.
  const AxisAction action = axis_capture.action;
  const bool add = axis_capture.add;
  settings.capture = CaptureNone{};
  settings.status = fmt::format("{} → {} {}{}", action_label(action), got->device, got->control,
                                got->inverted ? " (inverted)" : "");
  if (!add) std::erase_if(settings.axes, [&](const AxisBinding& b) { return b.action == action; });
  const AxisBinding binding{action, got->device, got->control, got->inverted};
  std::erase_if(settings.axes, [&](const AxisBinding& b) { return same_binding(b, binding); });
  settings.axes.push_back(binding);
  return true;
}

JoyInput compute_input(const JoySettings& settings, const JoyDevices& devices, double now) {
  JoyInput in;
  for (AxisAction action : kAxisActions) {
    std::vector<std::pair<const AxisBinding*, AxisState>> resolved;
    for (const AxisBinding& b : settings.axes)
      if (b.action == action)
        if (auto s = device_axis_value(devices, b.device, b.axis)) resolved.emplace_back(&b, *s);
    // The field is left unset when no bound axis has a value, which differs from a centred axis
    // giving 0.
    if (resolved.empty()) continue;

    switch (action) {
      case AxisAction::Aileron:
      case AxisAction::Elevator:
      case AxisAction::Rudder: {
        // Bindings of one action add up: 0.8 and 0.6 are limited to 1.0. NaN is left out because
        // it would spoil the whole sum.
        double sum = 0.0;
        for (const auto& [b, s] : resolved) {
          const double v = shape_axis(s.value, b->inverted, settings.deadzone, settings.expo);
          if (!std::isnan(v)) sum += v;
        }
        const double value = std::clamp(sum, -1.0, 1.0);
        (action == AxisAction::Aileron ? in.aileron : action == AxisAction::Elevator ? in.elevator : in.rudder) = value;
        break;
      }
      case AxisAction::Throttle: {
        const std::pair<const AxisBinding*, AxisState>* latest = nullptr;
        for (const auto& r : resolved)
          if (!latest || r.second.time >= latest->second.time) latest = &r;
        // An axis last stamped at 4.98 leaves the throttle unset when `now` is 5.00, so a resting
        // lever gives no value.
        if (latest->second.time >= now) {
          const double lever = lever_position(latest->second.value, latest->first->inverted);
          if (!std::isnan(lever)) in.throttle = lever;
        }
        break;
      }
      case AxisAction::Brake: {
        double most = 0.0;
        // fmax ignores a NaN operand, and starting from 0 keeps the result from going negative.
        for (const auto& [b, s] : resolved) most = std::fmax(most, lever_position(s.value, b->inverted));
        in.brake = most;
        break;
      }
    }
  }

  // The results are sets of actions, so two buttons bound to one action report it once.
  for (const ButtonBinding& b : settings.buttons) {
    const JoyDevice* d = connected_device(devices, b.device);
    if (!d) continue;
    if (d->held.count(b.button)) in.held.insert(b.action);
    if (std::find(d->just_pressed.begin(), d->just_pressed.end(), b.button) != d->just_pressed.end())
      in.just_pressed.insert(b.action);
  }

  // Devices of active bindings are listed even when disconnected; waiting defaults are not.
  for (const AxisBinding& b : settings.axes) in.devices.insert(b.device);
  for (const ButtonBinding& b : settings.buttons) in.devices.insert(b.device);
  return in;
}

std::string device_log_line(const JoyDevice& device) {
  std::string axes;
  for (const auto& [name, state] : device.axes) {
    if (!axes.empty()) axes += ' ';
    axes += fmt::format("{}={:+.2f}", printable_name(name), state.value);
  }
  std::string down = "{";
  for (const std::string& b : device.held) {
    // A size above 1 means that something already follows the opening brace.
    if (down.size() > 1) down += ", ";
    down += fmt::format("\"{}\"", printable_name(b));
  }
  down += "}";
  return fmt::format("joy dev {}{}: {} down={}", printable_name(device.name), device.from_backend ? " evdev" : "", axes,
                     down);
}

}  // namespace torvane::joystick
