// Device kinds, default bindings, the names of buttons and axes, raw-device collection and the promotion
// of default bindings.
#include <algorithm>
#include <array>
#include <cstdio>

#include "engine/log.hpp"
#include "controls/joystick.hpp"

namespace torvane::joystick {

namespace {

constexpr std::string_view kTarget = "torvane::joystick";

// Lower case for matching against ASCII words. Of all characters whose lower-case form contains ASCII
// letters, only the Kelvin sign (U+212A → k) and the dotted capital I (U+0130 → i + U+0307) lie outside
// ASCII; the latter cannot complete any of the words (none has an 'i' before a non-ASCII character or
// at its end), and the lower-case forms of all other characters are free of ASCII bytes, so this gives
// the same matches as the full Unicode mapping.
std::string match_lower(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    // substr shortens itself near the end of the name, so a sequence cut off there compares
    // unequal instead of reading past the end.
    if (name.substr(i, 3) == "\xE2\x84\xAA") {
      out += 'k';
      // Two here plus the loop's own increment step over the three bytes.
      i += 2;
    } else {
      out += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
  }
  return out;
}

// Plain substring search, not whole words: "pedal" also matches "pedals", and "ps4" matches inside
// a longer word.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text.find(w) != text.npos; });
}

// Length of the well-formed UTF-8 sequence at the start of `s` and its code point; 0 when ill-formed.
size_t utf8_sequence(std::string_view s, char32_t& cp) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  // Read without a size check, so `s` must not be empty; printable_name calls this only while text
  // remains.
  const unsigned char c = b(0);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  size_t len = 0;
  // The allowed range of the second byte. Four lead bytes narrow it: E0 and F0 raise the lower end
  // to refuse overlong forms, ED lowers the upper end to refuse surrogates, and F4 does so to stop
  // at U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 are left out because they could only start overlong forms.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    const unsigned char x = b(i);
    if (x < (i == 1 ? lo : 0x80) || x > (i == 1 ? hi : 0xBF)) return 0;
    // Each continuation byte adds six bits: for E2 84 AA, cp goes from 0x2 to 0x84 to 0x212A.
    cp = (cp << 6) | (x & 0x3F);
  }
  return len;
}

// The line and paragraph separators count as controls too, since they can break a line just as a
// newline does.
bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029; }

}  // namespace

std::string_view kind_name(DeviceKind k) {
  static constexpr std::array<std::string_view, 3> names{"Gamepad", "Pedals", "Stick"};
  // The array order must follow the enumerators' values; a value beyond the array makes at()
  // throw.
  return names.at(size_t(k));
}

std::string_view kind_word(DeviceKind k) {
  static constexpr std::array<std::string_view, 3> words{"gamepad", "pedals", "stick/yoke"};
  return words.at(size_t(k));
}

DeviceKind classify_device(std::string_view device_name) {
  const std::string n = match_lower(device_name);
  // Pedal words are tested first, so a name with both "pedal" and "controller" is Pedals.
  if (contains_any(n, {"rudder", "pedal"})) return DeviceKind::Pedals;
  if (contains_any(n, {"xbox", "x-box", "controller", "gamepad", "game pad", "dualshock", "dualsense", "playstation",
                       "8bitdo", "joy-con", "steam deck", "ps3", "ps4", "ps5"}))
    return DeviceKind::Gamepad;
  // A name that matches no word, the empty name included, counts as a stick.
  return DeviceKind::Stick;
}

DefaultBindings default_bindings(std::string_view device_name) {
  // The bindings keep the name exactly as passed in; it has to equal the record's name for later
  // lookups to find the device.
  const std::string d(device_name);
  DefaultBindings out;
  switch (classify_device(device_name)) {
    case DeviceKind::Gamepad:
      break;
    case DeviceKind::Stick:
      // The last member is the inversion. Both throttle axes are only candidates: apply_defaults
      // holds each axis back until the device reports it.
      out.axes = {{AxisAction::Aileron, d, "X", false},
                  {AxisAction::Elevator, d, "Y", true},
                  {AxisAction::Rudder, d, "RZ", false},
                  {AxisAction::Throttle, d, "THROTTLE", true},
                  {AxisAction::Throttle, d, "Z", true}};
      out.buttons = {{ButtonAction::TrimNoseDown, d, "DPadUp"},
                     {ButtonAction::TrimNoseUp, d, "DPadDown"},
                     {ButtonAction::Brakes, d, "B1"}};
      break;
    case DeviceKind::Pedals:
      // Four brake candidates, since only the axes that the pedals report get promoted;
      // compute_input then takes the strongest of them.
      out.axes = {{AxisAction::Rudder, d, "RZ", false},
                  {AxisAction::Brake, d, "X", false},
                  {AxisAction::Brake, d, "Y", false},
                  {AxisAction::Brake, d, "RX", false},
                  {AxisAction::Brake, d, "RY", false}};
      break;
  }
  return out;
}

std::string button_name(PadButton b) {
  if (b.button != GamepadButton::Other) return std::string(gamepad_button_word(b.button));
  const unsigned c = b.code;
  // Clearing the low four bits matches the block 288 to 303, which gives B1 to B16.
  if ((c & ~0xFu) == 288) return "B" + std::to_string(c - 287);
  // Continues the numbering after B16: 704 gives B17 and 743 gives B56.
  if (c >= 704 && c <= 743) return "B" + std::to_string(c - 687);
  return "K" + std::to_string(c);
}

std::string raw_axis_name(std::uint16_t code) {
  static constexpr std::array<std::string_view, 11> names{"X",        "Y",      "Z",     "RX",  "RY",   "RZ",
                                                          "THROTTLE", "RUDDER", "WHEEL", "GAS", "BRAKE"};
  // The code is the index, so the order of the array is part of the mapping.
  if (code < names.size()) return std::string(names[code]);
  // Even codes are X and odd ones Y of a pair: 16 is HAT0X, 17 is HAT0Y and 18 is HAT1X. Codes
  // between the two ranges fall through, so 12 gives ABS12.
  if (code >= 16 && code <= 23) return "HAT" + std::to_string((code - 16) / 2) + (code % 2 == 0 ? "X" : "Y");
  return "ABS" + std::to_string(code);
}

std::string gamepad_axis_name(PadAxis a) {
  // The six known axes get the same names that raw_axis_name gives to codes 0 to 5, so a binding
  // reads alike whichever way the axis was identified.
  switch (a.axis) {
    case GamepadAxis::LeftStickX: return "X";
    case GamepadAxis::LeftStickY: return "Y";
    case GamepadAxis::LeftZ: return "Z";
    case GamepadAxis::RightStickX: return "RX";
    case GamepadAxis::RightStickY: return "RY";
    case GamepadAxis::RightZ: return "RZ";
    case GamepadAxis::Other: break;
  }
  return raw_axis_name(a.code);
}

std::string printable_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The result holds no control characters or ill-formed bytes, so cleaning an already cleaned
  // name changes nothing.
  while (!text.empty()) {
    char32_t cp = 0;
    const size_t len = utf8_sequence(text, cp);
    if (len == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      // Only one byte is dropped, so decoding can resume at the next one; each bad byte gives its
      // own replacement character.
      text.remove_prefix(1);
      continue;
    }
    if (is_control(cp)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%02X}", unsigned(cp));
      out += buf;
    } else {
      out += text.substr(0, len);
    }
    text.remove_prefix(len);
  }
  return out;
}

JoyDevice& present_device(JoyDevices& devices, const std::string& name, bool from_backend) {
  // The name is the identity: a device that is already recorded reuses its record, with its axes,
  // and is not logged again.
  JoyDevice* record = find_device(devices, name);
  if (!record) {
    engine::logger(kTarget)->info("input device: {}{}", name, from_backend ? " (evdev)" : "");
    record = &devices.list.emplace_back(JoyDevice{name});
  }
  record->from_backend = from_backend;
  record->connected = true;
  return *record;
}

void collect_raw(JoyDevices& devices, RawDevices& raw, double now, const std::set<std::string>& skip) {
  // Only this source's records are marked absent here; those still present are marked connected
  // again below.
  for (JoyDevice& d : devices.list)
    if (d.from_backend) d.connected = false;
  for (RawDevice& r : raw.devices) {
    // Cleaned before the comparison because `skip` holds cleaned names.
    const std::string name = printable_name(r.name);
    if (!r.connected || skip.count(name)) {
      // Presses of an absent or skipped device are dropped, so they cannot surface in a later
      // frame.
      r.pressed.clear();
      continue;
    }
    JoyDevice& record = present_device(devices, name, true);
    for (const auto& [axis, value] : r.axes) set_axis(record, axis, value, now);
    // Copied, not moved: the raw entry may serve further frames when no new data arrives, and its
    // held buttons must remain.
    record.held = r.held;
    record.just_pressed.clear();
    // Duplicates are dropped while the order is kept, since capture takes the first press.
    for (std::string& b : r.pressed)
      if (std::find(record.just_pressed.begin(), record.just_pressed.end(), b) == record.just_pressed.end())
        record.just_pressed.push_back(std::move(b));
    // Makes each press count once, even if the same raw entry is read again next frame.
    r.pressed.clear();
  }
}

void apply_defaults(JoySettings& settings, const JoyDevices& devices) {
  // New devices.
  for (const JoyDevice& d : devices.list) {
    // The insert both tests and records the name. Connection is checked first, so an absent device
    // does not become known; a known one is passed over, which keeps removed defaults from coming
    // back.
    if (!d.connected || !settings.known_devices.insert(d.name).second) continue;
    DefaultBindings defaults = default_bindings(d.name);
    if (!defaults.axes.empty() || !defaults.buttons.empty())
      engine::logger(kTarget)->info("default bindings for {} ({})", printable_name(d.name),
                                    kind_name(classify_device(d.name)));
    // Axes go to the waiting list, but buttons become active at once.
    for (AxisBinding& b : defaults.axes) settings.defaults.push_back(std::move(b));
    for (ButtonBinding& b : defaults.buttons) settings.buttons.push_back(std::move(b));
  }

  // Promotion of the defaults whose device axis is now reported.
  const auto ready = [&](const AxisBinding& b) { return device_axis_value(devices, b.device, b.axis).has_value(); };
  if (std::none_of(settings.defaults.begin(), settings.defaults.end(), ready)) return;
  std::vector<AxisBinding> promoted, waiting;
  // ready() is evaluated before the move, and both lists keep the original order.
  for (AxisBinding& b : settings.defaults) (ready(b) ? promoted : waiting).push_back(std::move(b));
  settings.defaults = std::move(waiting);
  for (AxisBinding& r : promoted) {
    // A THROTTLE axis that appears after Z was promoted takes over: the device's Z throttle leaves
    // the active and the waiting list, whatever its inversion.
    if (r.action == AxisAction::Throttle && r.axis == "THROTTLE") {
      const auto z_throttle = [&](const AxisBinding& b) {
        return b.action == AxisAction::Throttle && b.device == r.device && b.axis == "Z";
      };
      std::erase_if(settings.axes, z_throttle);
      std::erase_if(settings.defaults, z_throttle);
    }
    // The action is not compared: with X already bound to the rudder, a promoted aileron default
    // on X is dropped for good.
    const bool taken = std::any_of(settings.axes.begin(), settings.axes.end(), [&](const AxisBinding& b) {
      return b.device == r.device && b.axis == r.axis;
    });
    if (!taken) settings.axes.push_back(std::move(r));
  }
}

}  // namespace torvane::joystick
