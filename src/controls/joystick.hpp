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
// binding naming it. Everything here is pure data and plain functions without engine state; some log, and
// the bindings file functions at the end touch the file system. The systems and the plugin that drive these
// records each frame are in joystick_plugin.hpp.
//
// Names that reach text: every device name is passed through `printable_name` when the controller is
// first collected, so control characters (a line feed in a USB product string, say) and bytes that are
// not UTF-8 can never split a line of the bindings file or of the log, nor make the file unreadable.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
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

// ---- Device kinds, default bindings, button and axis names -----------------------------------------

enum class DeviceKind : std::uint8_t { Gamepad = 0, Pedals = 1, Stick = 2 };

// "Gamepad", "Pedals", "Stick" (the log); "gamepad", "pedals", "stick/yoke" (the configuration window).
std::string_view kind_name(DeviceKind k);
std::string_view kind_word(DeviceKind k);

// The kind of a controller from its name: pedal words first ("rudder", "pedal"), then game-controller
// words ("xbox", "controller", "ps4", …), anything else a stick or yoke. Case-insensitive.
DeviceKind classify_device(std::string_view device_name);

// The bindings a controller gets the first time its name is seen: nothing for a game controller; for a
// stick aileron X, elevator Y (inverted), rudder RZ, throttle THROTTLE or Z (inverted) and the trim and
// brake buttons; for pedals rudder RZ and toe brakes on X, Y, RX and RY. Every record names `device_name`.
struct DefaultBindings {
  std::vector<AxisBinding> axes;
  std::vector<ButtonBinding> buttons;
};
DefaultBindings default_bindings(std::string_view device_name);

// The stored name of a button: the named word ("South", "DPadUp"), or for a raw (evdev) key code c
// "B1" … "B16" (c 288 … 303), "B17" … "B56" (c 704 … 743), otherwise "K" + c.
std::string button_name(PadButton b);

// The stored name of an absolute axis by its evdev code: "X", "Y", "Z", "RX", "RY", "RZ", "THROTTLE",
// "RUDDER", "WHEEL", "GAS", "BRAKE" (0 … 10), "HAT0X" … "HAT3Y" (16 … 23), otherwise "ABS" + code.
std::string raw_axis_name(std::uint16_t code);

// The stored name of a gamepad axis: LeftStickX "X", LeftStickY "Y", LeftZ "Z", RightStickX "RX",
// RightStickY "RY", RightZ "RZ", an `Other` axis by `raw_axis_name`. The analog lower triggers are stored
// as "LT2" and "RT2" with the value 2v − 1 (see collect_gamepads in joystick_plugin.hpp).
std::string gamepad_axis_name(PadAxis a);

// The text as it may appear in a line of the bindings file or the log: valid UTF-8 is kept, every
// control character (U+0000 … U+001F, U+007F … U+009F, U+2028, U+2029) becomes "\u{XX}" with its
// code in upper-case hex, and every byte that is not part of valid UTF-8 becomes U+FFFD. Applying it
// twice changes nothing more.
std::string printable_name(std::string_view text);

// ---- Raw devices ----------------------------------------------------------------------------------------

// What a raw-device source (the evdev backend for sticks, yokes and pedals) hands to device collection,
// as the resource `RawDevices`. The source owns the resource and updates it before the update schedule:
//   name       the device's name as the kernel reports it (collection applies `printable_name`);
//   axes       by the names of `raw_axis_name` ("X", "RZ", "THROTTLE", "HAT0X", …), each value
//              normalised to [-1, 1] over the axis's reported range (levers too, -1 at one end);
//   held       buttons held now, by the names of `button_name` ("B1", "K305", or a named word);
//   pressed    buttons that went down since collection last took them; collection empties the list;
//   connected  false once the device has gone (its entry may also simply be removed).
// A record fed from here has `from_backend` true. A device whose name the gamepad layer also reports in
// the same frame is left to the gamepad layer, so one controller is never read twice.
struct RawDevice {
  std::string name;
  std::map<std::string, float> axes;
  std::set<std::string> held;
  std::vector<std::string> pressed;
  bool connected = true;
};
struct RawDevices {
  std::vector<RawDevice> devices;
};

// ---- The per-frame steps (the systems of joystick_plugin.hpp call these) -------------------------------

// The record of a device present in this frame: the first one with this name, or a new one (logged as
// "input device: <name>", with " (evdev)" when it comes from the raw-device source), marked connected
// and by which source feeds it.
JoyDevice& present_device(JoyDevices& devices, const std::string& name, bool from_backend);

// Folds one frame of a raw-device source into the records: finds or creates each connected device's
// record (by its printable name), marks it connected and from the backend, stores its axes at `now`,
// replaces `held` and `just_pressed`, and empties the source's `pressed`. Records of the source whose
// device is absent or disconnected are marked disconnected. Names in `skip` are left alone. A new record
// is logged as "input device: <name> (evdev)".
void collect_raw(JoyDevices& devices, RawDevices& raw, double now,
                                     const std::set<std::string>& skip = {});

// Gives every connected device seen for the first time its default bindings (remembering its name in
// `known_devices`), then promotes every waiting default whose device now reports the axis, unless that
// device axis is already bound. A promoted "THROTTLE" throttle removes the device's "Z" throttle.
void apply_defaults(JoySettings& settings, const JoyDevices& devices);

// One frame of a binding capture: Escape cancels ("Cancelled"); a button capture takes the first press
// of the first connected device with one; an axis capture takes the first axis (device order, then name
// order) more than 0.5 away from the value it had when the capture first saw it. Returns true when a
// binding was written (the caller then saves the bindings file).
bool run_capture(JoySettings& settings, const JoyDevices& devices, bool escape_pressed);

// The frame's input from the bindings and device state. `now` is the frame time of `set_axis`.
// Aileron, elevator and rudder are the clamped sum of the shaped values of every resolving binding;
// throttle is the lever position of the most recently moved resolving binding, present only when that
// axis moved in this frame; brake is the largest lever position. Throttle and brake lie in [0, 1]; a
// value that is not a number contributes nothing.
JoyInput compute_input(const JoySettings& settings, const JoyDevices& devices, double now);

// The input log's device line: joy dev <name>[ evdev]: X=+0.00 RZ=-1.00 down={"South", "B3"}
std::string device_log_line(const JoyDevice& device);

// ---- The bindings file ---------------------------------------------------------------------------------

// Where the bindings live: TORVANE_JOYCFG exactly; else $XDG_CONFIG_HOME/torvane/joystick.cfg; else
// $HOME/.config/torvane/joystick.cfg; else nowhere (nothing is read or saved).
std::optional<std::filesystem::path> joystick_config_path();

// Reads the text of a bindings file. Lines end with a line feed (a carriage return before it is
// dropped); each line is trimmed and split at its first space into a keyword and the rest:
//   deadzone <v> | expo <v> | device <name> | axis|default <action> <axis> <0|1> <device>
//   | button <action> <button> <device>
// Fields are separated by single spaces; the device name is always the last field and keeps its
// spaces. A line with another keyword, the wrong number of fields or an unknown action is skipped, and
// so is a dead zone or curve weight that is not a finite number; finite values are taken whatever their
// size, as the configuration window may store them. Every skipped line (blank lines aside) adds a text
// to `problems` when given.
JoySettings load_joystick_config(std::string_view file_text, std::vector<std::string>* problems = nullptr);

// The text the writer stores: the two values, the known devices in byte order, then the axis, default
// and button lines in list order, each line ended by a line feed. Names go through `printable_name`.
// Entries of a device whose name is empty or blank are left out: their line would read back as a line
// without a device, and the reader would skip it. Whatever else is written reads back the same.
std::string joystick_config_text(const JoySettings& settings);

// Reads the bindings file at start-up. A missing file (or no path) gives the defaults silently; a file
// that cannot be read, is not a regular file, is too large or is not UTF-8 gives the defaults with a
// warning, and so do skipped lines (one warning each, the first few).
JoySettings read_joystick_config();

// Writes `settings` to the bindings file, creating its folder: the text goes to a new file beside it
// which is then renamed over the old one, so a failed write leaves the old file whole. An existing file
// that the reader could not fully understand (unreadable, not UTF-8, skipped lines) is first renamed
// aside to "<name>.bak" (or "<name>.bak.2", …) with a warning. Something other than a regular file at
// the path is never replaced. Logs "saved joystick bindings to {}" or "could not save {}: {}".
void save_joystick_config(const JoySettings& settings);

}  // namespace torvane::joystick
