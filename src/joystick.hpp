// Controller bindings and per-frame input records of the pilot controls.
//
// Sticks, yokes, pedals and game controllers reach the simulator through three resources:
//   JoySettings  the user's bindings (which device axis or button drives which control), the default
//                bindings still waiting for their device, the response settings, the state of a
//                binding capture and a status text; persisted in the bindings file `joystick.cfg`.
//   JoyDevices   every controller seen during the run with its axes, held buttons and this frame's presses.
//   JoyInput     the per-frame result: five axis commands and the button actions, for the flight control
//                reader and the camera.
//
// Device, axis and button names are text compared byte for byte (case-sensitive, no trimming); a device
// is identified by its name alone, so two controllers reporting the same name share one record and every
// binding naming it. Everything here is pure data and pure functions: no engine, no state.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace torvane::joystick {

// ---- Actions ----------------------------------------------------------------------------------------

// The five continuous controls.
enum class AxisAction : std::uint8_t { Aileron = 0, Elevator = 1, Rudder = 2, Throttle = 3, Brake = 4 };

// The eight button functions.
enum class ButtonAction : std::uint8_t {
  FlapsUp = 0,
  FlapsDown = 1,
  TrimNoseUp = 2,
  TrimNoseDown = 3,
  Brakes = 4,
  Camera = 5,
  ViewCenter = 6,
  Pause = 7,
};

// Every action in enumerator order.
inline constexpr std::array<AxisAction, 5> kAxisActions{AxisAction::Aileron, AxisAction::Elevator,
                                                        AxisAction::Rudder, AxisAction::Throttle,
                                                        AxisAction::Brake};
inline constexpr std::array<ButtonAction, 8> kButtonActions{
    ButtonAction::FlapsUp, ButtonAction::FlapsDown, ButtonAction::TrimNoseUp, ButtonAction::TrimNoseDown,
    ButtonAction::Brakes,  ButtonAction::Camera,    ButtonAction::ViewCenter, ButtonAction::Pause};

// The word stored in the bindings file ("aileron", "trim_up", …) and its inverse (exact match).
std::string_view action_word(AxisAction a);
std::string_view action_word(ButtonAction a);
std::optional<AxisAction> parse_axis_action(std::string_view word);
std::optional<ButtonAction> parse_button_action(std::string_view word);

// The label shown in the configuration window ("Aileron", "Brakes", "Trim nose up", …).
std::string_view action_label(AxisAction a);
std::string_view action_label(ButtonAction a);

// The enumerator name ("FlapsUp", "TrimNoseDown", …), as printed in the input log.
std::string_view action_name(ButtonAction a);

// ---- Gamepad buttons and axes as the platform's gamepad layer reports them ----------------------------

// The nineteen named buttons and `Other` for a button known only by its 16-bit raw code. The two lower
// triggers (`LeftTrigger2`, `RightTrigger2`) also report an analog value in 0 … 1.
enum class GamepadButton : std::uint8_t {
  South, East, North, West, C, Z,
  LeftTrigger, LeftTrigger2, RightTrigger, RightTrigger2,
  Select, Start, Mode, LeftThumb, RightThumb,
  DPadUp, DPadDown, DPadLeft, DPadRight,
  Other,
};

// The six named axes and `Other` for an axis known only by its 16-bit raw code.
enum class GamepadAxis : std::uint8_t { LeftStickX, LeftStickY, LeftZ, RightStickX, RightStickY, RightZ, Other };

struct PadButton {
  GamepadButton button = GamepadButton::South;
  std::uint16_t code = 0;  // raw code; meaningful for `Other` only
  bool operator==(const PadButton&) const = default;
};

struct PadAxis {
  GamepadAxis axis = GamepadAxis::LeftStickX;
  std::uint16_t code = 0;  // raw code; meaningful for `Other` only
  bool operator==(const PadAxis&) const = default;
};

// Enumerator words: "South", "LeftTrigger2", "DPadRight", "Other"; "LeftStickX", "RightZ", "Other".
std::string_view gamepad_button_word(GamepadButton b);
std::string_view gamepad_axis_word(GamepadAxis a);
// Exact inverse of the word for the named enumerators; "Other" alone is not a button or axis.
std::optional<GamepadButton> parse_gamepad_button(std::string_view word);
std::optional<GamepadAxis> parse_gamepad_axis(std::string_view word);

// Full text of a reported button or axis: the named word, or "Other(305)" for a raw code. The parsers
// accept exactly these texts (decimal code 0 … 65535, digits only).
std::string pad_button_text(PadButton b);
std::string pad_axis_text(PadAxis a);
std::optional<PadButton> parse_pad_button(std::string_view text);
std::optional<PadAxis> parse_pad_axis(std::string_view text);

// ---- Bindings ------------------------------------------------------------------------------------------

// One device axis driving one axis action. `inverted` negates the raw value before use.
struct AxisBinding {
  AxisAction action = AxisAction::Aileron;
  std::string device;
  std::string axis;  // "X", "RZ", "THROTTLE", "LT2", …
  bool inverted = false;
  bool operator==(const AxisBinding&) const = default;
};

// One device button driving one button action.
struct ButtonBinding {
  ButtonAction action = ButtonAction::FlapsUp;
  std::string device;
  std::string button;  // "South", "DPadUp", "B1", …
  bool operator==(const ButtonBinding&) const = default;
};

// Same binding: equal action, device and axis; `inverted` does not count.
bool same_binding(const AxisBinding& a, const AxisBinding& b);
bool same_binding(const ButtonBinding& a, const ButtonBinding& b);

// ---- Binding capture -----------------------------------------------------------------------------------

// No capture in progress.
struct CaptureNone {
  bool operator==(const CaptureNone&) const = default;
};
// Waiting for the user to move an axis. `baselines` holds, per (device, axis) seen during this capture,
// its value when the capture first saw it. `add` false replaces the action's bindings, true adds beside them.
struct CaptureAxis {
  AxisAction action = AxisAction::Aileron;
  bool add = false;
  std::map<std::pair<std::string, std::string>, float> baselines;
  bool operator==(const CaptureAxis&) const = default;
};
// Waiting for the user to press a button.
struct CaptureButton {
  ButtonAction action = ButtonAction::FlapsUp;
  bool add = false;
  bool operator==(const CaptureButton&) const = default;
};
using Capture = std::variant<CaptureNone, CaptureAxis, CaptureButton>;

inline bool capturing(const Capture& c) { return !std::holds_alternative<CaptureNone>(c); }

// ---- Resources -----------------------------------------------------------------------------------------

inline constexpr float kDefaultDeadzone = 0.03f;
inline constexpr float kDefaultExpo = 0.25f;

// The user's bindings and response settings.
struct JoySettings {
  std::vector<AxisBinding> axes;        // active axis bindings, in the order read or added
  std::vector<ButtonBinding> buttons;   // active button bindings
  std::vector<AxisBinding> defaults;    // default axis bindings waiting for their device to report the axis
  std::string status;                   // text shown by the configuration window
  Capture capture;                      // the capture in progress, CaptureNone at start
  std::set<std::string> known_devices;  // devices already given their default bindings (byte order)
  float deadzone = kDefaultDeadzone;    // dead zone of shaped axes, fraction of full travel
  float expo = kDefaultExpo;            // weight of the cubic term of the response curve
};

// Store a dead zone or response-curve weight; a value that is not finite is ignored (returns false) so
// that one bad value cannot turn every shaped axis into NaN.
bool set_deadzone(JoySettings& s, float value);
bool set_expo(JoySettings& s, float value);

// The stored state of one device axis.
struct AxisState {
  float value = 0.0f;  // last stored value, nominally in [-1, 1]
  double time = 0.0;   // frame time (seconds since start-up) at which `value` last changed
  bool operator==(const AxisState&) const = default;
};

// One controller seen during the run.
struct JoyDevice {
  std::string name;                       // the record's key
  std::vector<std::string> just_pressed;  // buttons pressed in this frame, no duplicates
  std::set<std::string> held;             // buttons held at the last update
  std::map<std::string, AxisState> axes;  // by name; added when first reported, never removed
  bool from_backend = false;              // fed by a raw-device source rather than the gamepad layer
  bool connected = false;                 // present in this frame
};

// Every controller seen during the run, in order of first appearance; records are never removed.
struct JoyDevices {
  std::vector<JoyDevice> list;
};

// The per-frame input, replaced whole every frame.
struct JoyInput {
  std::optional<double> aileron;   // [-1, 1]; absent when no binding resolves
  std::optional<double> elevator;  // [-1, 1]
  std::optional<double> rudder;    // [-1, 1]
  std::optional<double> throttle;  // [0, 1]; present only in a frame in which a bound throttle axis moved
  std::optional<double> brake;     // [0, 1]; absent when no binding resolves
  std::set<ButtonAction> held;          // actions whose bound button is held on a connected device
  std::set<ButtonAction> just_pressed;  // actions whose bound button was pressed in this frame
  std::set<std::string> devices;        // every device named by an active axis or button binding
};

// ---- Queries and helpers -------------------------------------------------------------------------------

bool held(const JoyInput& input, ButtonAction action);
bool just_pressed(const JoyInput& input, ButtonAction action);

// The first record with this name, connected or not.
JoyDevice* find_device(JoyDevices& devices, std::string_view name);
// The first connected record with this name.
const JoyDevice* connected_device(const JoyDevices& devices, std::string_view name);

// The axis of the first connected record named `device`; absent when there is no such record or it has
// no axis of that name. Later records of the same name are not consulted.
std::optional<AxisState> device_axis_value(const JoyDevices& devices, std::string_view device,
                                           std::string_view axis);

// Stores a reported axis value. A new axis is added with (value, now). An existing one takes
// (value, now) unless it moved by less than 0.0001 (a difference that is not a number counts as a move),
// so `time` marks the last frame in which the axis moved or was first reported.
void set_axis(JoyDevice& record, const std::string& axis, float value, double now);

// Dead zone and response curve of one raw axis value, in 32-bit arithmetic: 0 inside the dead zone,
// otherwise the live travel n in (0, 1] mapped to expo·n³ + (1 − expo)·n, with the sign of the (inverted)
// value. A non-finite dead zone or weight falls back to its default; a NaN value gives NaN.
double shape_axis(float v, bool inverted, float deadzone, float expo);

// A lever (throttle) or toe-brake position in [0, 1] from a raw axis value: -1 is 0, +1 is 1, computed
// in 64-bit and clamped. NaN stays NaN so that callers can pass over it.
double lever_position(float v, bool inverted);

}  // namespace torvane::joystick
