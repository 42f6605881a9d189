// Controller binding records: action words, gamepad names, axis storage and look-up, shaping helpers.
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "controls/joystick.hpp"

namespace {

using namespace torvane::joystick;

// Checks the controller binding layer as plain data and pure functions, with no hardware involved.
// Text conversions run in both directions, so a word written for an action, button or axis must
// parse back to the same value while near misses are refused. Device records are then filled in by
// hand to pin how axis values are stored, time-stamped and looked up by name. The last tests cover
// the response settings and the functions that turn a raw axis value into a control position. Most
// tests walk a table of cases and print the failing input.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Each row is checked from action to text and from word back to action, so changing a word on one
// side alone fails here. The axis word "brake" and the button word "brakes" differ by one letter
// while both actions show the label "Brakes", so the label cannot tell the two apart.
TEST(JoystickWords, ActionWordsLabelsAndNamesMatchTheFileAndWindow) {
  struct AxisCase { AxisAction a; const char* word; const char* label; };
  for (const AxisCase& c : {AxisCase{AxisAction::Aileron, "aileron", "Aileron"},
                            AxisCase{AxisAction::Elevator, "elevator", "Elevator"},
                            AxisCase{AxisAction::Rudder, "rudder", "Rudder"},
                            AxisCase{AxisAction::Throttle, "throttle", "Throttle"},
                            AxisCase{AxisAction::Brake, "brake", "Brakes"}}) {
    EXPECT_EQ(action_word(c.a), c.word);
    EXPECT_EQ(action_label(c.a), c.label);
    EXPECT_EQ(parse_axis_action(c.word), c.a);
  }
  struct ButtonCase { ButtonAction a; const char* word; const char* label; const char* name; };
  for (const ButtonCase& c : {ButtonCase{ButtonAction::FlapsUp, "flaps_up", "Flaps up", "FlapsUp"},
                              ButtonCase{ButtonAction::FlapsDown, "flaps_down", "Flaps down", "FlapsDown"},
                              ButtonCase{ButtonAction::TrimNoseUp, "trim_up", "Trim nose up", "TrimNoseUp"},
                              ButtonCase{ButtonAction::TrimNoseDown, "trim_down", "Trim nose down", "TrimNoseDown"},
                              ButtonCase{ButtonAction::Brakes, "brakes", "Brakes", "Brakes"},
                              ButtonCase{ButtonAction::Camera, "camera", "Cycle camera", "Camera"},
                              ButtonCase{ButtonAction::ViewCenter, "view_center", "Centre view", "ViewCenter"},
                              ButtonCase{ButtonAction::Pause, "pause", "Pause", "Pause"}}) {
    EXPECT_EQ(action_word(c.a), c.word);
    EXPECT_EQ(action_label(c.a), c.label);
    EXPECT_EQ(action_name(c.a), c.name);
    EXPECT_EQ(parse_button_action(c.word), c.a);
  }
  // Exact words only: case, spaces, labels and the other list's words are refused.
  for (const char* bad : {"Aileron", " aileron", "aileron ", "brakes", "", "Brakes"})
    EXPECT_FALSE(parse_axis_action(bad)) << bad;
  // These near misses come from the action's name ("FlapsUp", "Pause"), its label ("flaps up" in
  // lower case) and the axis list ("brake"). Only the exact word, such as "flaps_up", may parse.
  for (const char* bad : {"FlapsUp", "trim_nose_up", "brake", "Pause", "flaps up"})
    EXPECT_FALSE(parse_button_action(bad)) << bad;
}

TEST(JoystickWords, GamepadNamesRoundTripAndRefuseNearMisses) {
  const char* buttons[] = {"South", "East", "North", "West", "C", "Z", "LeftTrigger", "LeftTrigger2",
                           "RightTrigger", "RightTrigger2", "Select", "Start", "Mode", "LeftThumb",
                           "RightThumb", "DPadUp", "DPadDown", "DPadLeft", "DPadRight"};
  for (const char* w : buttons) {
    const auto b = parse_pad_button(w);
    // The assertion ends the test on a refused name, because the next lines dereference the
    // optional.
    ASSERT_TRUE(b) << w;
    // A listed name must map to its own enumerator, since Other is kept for inputs known only by a
    // raw code.
    EXPECT_NE(b->button, GamepadButton::Other);
    EXPECT_EQ(pad_button_text(*b), w);
  }
  for (const char* w : {"LeftStickX", "LeftStickY", "LeftZ", "RightStickX", "RightStickY", "RightZ"}) {
    const auto a = parse_pad_axis(w);
    ASSERT_TRUE(a) << w;
    EXPECT_NE(a->axis, GamepadAxis::Other);
    EXPECT_EQ(pad_axis_text(*a), w);
  }
  // Raw codes: full 16-bit range, digits only.
  for (std::uint16_t code : {0, 305, 65535}) {
    // The codes include both ends of the 16-bit range. Comparing the parsed optional with a plain
    // value also fails when the parse returned nothing, so no separate check is needed.
    const PadButton b{GamepadButton::Other, code};
    EXPECT_EQ(parse_pad_button(pad_button_text(b)), b);
    const PadAxis a{GamepadAxis::Other, code};
    EXPECT_EQ(parse_pad_axis(pad_axis_text(a)), a);
  }
  EXPECT_EQ(pad_button_text({GamepadButton::Other, 305}), "Other(305)");
  // Both parsers must refuse every entry. 65536 is one past the largest code and must not wrap
  // round to 0; signs, spaces, hex digits and a missing bracket are refused too.
  for (const char* bad : {"south", "Other", "Other()", "Other(65536)", "Other(-1)", "Other(+3)", "Other( 3)",
                          "Other(3", "Other(0x10)", "DPadUp ", ""}) {
    EXPECT_FALSE(parse_pad_button(bad)) << bad;
    EXPECT_FALSE(parse_pad_axis(bad)) << bad;
  }
  // The two name sets do not mix.
  EXPECT_FALSE(parse_pad_axis("South"));
  EXPECT_FALSE(parse_pad_button("LeftStickX"));
}

// Each variant changes one field of the base binding, so a failure points at the field that was
// compared wrongly. Full equality still sees the inversion flag, which is why the inverted copy is
// the same binding but not an equal one.
TEST(JoystickBindings, SameBindingIgnoresOnlyInversion) {
  const AxisBinding base{AxisAction::Throttle, "Stick", "Z", false};
  AxisBinding inverted = base;
  inverted.inverted = true;
  EXPECT_TRUE(same_binding(base, inverted));
  EXPECT_FALSE(base == inverted);
  AxisBinding other_axis = base;
  other_axis.axis = "THROTTLE";
  EXPECT_FALSE(same_binding(base, other_axis));
  AxisBinding other_action = base;
  other_action.action = AxisAction::Brake;
  EXPECT_FALSE(same_binding(base, other_action));
  // Names are compared byte for byte.
  AxisBinding other_case = base;
  other_case.device = "stick";
  EXPECT_FALSE(same_binding(base, other_case));
}

TEST(JoystickInput, QueriesOnEmptySetsAreFalse) {
  JoyInput input;
  for (ButtonAction a : kButtonActions) {
    EXPECT_FALSE(held(input, a));
    EXPECT_FALSE(just_pressed(input, a));
  }
  // Different actions go into the two sets, so a query that read the wrong set would fail for both
  // Brakes and Pause.
  input.held.insert(ButtonAction::Brakes);
  input.just_pressed.insert(ButtonAction::Pause);
  for (ButtonAction a : kButtonActions) {
    EXPECT_EQ(held(input, a), a == ButtonAction::Brakes);
    EXPECT_EQ(just_pressed(input, a), a == ButtonAction::Pause);
  }
}

// Builds a device record by hand, bypassing set_axis. The axes all get the time stamp 1.0.
JoyDevice device(std::string name, bool connected, std::initializer_list<std::pair<const char*, float>> axes) {
  JoyDevice d;
  d.name = std::move(name);
  d.connected = connected;
  for (const auto& [axis, v] : axes) d.axes[axis] = AxisState{v, 1.0};
  return d;
}

// The first record that is connected and has the right name decides the result, even if it lacks
// the axis. With "Stick" holding only Y ahead of a second "Stick" holding X at 0.7, looking up X
// gives nothing; if the first one is disconnected, it is skipped and 0.7 is returned.
TEST(JoystickDevices, AxisLookUpTakesTheFirstConnectedRecordOnly) {
  struct Case {
    const char* what;
    std::vector<JoyDevice> list;
    std::optional<float> expected;
  };
  const Case cases[] = {
      {"no record", {}, std::nullopt},
      {"disconnected", {device("Stick", false, {{"X", 0.5f}})}, std::nullopt},
      {"connected without the axis", {device("Stick", true, {{"Y", 0.5f}})}, std::nullopt},
      {"other name", {device("Stick 2", true, {{"X", 0.5f}})}, std::nullopt},
      {"name differs in case", {device("stick", true, {{"X", 0.5f}})}, std::nullopt},
      {"connected with the axis", {device("Stick", true, {{"X", 0.5f}})}, 0.5f},
      {"disconnected first, connected second",
       {device("Stick", false, {{"X", 0.1f}}), device("Stick", true, {{"X", 0.7f}})},
       0.7f},
      {"no fall-back past the first connected record",
       {device("Stick", true, {{"Y", 0.1f}}), device("Stick", true, {{"X", 0.7f}})},
       std::nullopt},
  };
  for (const Case& c : cases) {
    const JoyDevices devices{c.list};
    const auto got = device_axis_value(devices, "Stick", "X");
    // Once this passes, a found value implies an expected one, so dereferencing the expectation
    // below is valid.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
    if (got) {
      EXPECT_EQ(got->value, *c.expected) << c.what;
    }
  }
}

// Whether a report was stored is read from the time stamp: the first value is written at time 1
// and the second at time 2, so a stamp still at 1 means the second was ignored. The threshold
// cases start from zero so that the difference is exactly the float 0.0001, with no rounding from
// the subtraction.
TEST(JoystickDevices, SetAxisStoresOnlyMovesOfAtLeastOneTenThousandth) {
  struct Case {
    const char* what;
    float before, after;
    bool moves;
  };
  const Case cases[] = {
      {"still", 0.25f, 0.25f, false},
      {"below the step", 0.0f, 0.00009f, false},
      {"below the step, negative", 0.0f, -0.00009f, false},
      {"exactly the step", 0.0f, 0.0001f, true},
      {"exactly the step, negative", 0.0f, -0.0001f, true},
      {"full travel", -1.0f, 1.0f, true},
      {"to NaN", 0.5f, kNaN, true},
      {"from NaN", kNaN, 0.5f, true},
  };
  for (const Case& c : cases) {
    JoyDevice d;
    set_axis(d, "RZ", c.before, 1.0);
    ASSERT_EQ(d.axes.at("RZ").time, 1.0) << c.what;  // a new axis counts as moved
    set_axis(d, "RZ", c.after, 2.0);
    const AxisState s = d.axes.at("RZ");
    EXPECT_EQ(s.time, c.moves ? 2.0 : 1.0) << c.what;
    const float want = c.moves ? c.after : c.before;
    // NaN never compares equal to itself, so the case that ends on NaN needs the second test.
    EXPECT_TRUE(s.value == want || (std::isnan(s.value) && std::isnan(want))) << c.what;
  }
  // The stored value is the reference, not the last report: two small moves add up to a change.
  JoyDevice d;
  set_axis(d, "X", 0.0f, 0.0);
  set_axis(d, "X", 0.00006f, 1.0);
  EXPECT_EQ(d.axes.at("X").time, 0.0);
  // This report is only 0.00006 away from the previous one, but 0.00012 away from the stored 0, so
  // it counts as a move.
  set_axis(d, "X", 0.00012f, 2.0);
  EXPECT_EQ(d.axes.at("X").time, 2.0);
  EXPECT_EQ(d.axes.at("X").value, 0.00012f);
  // Axes are kept by name, independently.
  set_axis(d, "Y", 0.3f, 11.0);
  EXPECT_EQ(d.axes.size(), 2u);
  // Writing Y at time 11 must leave the stamp of X alone.
  EXPECT_EQ(d.axes.at("X").time, 2.0);
}

// The setters report through their return value whether the number was accepted, and a refused one
// leaves the old setting in place.
TEST(JoystickSettings, StartsAtDefaultsAndIgnoresNonFiniteResponseValues) {
  JoySettings s;
  EXPECT_EQ(s.deadzone, 0.03f);
  EXPECT_EQ(s.expo, 0.25f);
  EXPECT_FALSE(capturing(s.capture));
  s.capture = CaptureAxis{AxisAction::Rudder, true, {}};
  EXPECT_TRUE(capturing(s.capture));

  for (float bad : {kNaN, kInf, -kInf}) {
    EXPECT_FALSE(set_deadzone(s, bad));
    EXPECT_FALSE(set_expo(s, bad));
  }
  // These comparisons would also catch a stored NaN, which equals nothing.
  EXPECT_EQ(s.deadzone, 0.03f);
  EXPECT_EQ(s.expo, 0.25f);
  // No range check for finite values.
  EXPECT_TRUE(set_deadzone(s, -0.5f));
  EXPECT_TRUE(set_expo(s, 2.0f));
  EXPECT_EQ(s.deadzone, -0.5f);
  EXPECT_EQ(s.expo, 2.0f);
}

// The travel outside the dead zone is rescaled to 0..1, then a linear and a cubic part are blended
// by the expo value. For 0.515 with a dead zone of 0.03, (0.515 - 0.03) / 0.97 = 0.5, and 0.75 *
// 0.5 + 0.25 * 0.125 = 0.40625. The sign is kept, and inversion flips it.
TEST(JoystickShaping, DeadZoneAndResponseCurve) {
  struct Case {
    float v;
    bool inverted;
    float deadzone, expo;
    double expected;
  };
  const Case cases[] = {
      {0.03f, false, 0.03f, 0.25f, 0.0},     // edge of the dead zone
      {-0.02f, false, 0.03f, 0.25f, 0.0},    // inside it, negative
      {0.515f, false, 0.03f, 0.25f, 0.40625},  // half the live range
      {-0.515f, false, 0.03f, 0.25f, -0.40625},
      {1.0f, false, 0.03f, 0.25f, 1.0},
      {1.0f, true, 0.03f, 0.25f, -1.0},
      {1.5f, false, 0.03f, 0.25f, 1.0},      // beyond full travel
      {0.5f, false, 0.0f, 0.0f, 0.5},        // linear
      {0.5f, false, 0.0f, 1.0f, 0.125},      // cubic
      {0.515f, false, kNaN, 0.25f, 0.40625},  // non-finite settings fall back to the defaults
      {0.515f, false, 0.03f, kInf, 0.40625},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(shape_axis(c.v, c.inverted, c.deadzone, c.expo), c.expected, 1e-6)
        << c.v << (c.inverted ? " inverted" : "") << " dz " << c.deadzone << " expo " << c.expo;
  // A NaN reading comes out as NaN rather than as a centred stick, so callers have to handle it.
  EXPECT_TRUE(std::isnan(shape_axis(kNaN, false, 0.03f, 0.25f)));
}

// The range -1..1 maps linearly to 0..1, so a centred axis gives 0.5. Inversion acts before the
// limits: positive infinity inverted ends at 0, not 1.
TEST(JoystickShaping, LeverPositionStaysWithinZeroToOne) {
  struct Case {
    float v;
    bool inverted;
    double expected;
  };
  const Case cases[] = {
      {-1.0f, false, 0.0}, {0.0f, false, 0.5}, {1.0f, false, 1.0}, {1.0f, true, 0.0}, {-1.0f, true, 1.0},
      {-3.0f, false, 0.0}, {3.0f, false, 1.0}, {-kInf, false, 0.0}, {kInf, true, 0.0},
  };
  // Exact comparison works here because 0, 0.5 and 1 are all exact in binary floating point.
  for (const Case& c : cases) EXPECT_EQ(lever_position(c.v, c.inverted), c.expected) << c.v << " " << c.inverted;
  EXPECT_TRUE(std::isnan(lever_position(kNaN, false)));
}

}  // namespace
