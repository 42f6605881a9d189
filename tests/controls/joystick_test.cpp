// The joystick chain: device kinds and names, default bindings, capture, the per-frame input, the input
// log, the bindings file with its bad-file cases, and a virtual game controller plugged into a running app.
#include <gtest/gtest.h>

#include "log_capture.hpp"

#include "test_window.hpp"

#include <SDL.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "engine/env.hpp"
#include "controls/evdev_backend.hpp"
#include "engine/log.hpp"
#include "engine/transform.hpp"
#include "flight/flight.hpp"
#include "controls/joystick_plugin.hpp"
#include "render/render_plugin.hpp"

namespace fs = std::filesystem;
using namespace torvane;
using namespace torvane::joystick;

namespace {

// ---- helpers ----

// Sets (or, with nullopt, removes) environment variables for the life of the object.
class EnvScope {
 public:
  // Remembers the value from before the change, with nullopt standing for a variable that was not
  // set, so the destructor can tell "restore an empty string" from "remove it". Returns itself so
  // that several variables can be set in one chained statement.
  EnvScope& set(const char* name, std::optional<std::string> value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    value ? setenv(name, value->c_str(), 1) : unsetenv(name);
    return *this;
  }
  ~EnvScope() {
    // Undone in reverse because the same name may be set twice. The later entry then holds the
    // first override and the earlier one the original value, so walking backwards ends on the
    // original.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
      it->second ? setenv(it->first.c_str(), it->second->c_str(), 1) : unsetenv(it->first.c_str());
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A fresh folder, removed with everything in it at the end.
struct TempDir {
  fs::path path;
  TempDir() {
    // The process id keeps parallel test processes apart and the counter keeps folders within one
    // process apart. A crashed run with the same id may have left a folder behind, so it is
    // removed before creating the new one.
    path = fs::temp_directory_path() / ("torvane-joy-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() {
    // The error-code overloads report failure without throwing, which matters in a destructor.
    // Owner rights are put back on the top folder first, since its entries can't be deleted
    // without write and search permission on it.
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
  }
  static int& counter() {
    static int n = 0;
    return n;
  }
};

// Binary mode keeps carriage returns and invalid bytes as they are, which the byte-for-byte
// comparisons below rely on. A file that can't be opened gives an empty string, not an error, so a
// test that must tell the two apart checks existence separately.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces existing content. The parent folder must already exist: a failed open is silent here
// and would show up only in later checks.
void write_text(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

using torvane::test::LogCapture;

// Builds a record as a collector would leave it, but with nothing held, nothing pressed and the
// backend flag at its default. Tests fill in those fields afterwards when they need them.
JoyDevice device(std::string name, std::map<std::string, AxisState> axes = {}, bool connected = true) {
  JoyDevice d;
  d.name = std::move(name);
  d.axes = std::move(axes);
  d.connected = connected;
  return d;
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// ---- kinds, defaults and names ----

TEST(JoystickKinds, NamesClassifyPedalWordsFirstAndIgnoreCase) {
  struct Case { const char* name; DeviceKind kind; };
  // The mixed names pin the precedence: "Pedal Controller" has both a pedal word and a controller
  // word and counts as pedals, while "Yoke Flight Controller" shows controller words beating stick
  // words. A name that matches nothing, the empty one included, falls back to Stick.
  for (const Case& c : {Case{"Pro Flight Rudder Pedals", DeviceKind::Pedals},
                        Case{"Wireless Controller", DeviceKind::Gamepad},
                        Case{"Extreme 3D Stick", DeviceKind::Stick},
                        Case{"Flight Yoke System", DeviceKind::Stick},
                        Case{"Pedal Controller", DeviceKind::Pedals},
                        Case{"Yoke Flight Controller", DeviceKind::Gamepad},
                        Case{"XBOX 360 PAD", DeviceKind::Gamepad},
                        Case{"PS4 PAD", DeviceKind::Gamepad},
                        Case{"GamePad", DeviceKind::Gamepad},
                        Case{"sony ps5 pad", DeviceKind::Gamepad},
                        Case{"DUALSHOC\xE2\x84\xAA 4", DeviceKind::Gamepad},  // Kelvin sign lower-cases to k
                        Case{"PLAYSTATI\xC4\xB0ON", DeviceKind::Stick},      // dotted I does not become a plain i
                        Case{"", DeviceKind::Stick}})
    EXPECT_EQ(classify_device(c.name), c.kind) << c.name;
}

// Vector equality makes the order part of the contract. The stick set names two throttle
// candidates, THROTTLE and Z, because the name alone does not tell which axis a device has;
// apply_defaults settles that later from the axes that the device reports.
TEST(JoystickKinds, DefaultBindingsPerKindInOrder) {
  const DefaultBindings stick = default_bindings("");
  EXPECT_EQ(stick.axes, (std::vector<AxisBinding>{{AxisAction::Aileron, "", "X", false},
                                                  {AxisAction::Elevator, "", "Y", true},
                                                  {AxisAction::Rudder, "", "RZ", false},
                                                  {AxisAction::Throttle, "", "THROTTLE", true},
                                                  {AxisAction::Throttle, "", "Z", true}}));
  EXPECT_EQ(stick.buttons, (std::vector<ButtonBinding>{{ButtonAction::TrimNoseDown, "", "DPadUp"},
                                                       {ButtonAction::TrimNoseUp, "", "DPadDown"},
                                                       {ButtonAction::Brakes, "", "B1"}}));
  // Pedals get four brake candidates besides the rudder, for the same reason: the entries whose
  // axis has not shown up wait until it does. There is no button among them.
  const DefaultBindings pedals = default_bindings("Rudder");
  EXPECT_EQ(pedals.axes, (std::vector<AxisBinding>{{AxisAction::Rudder, "Rudder", "RZ", false},
                                                   {AxisAction::Brake, "Rudder", "X", false},
                                                   {AxisAction::Brake, "Rudder", "Y", false},
                                                   {AxisAction::Brake, "Rudder", "RX", false},
                                                   {AxisAction::Brake, "Rudder", "RY", false}}));
  EXPECT_TRUE(pedals.buttons.empty());
  const DefaultBindings pad = default_bindings("Xbox 360 Controller");
  EXPECT_TRUE(pad.axes.empty() && pad.buttons.empty());
}

TEST(JoystickKinds, RawButtonAndAxisCodesTakeTheirNames) {
  // Two ranges are numbered in one sequence: 288 to 303 give B1 to B16 (code minus 287), and 704
  // to 743 continue with B17 to B56 (code minus 687). The values just outside each range check
  // that everything else becomes K plus the raw code. These names are stored in the bindings file,
  // so changing the scheme would orphan saved bindings.
  for (auto [code, name] : {std::pair<int, const char*>{288, "B1"}, {303, "B16"}, {304, "K304"}, {287, "K287"},
                            {704, "B17"}, {743, "B56"}, {744, "K744"}, {305, "K305"}})
    EXPECT_EQ(button_name({GamepadButton::Other, std::uint16_t(code)}), name) << code;
  EXPECT_EQ(button_name({GamepadButton::DPadUp}), "DPadUp");
  // Codes 16 to 23 are hat pairs: half of (code minus 16) is the hat number, and even codes are X,
  // odd ones Y, so 22 is HAT3X and 23 is HAT3Y. Codes without a name become ABS plus the number.
  for (auto [code, name] : {std::pair<int, const char*>{0, "X"}, {6, "THROTTLE"}, {10, "BRAKE"}, {11, "ABS11"},
                            {15, "ABS15"}, {16, "HAT0X"}, {17, "HAT0Y"}, {22, "HAT3X"}, {23, "HAT3Y"}, {24, "ABS24"}})
    EXPECT_EQ(gamepad_axis_name({GamepadAxis::Other, std::uint16_t(code)}), name) << code;
  EXPECT_EQ(gamepad_axis_name({GamepadAxis::RightZ}), "RZ");
}

TEST(JoystickNames, ControlCharactersAndBadBytesBecomeVisibleText) {
  // The fields are std::string and not C strings so that the case with an embedded zero byte keeps
  // its full length of three.
  struct Case { std::string in, out; };
  // Each invalid byte becomes its own replacement character, which is why the three-byte encoded
  // surrogate gives three of them. Some literals are split in two because a following letter such
  // as b or c would otherwise be read as part of the hex escape.
  for (const Case& c : {Case{"Stick\nX", "Stick\\u{0A}X"},
                        Case{std::string("A\0B", 3), "A\\u{00}B"},
                        Case{"\r\t\x1b\x7f", "\\u{0D}\\u{09}\\u{1B}\\u{7F}"},
                        Case{"a\xC2\x85" "b\xE2\x80\xA8" "c", "a\\u{85}b\\u{2028}c"},  // NEL, line separator
                        Case{"caf\xC3\xA9 \xE2\x9C\x88", "caf\xC3\xA9 \xE2\x9C\x88"},  // kept as is
                        Case{"bad\xFF\xC3", "bad\xEF\xBF\xBD\xEF\xBF\xBD"},
                        Case{"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}}) {  // surrogate
    EXPECT_EQ(printable_name(c.in), c.out);
    // Names go through this conversion when a device is collected and again when bindings are
    // written or read back. If a second pass altered the text, a device would stop matching its
    // own saved bindings.
    EXPECT_EQ(printable_name(c.out), c.out) << "applying it again changes nothing";
  }
}

// ---- device collection ----

TEST(JoystickCollect, GamepadLayerMapsToNamedButtonsAndAxes) {
  JoyDevices devices;
  render::Gamepads pads;
  render::Gamepad pad;
  pad.name = "Pad\nOne";
  pad.axes[SDL_CONTROLLER_AXIS_LEFTY] = 1.0f;
  // One trigger feeds two outputs: the axis LT2, where 0.8 becomes 2 × 0.8 − 1 = 0.6, and the
  // virtual button LeftTrigger2. The shoulder button set below is the one called LeftTrigger,
  // without the 2.
  pad.axes[SDL_CONTROLLER_AXIS_TRIGGERLEFT] = 0.8f;
  pad.held[SDL_CONTROLLER_BUTTON_A] = pad.pressed[SDL_CONTROLLER_BUTTON_A] = true;
  pad.held[SDL_CONTROLLER_BUTTON_BACK] = true;
  pad.held[SDL_CONTROLLER_BUTTON_LEFTSHOULDER] = true;
  // Pressed but not held, as with a tap that ends within the frame. It must appear in just_pressed
  // and stay out of held, so the two sets are filled independently.
  pad.pressed[SDL_CONTROLLER_BUTTON_PADDLE1] = true;
  pads.connected.push_back(pad);

  LogCapture log({"torvane::joystick"});
  collect_gamepads(devices, pads, 1.0);
  ASSERT_EQ(devices.list.size(), 1u);
  const JoyDevice& d = devices.list[0];
  EXPECT_EQ(d.name, "Pad\\u{0A}One");
  EXPECT_TRUE(log.has("info|input device: Pad\\u{0A}One"));
  EXPECT_TRUE(d.connected && !d.from_backend);
  EXPECT_EQ(d.axes.at("Y").value, 1.0f);
  EXPECT_NEAR(d.axes.at("LT2").value, 0.6f, 1e-6) << "trigger stored as 2v - 1";
  EXPECT_FALSE(d.axes.count("X")) << "not reported yet";
  EXPECT_EQ(d.held, (std::set<std::string>{"South", "Select", "LeftTrigger", "LeftTrigger2"}));
  // The order matters to capture, which takes the first press it finds: real buttons come first,
  // presses derived from a trigger after them.
  EXPECT_EQ(d.just_pressed, (std::vector<std::string>{"South", "B18", "LeftTrigger2"}));

  // The trigger stays down above 0.65 without a new press, and lets go below it.
  auto& p = pads.connected[0];
  // The flags describe one frame. Left set, they would be reported as new presses by each of the
  // calls below.
  p.pressed.fill(false);
  // The trigger starts out down from 0.8. At 0.7 it stays down, at 0.6 it lets go, and the same
  // 0.7 no longer presses it; 0.75 does. The gap between the press and release levels keeps a
  // trigger resting near one value from producing a stream of presses.
  for (auto [v, down] : {std::pair{0.7f, true}, {0.6f, false}, {0.7f, false}, {0.75f, true}}) {
    p.axes[SDL_CONTROLLER_AXIS_TRIGGERLEFT] = v;
    // Emptied before each step so that the check after the loop sees just the press made by the
    // final value, 0.75.
    devices.list[0].just_pressed.clear();
    collect_gamepads(devices, pads, 2.0);
    EXPECT_EQ(devices.list[0].held.count("LeftTrigger2"), size_t(down)) << v;
  }
  EXPECT_EQ(devices.list[0].just_pressed, std::vector<std::string>{"LeftTrigger2"});
}

TEST(JoystickCollect, RawDevicesFeedBackendRecordsAndLeaveGamepadNamesAlone) {
  JoyDevices devices;
  RawDevices raw;
  // The fields are name, axes, held buttons, presses since the last collection, and connected. B1
  // is listed twice to show that two presses of one button within a frame reach just_pressed as
  // one.
  raw.devices.push_back({"Stick", {{"X", 0.5f}, {"THROTTLE", -1.0f}}, {"B1"}, {"B1", "B1", "B2"}, true});
  raw.devices.push_back({"Pad", {{"X", 1.0f}}, {}, {}, true});
  LogCapture log({"torvane::joystick"});
  // The last argument holds names already served by the gamepad layer. Without it a controller
  // visible to both layers would get two records and its input would be counted twice.
  collect_raw(devices, raw, 3.0, {"Pad"});
  ASSERT_EQ(devices.list.size(), 1u) << "the gamepad layer's name is not taken twice";
  EXPECT_TRUE(log.has("info|input device: Stick (evdev)"));
  const JoyDevice& d = devices.list[0];
  EXPECT_TRUE(d.from_backend && d.connected);
  // The second value is the time of the last change, here the time passed to the call.
  // compute_input compares it with the current time to decide whether a throttle lever has moved.
  EXPECT_EQ(d.axes.at("THROTTLE"), (AxisState{-1.0f, 3.0}));
  EXPECT_EQ(d.just_pressed, (std::vector<std::string>{"B1", "B2"}));
  EXPECT_TRUE(raw.devices[0].pressed.empty()) << "presses are taken once";

  raw.devices[0].connected = false;
  collect_raw(devices, raw, 4.0);
  EXPECT_FALSE(devices.list[0].connected);
  raw.devices.clear();
  // Set back by hand because the previous step already left the flag false. Otherwise the next
  // check would pass even if a missing device were ignored.
  devices.list[0].connected = true;
  collect_raw(devices, raw, 5.0);
  EXPECT_FALSE(devices.list[0].connected) << "a device gone from the list is disconnected";
}

// ---- default bindings ----

TEST(JoystickDefaults, NewDevicesGetDefaultsOncePromotedWhenTheirAxisAppears) {
  JoySettings s;
  JoyDevices devices;
  // X, Y and Z are present, RZ and THROTTLE are not. Of the five stick defaults three can
  // therefore be bound at once, while the other two wait in s.defaults until their axis is
  // reported.
  devices.list.push_back(device("Stick", {{"X", {0.0f, 1.0}}, {"Y", {0.0f, 1.0}}, {"Z", {0.0f, 1.0}}}));
  // A device that is not connected must stay out of known_devices. Marked as known now, it would
  // be passed over when it is plugged in and would end up with no defaults at all.
  devices.list.push_back(device("Pedals", {{"RZ", {}}}, false));
  devices.list.push_back(device("Xbox Controller", {{"X", {}}}));
  LogCapture log({"torvane::joystick"});
  apply_defaults(s, devices);
  EXPECT_EQ(s.known_devices, (std::set<std::string>{"Stick", "Xbox Controller"})) << "disconnected: not yet";
  EXPECT_TRUE(log.has("info|default bindings for Stick (Stick)"));
  EXPECT_EQ(log.count("info|"), 1u) << "nothing logged for a game controller";
  ASSERT_EQ(s.axes.size(), 3u);
  EXPECT_EQ(s.axes[2], (AxisBinding{AxisAction::Throttle, "Stick", "Z", true}));
  EXPECT_EQ(s.defaults, (std::vector<AxisBinding>{{AxisAction::Rudder, "Stick", "RZ", false},
                                                  {AxisAction::Throttle, "Stick", "THROTTLE", true}}));
  EXPECT_EQ(s.buttons.size(), 3u);
  // The Z axis carries the change time 1.0, equal to the time passed in, so the throttle counts as
  // moved. This works only because apply_defaults runs before compute_input.
  EXPECT_TRUE(compute_input(s, devices, 1.0).throttle) << "promoted and used in the same frame";

  // The stick reports THROTTLE, its RZ is already bound by the user: the Z throttle goes, RZ is dropped.
  s.axes.push_back({AxisAction::Aileron, "Stick", "RZ", false});
  // An empty axis state is enough here: promotion looks at whether the axis has an entry, not at
  // its value.
  devices.list[0].axes["THROTTLE"] = {};
  devices.list[0].axes["RZ"] = {};
  apply_defaults(s, devices);
  EXPECT_TRUE(s.defaults.empty());
  EXPECT_EQ(s.axes, (std::vector<AxisBinding>{{AxisAction::Aileron, "Stick", "X", false},
                                              {AxisAction::Elevator, "Stick", "Y", true},
                                              {AxisAction::Aileron, "Stick", "RZ", false},
                                              {AxisAction::Throttle, "Stick", "THROTTLE", true}}));
  EXPECT_EQ(s.buttons.size(), 3u) << "known devices get nothing again";
}

TEST(JoystickDefaults, ThrottleAxisRemovesZEvenWhenItselfDropped) {
  JoySettings s;
  // Marked as known so that no fresh set is handed out and only the handling of waiting defaults
  // is exercised.
  s.known_devices = {"S"};
  s.axes = {{AxisAction::Rudder, "S", "THROTTLE", false}, {AxisAction::Throttle, "S", "Z", true}};
  // THROTTLE is already used for the rudder, so its waiting throttle default is dropped instead of
  // bound. Its presence still removes the Z throttle, both the active and the waiting one, which
  // leaves device S without a throttle binding. The entry for the other device must not be
  // touched.
  s.defaults = {{AxisAction::Throttle, "S", "THROTTLE", true}, {AxisAction::Throttle, "S", "Z", true},
                {AxisAction::Throttle, "Other", "Z", true}};
  JoyDevices devices;
  devices.list.push_back(device("S", {{"THROTTLE", {}}}));
  apply_defaults(s, devices);
  EXPECT_EQ(s.axes, (std::vector<AxisBinding>{{AxisAction::Rudder, "S", "THROTTLE", false}}));
  EXPECT_EQ(s.defaults, (std::vector<AxisBinding>{{AxisAction::Throttle, "Other", "Z", true}}));
}

// ---- capture ----

TEST(JoystickCapture, AxisMovesCountFromTheirFirstSeenValue) {
  struct Case {
    const char* what;
    float start, moved;
    bool captured, inverted;
  };
  // The distance from the baseline must exceed 0.5, and its sign decides the inversion. From 0.2
  // to −0.4 is −0.6, so it is captured as inverted; from 1.0 to 0.6 is −0.4 and is ignored
  // although the axis is still far from centre. A trigger resting at −1 would be captured at once
  // if absolute values were used.
  for (const Case& c : {Case{"exactly 0.5 is not enough", 0.0f, 0.5f, false, false},
                        Case{"slightly more is", 0.0f, 0.5001f, true, false},
                        Case{"toward negative: inverted", 0.2f, -0.4f, true, true},
                        Case{"held deflected at the start", 1.0f, 0.6f, false, false},
                        Case{"trigger pulled from rest", -1.0f, 1.0f, true, false}}) {
    JoySettings s;
    // The members are the action, whether to add to the existing bindings or replace them, and the
    // baselines. The baselines start empty and are filled by run_capture as it first sees each
    // axis.
    s.capture = CaptureAxis{AxisAction::Elevator, false, {}};
    JoyDevices devices;
    devices.list.push_back(device("S", {{"LT2", {c.start, 0.0}}}));
    EXPECT_FALSE(run_capture(s, devices, false)) << c.what << ": the first frame only takes the baseline";
    devices.list[0].axes["LT2"].value = c.moved;
    EXPECT_EQ(run_capture(s, devices, false), c.captured) << c.what;
    if (!c.captured) continue;
    EXPECT_EQ(s.axes, (std::vector<AxisBinding>{{AxisAction::Elevator, "S", "LT2", c.inverted}})) << c.what;
    EXPECT_EQ(s.status, c.inverted ? "Elevator → S LT2 (inverted)" : "Elevator → S LT2") << c.what;
    // A successful capture clears the request itself. Otherwise the next large movement would
    // rebind the action again.
    EXPECT_FALSE(capturing(s.capture));
  }
}

TEST(JoystickCapture, FirstQualifyingAxisWinsAndReplacesTheSameBinding) {
  JoySettings s;
  // Each entry tests a different rule for adding: a binding of the action to another axis stays,
  // one to the very same axis is replaced, and another action on that same axis is left alone.
  s.axes = {{AxisAction::Aileron, "B", "Y", false}, {AxisAction::Aileron, "A", "X", false},
            {AxisAction::Rudder, "A", "X", false}};
  s.capture = CaptureAxis{AxisAction::Aileron, true, {}};
  JoyDevices devices;
  devices.list.push_back(device("Off", {{"X", {}}}, false));
  // Y is listed before X on purpose: the axes are kept in a sorted map, so X is examined first
  // whatever the order of insertion.
  devices.list.push_back(device("A", {{"Y", {}}, {"X", {}}}));
  run_capture(s, devices, false);
  // This device is absent from the first call and so has no baseline. Its axis is already at 1.0
  // when first seen, which must be taken as its resting value and not as a movement.
  devices.list.push_back(device("B", {{"A", {}}}));  // connected during the capture
  for (auto& [_, a] : devices.list[1].axes) a.value = -1.0f;
  devices.list[2].axes["A"].value = 1.0f;
  devices.list[0].axes["X"].value = 1.0f;
  ASSERT_TRUE(run_capture(s, devices, false)) << "A's axes qualify; B is only baselined";
  EXPECT_EQ(s.axes, (std::vector<AxisBinding>{{AxisAction::Aileron, "B", "Y", false},
                                              {AxisAction::Rudder, "A", "X", false},
                                              {AxisAction::Aileron, "A", "X", true}}))
      << "X before Y; the same binding is replaced even when adding";

  // A new request starts with empty baselines, so one more call is needed before a movement can
  // count. B's axis is recorded at 1.0 and then drops to 0.0, a move of −1, hence inverted. With
  // the add flag off, both earlier aileron bindings go and the rudder stays.
  s.capture = CaptureAxis{AxisAction::Aileron, false, {}};
  run_capture(s, devices, false);
  devices.list[2].axes["A"].value = 0.0f;
  ASSERT_TRUE(run_capture(s, devices, false));
  EXPECT_EQ(s.axes, (std::vector<AxisBinding>{{AxisAction::Rudder, "A", "X", false},
                                              {AxisAction::Aileron, "B", "A", true}}));
}

TEST(JoystickCapture, ButtonsAndEscape) {
  JoySettings s;
  s.buttons = {{ButtonAction::Pause, "A", "South"}};
  s.capture = CaptureButton{ButtonAction::Pause, true};
  JoyDevices devices;
  devices.list.push_back(device("Off", {}, false));
  // A press left on a disconnected record must be skipped, even though that record comes first in
  // the list.
  devices.list.back().just_pressed = {"B9"};
  devices.list.push_back(device("A", {}));
  devices.list.back().held = {"North"};
  EXPECT_FALSE(run_capture(s, devices, false)) << "held from before: not a press";
  // Two presses in one frame give one binding, taken from the first, East. The existing South
  // binding survives because the request was made with the add flag on.
  devices.list.back().just_pressed = {"East", "West"};
  EXPECT_TRUE(run_capture(s, devices, false));
  EXPECT_EQ(s.buttons, (std::vector<ButtonBinding>{{ButtonAction::Pause, "A", "South"}, {ButtonAction::Pause, "A", "East"}}));
  EXPECT_EQ(s.status, "Pause → A East");

  // East and West are still in just_pressed, so a press is waiting to be taken. The false result
  // tells the caller that the bindings did not change.
  s.capture = CaptureButton{ButtonAction::Camera, true};
  EXPECT_FALSE(run_capture(s, devices, true)) << "Escape wins over a press in the same frame";
  EXPECT_EQ(s.status, "Cancelled");
  EXPECT_FALSE(capturing(s.capture));
  EXPECT_EQ(s.buttons.size(), 2u);
}

// ---- input ----

TEST(JoystickCompute, AxesSumClampAndResolveOnlyConnectedDevices) {
  JoySettings s;
  JoyDevices devices;
  EXPECT_EQ(compute_input(s, devices, 0.0).devices.size(), 0u);

  struct Case {
    const char* what;
    float a, b;
    bool b_connected;
    std::optional<double> aileron;
  };
  s.axes = {{AxisAction::Aileron, "A", "X", false}, {AxisAction::Aileron, "B", "X", false}};
  // With the default dead zone 0.03 and curve weight 0.25, 0.515 becomes (0.515 − 0.03) / 0.97 =
  // 0.5, and then 0.75 × 0.5 + 0.25 × 0.5³ = 0.40625. Values of 0.02 and −0.03 lie inside the dead
  // zone and give zero. The NaN case shows that a bad reading on one device does not spoil the
  // other's contribution.
  for (const Case& c : {Case{"both full: clamped", 1.0f, 1.0f, true, 1.0},
                        Case{"opposite: cancel", 1.0f, -1.0f, true, 0.0},
                        Case{"at rest: present zero", 0.02f, -0.03f, true, 0.0},
                        Case{"half the live range", 0.515f, 0.0f, true, 0.40625},
                        Case{"one unplugged", 0.515f, 1.0f, false, 0.40625},
                        Case{"not a number passes", kNaN, 1.0f, true, 1.0}}) {
    devices.list = {device("A", {{"X", {c.a, 0.0}}}), device("B", {{"X", {c.b, 0.0}}}, c.b_connected)};
    const JoyInput in = compute_input(s, devices, 1.0);
    ASSERT_TRUE(in.aileron) << c.what;
    EXPECT_NEAR(*in.aileron, *c.aileron, 1e-6) << c.what;
    EXPECT_FALSE(in.elevator || in.rudder || in.throttle || in.brake) << c.what;
    // The set names the devices the bindings refer to, unplugged ones included, so it can't be
    // used to tell which are connected.
    EXPECT_EQ(in.devices, (std::set<std::string>{"A", "B"})) << c.what;
  }
  // With no connected device the result is empty rather than zero. The difference matters to
  // whoever reads the input: zero is a centred stick, empty means that no joystick has a say.
  for (JoyDevice& d : devices.list) d.connected = false;
  EXPECT_FALSE(compute_input(s, devices, 1.0).aileron) << "nothing resolves";
}

TEST(JoystickCompute, ThrottleOnlyWhenMovedAndLeversStayWithinZeroToOne) {
  JoySettings s;
  s.axes = {{AxisAction::Throttle, "S", "Z", true}, {AxisAction::Throttle, "S", "THROTTLE", false},
            {AxisAction::Brake, "P", "X", false}, {AxisAction::Brake, "P", "Y", true}};
  struct Case {
    const char* what;
    AxisState z, thr;
    float bx, by;
    std::optional<double> throttle, brake;
  };
  const double now = 5.0;
  // Levers map from −1..1 to 0..1 as (v + 1) / 2, or (1 − v) / 2 when inverted, and are then
  // clamped. Thus 0.5 on THROTTLE gives 0.75, and 1.0 on the inverted Z gives 0. Throttle has a
  // value only when its axis changed at the current time, while the brake has one in every case
  // here, even when both readings are NaN.
  for (const Case& c : {Case{"still: no throttle", {0.0f, 4.0}, {0.0f, 4.0}, -1.0f, 1.0f, std::nullopt, 0.0},
                        Case{"Z moved, inverted", {1.0f, now}, {0.0f, 4.0}, 1.0f, 1.0f, 0.0, 1.0},
                        Case{"same frame: later binding", {1.0f, now}, {0.5f, now}, 0.0f, 1.0f, 0.75, 0.5},
                        Case{"beyond full travel", {0.0f, 4.0}, {3.0f, now}, 2.0f, -3.0f, 1.0, 1.0},
                        Case{"below it", {0.0f, 4.0}, {-3.0f, now}, -2.0f, 3.0f, 0.0, 0.0},
                        Case{"not a number", {0.0f, 4.0}, {kNaN, now}, kNaN, kNaN, std::nullopt, 0.0}}) {
    JoyDevices devices;
    devices.list = {device("S", {{"Z", c.z}, {"THROTTLE", c.thr}}), device("P", {{"X", {c.bx, 0}}, {"Y", {c.by, 0}}})};
    const JoyInput in = compute_input(s, devices, now);
    EXPECT_EQ(in.throttle, c.throttle) << c.what;
    EXPECT_EQ(in.brake, c.brake) << c.what;
  }
}

TEST(JoystickCompute, ButtonsFollowTheFirstConnectedRecord) {
  JoySettings s;
  // Three ways to resolve: S has two records, of which the connected second one counts, and Gone
  // has only a disconnected one. B2 held on the first S record must therefore not lower the flaps;
  // the press on the second does.
  s.buttons = {{ButtonAction::Brakes, "S", "B1"}, {ButtonAction::FlapsDown, "S", "B2"}, {ButtonAction::Pause, "Gone", "B1"}};
  JoyDevices devices;
  devices.list = {device("S", {}, false), device("S", {}), device("Gone", {}, false)};
  devices.list[0].held = {"B2"};
  devices.list[1].held = {"B1"};
  devices.list[1].just_pressed = {"B2"};
  devices.list[2].held = {"B1"};
  const JoyInput in = compute_input(s, devices, 0.0);
  EXPECT_EQ(in.held, std::set<ButtonAction>{ButtonAction::Brakes});
  EXPECT_EQ(in.just_pressed, std::set<ButtonAction>{ButtonAction::FlapsDown});
  EXPECT_EQ(in.devices, (std::set<std::string>{"S", "Gone"}));
}

TEST(JoystickLog, DeviceAndInputLines) {
  JoyDevice d = device("Stick", {});
  // The double space is intended: the axis list sits between two separators and is empty here.
  EXPECT_EQ(device_log_line(d), "joy dev Stick:  down={}");
  d.axes = {{"X", {0.0f, 0}}, {"RZ", {-1.0f, 0}}};
  d.held = {"B3"};
  d.from_backend = true;
  // Axes print in name order, RZ before X, with a sign and two decimals. The evdev tag appears
  // only for records that came from the backend.
  EXPECT_EQ(device_log_line(d), "joy dev Stick evdev: RZ=-1.00 X=+0.00 down={\"B3\"}");

  JoyInput in;
  in.aileron = -0.004;
  in.elevator = 1.0;
  in.brake = 0.256;
  in.held = {ButtonAction::Brakes};
  flight::FlightControls c;
  c.aileron = 0.5;
  c.throttle = 0.75;
  c.flap_detent = 2;
  // Optional values are rounded to two decimals and printed with at least one: 0.256 gives 0.26,
  // 1.0 stays 1.0, and −0.004 rounds to zero but keeps its sign. The part after the bar shows the
  // flight controls in a fixed format, so both ends of the chain can be compared on one line.
  EXPECT_EQ(input_log_line(in, c),
            "joy in ail=Some(-0.0) elev=Some(1.0) rud=None brake=Some(0.26) pressed={Brakes} | ctl ail=+0.50 "
            "elev=+0.00 rud=+0.00 thr=0.75 brake=0.00 trim=+0.00 flaps=2");
}

// ---- the bindings file ----

TEST(JoystickFile, ReaderEdgeCases) {
  struct Case {
    const char* what;
    std::string text;
    std::function<void(const JoySettings&)> check;
    size_t problems;
  };
  const JoySettings defaults;
  // Shared by the cases whose lines must all be ignored. It compares with a default-built object,
  // so a change of the default values does not break the table.
  const auto is_default = [&](const JoySettings& s) {
    EXPECT_TRUE(s.axes.empty() && s.buttons.empty() && s.defaults.empty() && s.known_devices.empty());
    EXPECT_EQ(s.deadzone, defaults.deadzone);
    EXPECT_EQ(s.expo, defaults.expo);
  };
  // The last number is how many lines must be reported. Keywords are case-sensitive, there is no
  // comment syntax, and a tab is not a separator, so "axis\taileron" counts as one unknown word.
  // 1e40 is finite as text but overflows a float and is refused like infinity. "brake" is an axis
  // action and "brakes" a button action; neither is accepted in the other's place.
  const std::vector<Case> cases = {
      {"empty", "", is_default, 0},
      {"blank lines only", "\n  \r\n\n", is_default, 0},
      {"other keywords", "Axis aileron X 0 S\nfoo bar\n#comment\naxis\taileron X 0 S\n", is_default, 4},
      {"a bad number keeps the earlier value", "deadzone 0.1\ndeadzone abc\nexpo 0.5\nexpo 0.1 0.2\n",
       [](const JoySettings& s) { EXPECT_EQ(s.deadzone, 0.1f); EXPECT_EQ(s.expo, 0.5f); }, 2},
      {"non-finite values are skipped", "deadzone nan\ndeadzone inf\ndeadzone 1e40\nexpo NaN\nexpo -Infinity\n",
       is_default, 5},
      {"finite values are taken whatever their size", "deadzone 1\ndeadzone -0.1\nexpo 1.5\nexpo 2\ndeadzone nan\n",
       [](const JoySettings& s) { EXPECT_EQ(s.deadzone, -0.1f); EXPECT_EQ(s.expo, 2.0f); }, 1},
      {"edges of the ranges", "deadzone 0\nexpo 1\n",
       [](const JoySettings& s) { EXPECT_EQ(s.deadzone, 0.0f); EXPECT_EQ(s.expo, 1.0f); }, 0},
      {"only exactly 1 inverts", "axis aileron X true S\naxis aileron X 01 S\naxis aileron X yes S\naxis aileron X 1 S\n",
       [](const JoySettings& s) {
         // Stops the check if an entry is missing, since the indexing below would run past the
         // end.
         ASSERT_EQ(s.axes.size(), 4u);
         EXPECT_FALSE(s.axes[0].inverted || s.axes[1].inverted || s.axes[2].inverted);
         EXPECT_TRUE(s.axes[3].inverted);
       }, 0},
      {"wrong field counts and actions", "axis aileron X 0\nbutton pause B1\naxis brakes X 0 S\nbutton brake B1 S\n",
       is_default, 4},
      {"spaces are field separators; the device keeps the rest",
       "device  Lead\ndevice Trail   \naxis aileron  X 0 Stick\ndefault brake X 1 My  Pedals\nbutton pause B1 A B\n",
       [](const JoySettings& s) {
         // Exactly one space follows the keyword, so a second one belongs to the name and " Lead"
         // keeps it. Trailing spaces are cut, which gives "Trail".
         EXPECT_EQ(s.known_devices, (std::set<std::string>{" Lead", "Trail"}));
         // The double space produces an empty field and shifts the rest: the axis name is empty,
         // "X" lands in the inversion field and is not 1, and the device takes the remainder, "0
         // Stick". The line is accepted without a report.
         EXPECT_EQ(s.axes, (std::vector<AxisBinding>{{AxisAction::Aileron, "0 Stick", "", false}}));
         EXPECT_EQ(s.defaults, (std::vector<AxisBinding>{{AxisAction::Brake, "My  Pedals", "X", true}}));
         EXPECT_EQ(s.buttons, (std::vector<ButtonBinding>{{ButtonAction::Pause, "A B", "B1"}}));
       }, 0},
      {"duplicates are kept", "axis rudder RZ 0 P\naxis rudder RZ 0 P\n",
       [](const JoySettings& s) { EXPECT_EQ(s.axes.size(), 2u); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> problems;
    c.check(load_joystick_config(c.text, &problems));
    EXPECT_EQ(problems.size(), c.problems);
    // Carriage-return line ends read the same.
    std::string crlf;
    for (char ch : c.text) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    problems.clear();
    c.check(load_joystick_config(crlf, &problems));
    EXPECT_EQ(problems.size(), c.problems);
  }
}

// Written in the writer's own layout: values first, then devices, active axes, waiting defaults
// and buttons, each group in stored order. WriterFormat compares the output with it byte for byte,
// so spacing and order matter here.
const char* const kExampleFile =
    "deadzone 0.03\nexpo 0.25\ndevice Flight Stick X\naxis aileron X 0 Flight Stick X\n"
    "axis elevator Y 1 Flight Stick X\naxis rudder RZ 0 Flight Stick X\ndefault throttle THROTTLE 1 Flight Stick X\n"
    "default throttle Z 1 Flight Stick X\nbutton trim_down DPadUp Flight Stick X\n"
    "button trim_up DPadDown Flight Stick X\nbutton brakes B1 Flight Stick X\n";

TEST(JoystickFile, WriterFormat) {
  EXPECT_EQ(joystick_config_text(JoySettings{}), "deadzone 0.03\nexpo 0.25\n");
  EXPECT_EQ(joystick_config_text(load_joystick_config(kExampleFile)), kExampleFile);
  // Devices come from a sorted set and are ordered by byte value: capitals before small letters,
  // and the accented name, whose first byte is above 0x7F, last.
  JoySettings s = load_joystick_config("device b\ndevice B\ndevice \xC3\xA9\ndevice a\ndeadzone 0\nexpo 1\n");
  EXPECT_EQ(joystick_config_text(s), "deadzone 0\nexpo 1\ndevice B\ndevice a\ndevice b\ndevice \xC3\xA9\n");
  s = JoySettings{};
  // Small numbers must be written in plain decimals, without an exponent.
  s.deadzone = 1e-7f;
  EXPECT_EQ(joystick_config_text(s), "deadzone 0.0000001\nexpo 0.25\n");
}

class JoystickConfigFile : public ::testing::Test {
 protected:
  // The declaration order counts: the file path is built from the folder, so the folder must come
  // first. On destruction the environment is restored before the folder is removed.
  TempDir dir;
  // The "cfg" folder is not created here, so a save has to create it.
  fs::path file = dir.path / "cfg" / "joystick.cfg";
  EnvScope env;
  void SetUp() override { env.set("TORVANE_JOYCFG", file.string()); }
};

TEST_F(JoystickConfigFile, RoundTripSurvivesARestartAndHostileDeviceNames) {
  // The line break would split an entry over two lines, and the last byte would make the whole
  // file invalid UTF-8, which the reader rejects completely.
  const std::string hostile = "Evil\nStick\r\x01\xFF";
  JoySettings s = load_joystick_config(kExampleFile);
  s.deadzone = 0.1f;
  s.known_devices.insert(hostile);
  s.axes.push_back({AxisAction::Brake, hostile, "RX", true});
  s.buttons.push_back({ButtonAction::Camera, hostile, "K305"});
  LogCapture log({"torvane::joystick"});
  save_joystick_config(s);
  EXPECT_TRUE(log.has("info|saved joystick bindings to"));
  const std::string text = read_text(file);
  // The example has 11 lines, and the hostile device adds one each for the device, axis and
  // button.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 14) << "one line per item:\n" << text;
  EXPECT_EQ(text.find('\r'), text.npos);
  EXPECT_TRUE(engine::is_valid_utf8(text));

  const JoySettings back = read_joystick_config();
  EXPECT_EQ(log.count("warning|"), 0u);
  EXPECT_EQ(back.deadzone, 0.1f);
  EXPECT_EQ(back.buttons.back(), (ButtonBinding{ButtonAction::Camera, printable_name(hostile), "K305"}));
  // The texts are compared, not the settings, because the names differ: s holds the raw name and
  // back the printable one. Both are written the same way.
  EXPECT_EQ(joystick_config_text(back), joystick_config_text(s)) << "the same bindings after a restart";

  // The device under its hostile name still drives its binding after the restart.
  JoyDevices devices;
  RawDevices raw;
  // The backend reports the raw name again, as after replugging. collect_raw turns it into the
  // printable form, and that is what matches the names read from the file.
  raw.devices.push_back({hostile, {{"RX", 1.0f}}, {}, {}, true});
  collect_raw(devices, raw, 1.0);
  JoySettings restarted = back;
  apply_defaults(restarted, devices);
  // A present 0.0 is the proof that the binding was found; had the names differed, the brake would
  // have been empty.
  EXPECT_EQ(compute_input(restarted, devices, 1.0).brake, 0.0) << "inverted RX at +1";
  EXPECT_EQ(restarted.buttons.size(), back.buttons.size()) << "known: no defaults again";
}

TEST_F(JoystickConfigFile, WhatTheWindowCanStoreSurvivesRestartsWithoutBackups) {
  struct Case {
    const char* what;
    std::function<void(JoySettings&)> change;
    bool trimmed = false;  // trailing spaces of a name do not survive the reader's trimming
  };
  const std::vector<Case> cases = {
      {"dead zone of 1", [](JoySettings& s) { s.deadzone = 1.0f; }},
      {"negative dead zone", [](JoySettings& s) { s.deadzone = -0.25f; }},
      {"curve weight of 2", [](JoySettings& s) { s.expo = 2.0f; }},
      {"device with an empty name",
       [](JoySettings& s) {
         s.known_devices.insert("");
         s.axes.push_back({AxisAction::Aileron, "", "X", false});
         s.buttons.push_back({ButtonAction::Pause, "", "B1"});
       }},
      {"device with a blank name",
       [](JoySettings& s) {
         // A name made of spaces alone has to come back unchanged, although trailing spaces after
         // other text are cut.
         s.known_devices.insert("   ");
         s.defaults.push_back({AxisAction::Throttle, "   ", "Z", true});
       }},
      {"trailing spaces", [](JoySettings& s) { s.known_devices.insert("Pedals  "); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(file.parent_path());
    JoySettings s = load_joystick_config(kExampleFile);
    c.change(s);
    LogCapture log({"torvane::joystick"});
    save_joystick_config(s);
    const std::string first = read_text(file);
    // A restart reads the file back; every later save writes the same text and keeps nothing aside.
    std::string settled;
    // The first pass stores the text that one read and write produces, and the later passes must
    // repeat it. For "Pedals  " that text differs from the first save because reading drops the
    // spaces; for the other cases it must be identical.
    for (int restart = 0; restart < 3; ++restart) {
      const JoySettings back = read_joystick_config();
      EXPECT_EQ(back.deadzone, s.deadzone);
      EXPECT_EQ(back.expo, s.expo);
      save_joystick_config(back);
      if (restart == 0) settled = read_text(file);
      EXPECT_EQ(read_text(file), settled);
    }
    EXPECT_EQ(settled == first, !c.trimmed);
    EXPECT_EQ(log.count("warning|"), 0u);
    // A backup is made when the old file could not be read in full, so its absence shows that the
    // reader accepted everything that was written.
    EXPECT_FALSE(fs::exists(file.string() + ".bak"));
  }
}

TEST_F(JoystickConfigFile, BadFilesAreWarnedAboutAndKeptBeforeTheFirstSave) {
  struct Case {
    const char* what;
    std::string content;
    // Whether reading logs a warning, whether the old file must end up as the backup, and whether
    // saving succeeds.
    bool read_warning, kept, saved;
    JoySettings expect_read;
  };
  // What the good lines yield. A bad line costs just that line, while a file that is not UTF-8 or
  // is too large is dropped whole and gives the defaults.
  JoySettings read_ok;
  read_ok.deadzone = 0.05f;
  read_ok.known_devices = {"S"};
  // Two mebibytes of one letter, without a line break.
  const std::string big(2u << 20, 'x');
  const std::vector<Case> cases = {
      {"missing", "", false, false, true, {}},
      {"fine, CRLF line ends", "deadzone 0.05\r\ndevice S\r\n", false, false, true, read_ok},
      {"not UTF-8", "deadzone 0.05\ndevice S\xFF\n", true, true, true, {}},
      {"too large", big, true, true, true, {}},
      {"unknown keyword", "deadzone 0.05\ndevice S\nmystery 1\n", true, true, true, read_ok},
      {"not a number", "deadzone 0.05\ndevice S\nexpo nan\n", true, true, true, read_ok},
      {"a folder", "", true, false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(file.parent_path());
    fs::create_directories(file.parent_path());
    // The label selects the set-up for this case and for "missing", so rewording either one in the
    // table changes what is tested.
    const bool folder = std::string_view(c.what) == "a folder";
    if (folder) {
      fs::create_directories(file);
      write_text(file / "inside", "keep me");
    } else if (std::string_view(c.what) != "missing") {
      write_text(file, c.content);
    }

    LogCapture log({"torvane::joystick"});
    const JoySettings got = read_joystick_config();
    EXPECT_EQ(log.count("warning|") > 0, c.read_warning);
    EXPECT_EQ(joystick_config_text(got), joystick_config_text(c.expect_read));

    JoySettings changed = got;
    // The new value makes the saved text differ from what was read, so the comparison at the end
    // proves that a write took place.
    changed.expo = 0.5f;
    save_joystick_config(changed);
    // By now the file is one that the first save wrote. Setting it aside as well would overwrite
    // the user's original in the backup, or create a second one.
    save_joystick_config(changed);  // a second save keeps nothing more
    const fs::path bak = file.string() + ".bak";
    EXPECT_EQ(fs::exists(bak), c.kept);
    EXPECT_FALSE(fs::exists(file.string() + ".bak.2"));
    if (c.kept) {
      EXPECT_EQ(read_text(bak), c.content) << "the old file, byte for byte";
    }
    if (c.saved) {
      EXPECT_EQ(read_text(file), joystick_config_text(changed));
    } else {
      EXPECT_TRUE(log.has("warning|could not save"));
      EXPECT_EQ(read_text(file / "inside"), "keep me");
    }
    // Counts what is left besides the backup. That must be the bindings file itself, or the folder
    // standing in its place.
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(file.parent_path())) entries += !e.path().string().ends_with(".bak");
    EXPECT_EQ(entries, 1u) << "no temporary file left behind";
  }
}

TEST_F(JoystickConfigFile, UnreadableFileIsSetAsideNotLost) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
  fs::create_directories(file.parent_path());
  write_text(file, "deadzone 0.1\n");
  // Only the file is locked; its folder stays writable. Moving a file needs rights on the folder
  // and not on the file, so the backup can still be made.
  fs::permissions(file, fs::perms::none);
  LogCapture log({"torvane::joystick"});
  EXPECT_EQ(read_joystick_config().deadzone, kDefaultDeadzone);
  EXPECT_TRUE(log.has("warning|could not read joystick bindings"));
  save_joystick_config(JoySettings{});
  // The backup keeps the mode of the file it was made from, which allows no access, so reading it
  // back needs the right added first.
  fs::permissions(file.string() + ".bak", fs::perms::owner_read);
  EXPECT_EQ(read_text(file.string() + ".bak"), "deadzone 0.1\n");
  EXPECT_EQ(read_text(file), "deadzone 0.03\nexpo 0.25\n");
}

TEST(JoystickPath, LocationRules) {
  struct Case {
    std::optional<std::string> joycfg, xdg, home;
    std::optional<fs::path> path;
  };
  // TORVANE_JOYCFG wins whenever it is set, even if empty, but is ignored when it is not valid
  // UTF-8. Next comes XDG_CONFIG_HOME, where an empty value gives a relative path, then .config
  // under HOME. With none of them there is no path.
  for (const Case& c : {Case{"/x/j.cfg", "/xdg", "/home/u", fs::path("/x/j.cfg")},
                        Case{"", "/xdg", "/home/u", fs::path("")},
                        Case{std::nullopt, "/xdg", "/home/u", fs::path("/xdg/torvane/joystick.cfg")},
                        Case{std::nullopt, "", "/home/u", fs::path("torvane/joystick.cfg")},
                        Case{std::nullopt, std::nullopt, "/home/u", fs::path("/home/u/.config/torvane/joystick.cfg")},
                        Case{"\xFF", std::nullopt, "/home/u", fs::path("/home/u/.config/torvane/joystick.cfg")},
                        Case{std::nullopt, std::nullopt, std::nullopt, std::nullopt}}) {
    // Created inside the loop so that each case starts from the real environment and not from what
    // the case before it left.
    EnvScope env;
    env.set("TORVANE_JOYCFG", c.joycfg).set("XDG_CONFIG_HOME", c.xdg).set("HOME", c.home);
    EXPECT_EQ(joystick_config_path(), c.path);
  }
  EnvScope env;
  env.set("TORVANE_JOYCFG", "");
  LogCapture log({"torvane::joystick"});
  EXPECT_EQ(read_joystick_config().deadzone, kDefaultDeadzone);
  EXPECT_EQ(log.count("warning|"), 0u) << "reading an empty path fails silently";
  save_joystick_config(JoySettings{});
  EXPECT_TRUE(log.has("warning|could not save"));
}

// ---- the plugin in a running app with a virtual game controller ----

TEST(JoystickApp, ChainOrderAndAVirtualControllerComingAndGoing) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
  TempDir dir;
  EnvScope env;
  // An empty TORVANE_JOYLOG is enough to turn the log lines on; the checks on "joy dev" and "joy
  // in" below depend on it. The bindings path names a file that does not exist, so the app starts
  // without bindings.
  env.set("TORVANE_JOYCFG", (dir.path / "joystick.cfg").string()).set("TORVANE_JOYLOG", "");
  engine::App app;
  app.insert_resource(flight::StartPosition{47.26, 11.43, 2000, 90, 50});
  const render::WindowSettings w = torvane::test::test_window(160, 90);
  app.add_plugin(engine::TransformPlugin{});
  app.add_plugin(render::RenderPlugin{w});
  app.add_plugin(flight::FlightPlugin{});
  app.add_plugin(JoystickPlugin{});
  // A fixed step makes the app's time independent of how fast the test machine renders.
  app.world.insert_resource(engine::TimeUpdateStrategy::fixed(100'000'000));
  app.update();

  const auto order = app.schedule(engine::Label::Update).order();
  // A name that is not found gives the size of the list, which is larger than any real position.
  // The chain of strict comparisons, ended by the one against the size, therefore also proves that
  // all six systems are scheduled.
  const auto at = [&](const char* name) { return std::find(order.begin(), order.end(), name) - order.begin(); };
  EXPECT_LT(at("torvane::joystick::collect_devices"), at("torvane::joystick::apply_defaults"));
  EXPECT_LT(at("torvane::joystick::apply_defaults"), at("torvane::joystick::run_capture"));
  EXPECT_LT(at("torvane::joystick::run_capture"), at("torvane::joystick::compute_input"));
  EXPECT_LT(at("torvane::joystick::compute_input"), at("torvane::flight::read_controls"));
  EXPECT_LT(at("torvane::flight::read_controls"), at("torvane::joystick::log_input"));
  EXPECT_LT(at("torvane::joystick::log_input"), std::ptrdiff_t(order.size()));

  // Three answers: empty when there is no record, otherwise whether the record is connected. The
  // end of the test needs the difference between a removed record and a disconnected one.
  const auto present = [&] {
    for (const JoyDevice& d : app.world.resource<JoyDevices>()->list)
      if (d.name == "Xbox 360 Controller") return std::optional<bool>(d.connected);
    return std::optional<bool>();
  };
  EXPECT_FALSE(present());

  LogCapture log({"torvane::joystick"});
  SDL_VirtualJoystickDesc desc{};
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = SDL_CONTROLLER_AXIS_MAX;
  desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  desc.name = "Xbox 360 Controller";
  const int index = SDL_JoystickAttachVirtualEx(&desc);
  ASSERT_GE(index, 0) << SDL_GetError();
  SDL_Joystick* stick = SDL_JoystickOpen(index);
  ASSERT_NE(stick, nullptr);
  // Gives the app frames to notice and open the controller before the button goes down.
  for (int i = 0; i < 2; ++i) app.update();
  SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_A, 1);
  for (int i = 0; i < 10; ++i) app.update();
  EXPECT_EQ(present(), true);
  EXPECT_TRUE(log.has("info|input device: Xbox 360 Controller")) << "attached";
  EXPECT_TRUE(log.has("info|joy dev Xbox 360 Controller: ")) << "TORVANE_JOYLOG";
  EXPECT_TRUE(log.has("down={\"South\"}"));
  // A controller without bindings still produces the input line, with no value for the aileron.
  EXPECT_TRUE(log.has("info|joy in ail=None"));
  const JoySettings& s = *app.world.resource<JoySettings>();
  EXPECT_TRUE(s.known_devices.count("Xbox 360 Controller"));
  EXPECT_TRUE(s.axes.empty() && s.defaults.empty()) << "game controllers get no defaults";

  // The test's own handle is closed before the device behind it is detached. The updates that
  // follow let the app see the removal.
  SDL_JoystickClose(stick);
  SDL_JoystickDetachVirtual(index);
  for (int i = 0; i < 4; ++i) app.update();
  EXPECT_EQ(present(), false) << "detached: the record stays, disconnected";
  EXPECT_FALSE(fs::exists(dir.path / "joystick.cfg")) << "nothing saved without a change";
  EXPECT_FALSE(app.exit_code().has_value());
}

}  // namespace

// ---- a stick on the event-device backend flying the aircraft, and its bindings after a restart ----

TEST(JoystickApp, EventDeviceStickFliesAndKeepsItsBindingsAcrossARestart) {
  TempDir dir;
  EnvScope env;
  env.set("TORVANE_JOYCFG", (dir.path / "joystick.cfg").string()).set("TORVANE_JOYLOG", "");
  namespace ev = evdev_backend;
  ev::Capabilities stick;
  stick.name = "Acme Flight Stick";
  // The stick has no Z axis, so its throttle default must settle on THROTTLE. The resting value
  // 32768 is about the middle of 0 to 65535 and scales to roughly 0.00002, well inside the dead
  // zone.
  for (uint16_t axis : {ev::kAbsX, ev::kAbsY, ev::kAbsRz, ev::kAbsThrottle}) {
    stick.abs[axis] = ev::AbsRange{0, 65535};
    stick.state.abs[axis] = 32768;
  }
  stick.keys = {ev::kBtnTrigger, ev::kBtnThumb};

  // Each call builds a new source and a new app, as a restart would, so the bindings file is all
  // that carries over. The settings are returned by value because the app is gone when the call
  // ends.
  auto run = [&](bool deflect) {
    auto source = std::make_shared<ev::RecordedSource>();
    source->plug("/dev/input/event7", stick);
    engine::App app;
    app.insert_resource(flight::StartPosition{47.26, 11.43, 2000, 90, 50});
    app.world.insert_resource(engine::TimeUpdateStrategy::fixed(16'666'667));
    app.add_plugin(flight::FlightPlugin{});
    app.add_plugin(ev::EvdevPlugin{source});
    app.add_plugin(JoystickPlugin{});
    for (int i = 0; i < 3; ++i) app.update();
    if (deflect) {
      // Event devices group changes into packets: the axis value is followed by the sync report
      // that completes it. 65535 is the top of the range and scales to +1.
      source->push("/dev/input/event7", {{ev::kEvAbs, ev::kAbsX, 65535}, {ev::kEvSyn, ev::kSynReport, 0}});
      for (int i = 0; i < 30; ++i) app.update();
      const auto& aircraft = *app.world.get<flight::Aircraft>(*app.world.query<flight::Aircraft>().single());
      EXPECT_NEAR(*app.world.resource<JoyInput>()->aileron, 1.0, 1e-6);
      EXPECT_NEAR(aircraft.controls.aileron, 1.0, 1e-9) << "the stick's X axis flies the ailerons";
    }
    return *app.world.resource<JoySettings>();
  };

  LogCapture log({"torvane::joystick"});
  const JoySettings first = run(true);
  EXPECT_TRUE(log.has("info|input device: Acme Flight Stick (evdev)"));
  EXPECT_TRUE(log.has("info|default bindings for Acme Flight Stick"));
  // With no bindings in the first run, the comparisons after the restart would hold between two
  // empty lists and prove nothing.
  ASSERT_FALSE(first.axes.empty());
  // Saved as a capture or the configuration window would; after a restart the file gives the same
  // bindings, and the known stick gets no second set of defaults.
  save_joystick_config(first);
  ASSERT_TRUE(fs::exists(dir.path / "joystick.cfg"));
  const JoySettings second = run(false);
  EXPECT_EQ(second.axes, first.axes);
  EXPECT_EQ(second.buttons, first.buttons);
  // The log capture spans both runs, so a count of one means that the second run handed out no
  // defaults.
  EXPECT_EQ(log.count("info|default bindings for Acme Flight Stick"), 1u);
}
