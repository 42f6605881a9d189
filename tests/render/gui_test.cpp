// The GUI layer and the joystick configuration window. The window is driven headless, with a GUI
// context of its own and a simulated mouse: every control is found by hovering and then clicked on a
// fresh copy of the settings, so each test sees what one click does. The window-level test needs a
// display (run under xvfb-run).
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/app.hpp"
#include "controls/joystick_window.hpp"
#include "render/gui.hpp"
#include "render/render_plugin.hpp"
#include "render/screenshot.hpp"
#include "render/view_target.hpp"
#include "image_files.hpp"

namespace fs = std::filesystem;
using namespace torvane;
using namespace torvane::joystick;

namespace {

// ---- Driving the joystick window -----------------------------------------------------------------------

bool same(const JoySettings& a, const JoySettings& b) {
  // Compares field by field, capture included, so a test can predict the whole outcome of a click
  // and catch side effects on anything else listed here.
  return a.axes == b.axes && a.buttons == b.buttons && a.defaults == b.defaults && a.status == b.status &&
         a.capture == b.capture && a.known_devices == b.known_devices && a.deadzone == b.deadzone &&
         a.expo == b.expo;
}

// Counts matches that do not overlap, since the search resumes behind each match: "aa" occurs once
// in "aaa". The word must not be empty, or the search would stay on one spot forever.
size_t count(const std::string& text, const std::string& word) {
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) ++n;
  return n;
}

// What one click on a control did.
struct Effect {
  // Kept so that a test can repeat the click on the same spot.
  ImVec2 at;
  JoySettings after;
  bool changed = false;  // what the window reported
};

// Runs the joystick window one complete GUI frame at a time. The settings belong to the caller,
// but hover and press state live in the context and carry over from frame to frame, so the order
// of the calls matters.
class WindowDriver {
 public:
  // Tall enough for the whole content, because frame() expects that nothing has to scroll.
  static constexpr float kWidth = 560.0f, kHeight = 720.0f;

  WindowDriver() {
    // ImGui's functions work on the current context, so this has to come before GetIO().
    context_.make_current();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = {kWidth, kHeight};
    io.DeltaTime = 1.0f / 60.0f;
    io.MouseDoubleClickTime = 0.0f;  // clicks on one spot stay single clicks
    // Text is captured through the GUI's log, which goes to the clipboard when it ends. The end of a
    // tooltip ends it too, so a frame showing a tooltip yields the text up to the tooltip's own.
    io.ClipboardUserData = &log_;
    // ImGui takes a plain function pointer, so the lambda captures nothing and reaches log_
    // through ClipboardUserData. The context keeps that address, so a driver must stay where it
    // was constructed.
    io.SetClipboardTextFn = [](void* user, const char* text) { static_cast<std::string*>(user)->append(text); };
  }

  struct Frame {
    bool changed = false;
    std::string text;  // every text drawn, tooltips included
    // Zero when no control is under the mouse.
    ImGuiID hovered = 0;
  };

  // Draws the window once and returns what it reported, wrote and hovered. The default mouse
  // position lies outside the display, so nothing is hovered. `s` is changed in place by whatever
  // the mouse does.
  Frame frame(JoySettings& s, const JoyDevices& d, ImVec2 mouse = {-100.0f, -100.0f}, bool down = false) {
    context_.make_current();
    ImGuiIO& io = ImGui::GetIO();
    // The mouse is set before NewFrame(), which is where ImGui takes in the input for the frame.
    io.MousePos = mouse;
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    // The window starts at the origin and fills the display, so a point in the window is also a
    // mouse position.
    ImGui::SetNextWindowPos({0.0f, 0.0f});
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("Joystick", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
    // Emptied first because the clipboard function appends; log_ then holds this frame's text
    // alone.
    log_.clear();
    ImGui::LogToClipboard();
    Frame f;
    f.changed = joystick_config_window(*context_.get(), s, d);
    // Finishing the log is what calls the clipboard function, so log_ can be read only after this,
    // unless a tooltip has ended the log earlier.
    ImGui::LogFinish();
    f.text = log_;
    // Must be read before End(), while the window is still the current one. A control scrolled out
    // of sight would be missed by the search in controls().
    EXPECT_EQ(ImGui::GetCurrentWindow()->ScrollMax.y, 0.0f) << "the window must fit the display";
    ImGui::End();
    // The next NewFrame() clears the hovered id, so it is saved within this frame.
    f.hovered = GImGui->HoveredId;
    ImGui::Render();
    return f;
  }

  // Move there, press, release. Returns whether any of the frames reported a change.
  bool click(JoySettings& s, const JoyDevices& d, ImVec2 at) {
    // The first frame lets the control become hovered before the press. A button acts on the
    // release but a slider already while held, so the report may come from any of the three
    // frames, and |= collects it without skipping a frame.
    bool changed = frame(s, d, at).changed;
    changed |= frame(s, d, at, true).changed;
    changed |= frame(s, d, at).changed;
    frame(s, d);  // mouse away again
    return changed;
  }

  // One point on every enabled control, found by hovering a grid of points over the window's content.
  std::vector<ImVec2> controls(const JoySettings& s, const JoyDevices& d) {
    for (int i = 0; i < 2; ++i) {  // the content size is known from the second frame on
      JoySettings shown = s;
      frame(shown, d);
    }
    // Found under the same name that frame() passes to Begin().
    const ImGuiWindow* window = ImGui::FindWindowByName("Joystick");
    // The content size leaves out the window's padding, so the search goes a little further than
    // the content itself.
    const ImVec2 end{window->ContentSize.x + 16.0f, window->ContentSize.y + 16.0f};
    // Many grid points fall on the same control; the set lets only the first of them through, so
    // each control is clicked once.
    std::set<ImGuiID> seen;
    std::vector<ImVec2> points;
    // With these steps even the smallest control is hit several times: one reaching from 20 to 36
    // contains the rows 22, 27 and 32.
    for (float y = 2.0f; y < end.y; y += 5.0f) {  // controls are at least 16 points high and wide
      for (float x = 2.0f; x < end.x; x += 6.0f) {
        JoySettings copy = s;
        const Frame f = frame(copy, d, {x, y});
        // ImGui gives a disabled control a hovered id too, so the flag is needed to leave it out.
        // It is tested before the insertion, so a disabled control's id is not recorded either.
        if (f.hovered != 0 && !GImGui->HoveredIdDisabled && seen.insert(f.hovered).second) points.push_back({x, y});
      }
    }
    return points;
  }

  // The effect of clicking each control once, each time on a fresh copy of `s`.
  std::vector<Effect> click_each(const JoySettings& s, const JoyDevices& d) {
    std::vector<Effect> effects;
    // All points are found before the first click. They stay valid because every click starts from
    // `s` again and therefore from the same layout.
    for (const ImVec2 at : controls(s, d)) {
      // `after` begins as a copy of `s`, and click() then changes it in place.
      Effect e{at, s, false};
      e.changed = click(e.after, d, at);
      effects.push_back(std::move(e));
    }
    return effects;
  }

 private:
  render::GuiContext context_;
  std::string log_;
};

// Returns the effects that satisfy the predicate, in their original order. The pointers lead into
// `effects`, so the vector must outlive the result and must not grow meanwhile.
template <class Pred>
std::vector<const Effect*> where(const std::vector<Effect>& effects, Pred pred) {
  std::vector<const Effect*> out;
  for (const Effect& e : effects)
    if (pred(e)) out.push_back(&e);
  return out;
}

// Without axes the device reports none, and a disconnected one may still carry values, which lets
// a test show that they are ignored.
JoyDevice device(std::string name, bool connected, std::map<std::string, float> axes = {}) {
  JoyDevice d;
  d.name = std::move(name);
  d.connected = connected;
  for (const auto& [axis, value] : axes) d.axes[axis] = AxisState{value, 0.0};
  return d;
}

// Exactly 14 characters, the longest name that is shown whole.
const std::string kStick = "Flight Stick X";
const std::string kPedals = "Rudder Pedals Deluxe";  // 20 characters: shown shortened

}  // namespace

// ---- Names and bars ----------------------------------------------------------------------------------------

TEST(JoystickWindow, ShortNamesCountCharactersNotBytes) {
  struct Case { std::string name, shown; };
  // 14 characters but 28 bytes in UTF-8, so a limit counted in bytes would cut it.
  const std::string e14 = [] { std::string s; for (int i = 0; i < 14; ++i) s += "é"; return s; }();
  for (const Case& c : {Case{"", ""}, Case{"Flight Stick X", "Flight Stick X"},             // 14: whole
                        Case{"Flight Stick XY", "Flight Stick X…"},                          // 15: 14 and …
                        Case{e14, e14}, Case{e14 + "é", e14 + "…"},                          // two-byte chars
                        Case{"ジョイスティック・フライト用です", "ジョイスティック・フライト用…"}})  // three-byte chars
    EXPECT_EQ(short_device_name(c.name), c.shown) << c.name;
}

TEST(JoystickWindow, BarFillFollowsTheLiveAxisAndIsEmptyWithoutOne) {
  JoyDevices devices;
  // "Gone" has X at full deflection, so its empty bar can only come from being disconnected. Y
  // lies beyond the normal range to exercise the clamping.
  devices.list = {device("Gone", false, {{"X", 1.0f}}), device(kStick, true, {{"X", 0.5f}, {"Y", 1.5f}, {"Z", NAN}})};
  // The expected fill maps -1..1 to 0..1: 0.5 gives (0.5 + 1) / 2 = 0.75, and inverted (-0.5 + 1)
  // / 2 = 0.25. Y at 1.5 would give 1.25, or -0.25 inverted, and is held at 1 or 0. These values
  // are exact in binary, so they are compared with EXPECT_EQ.
  struct Case { std::string dev, axis; bool inverted; float fill; };
  for (const Case& c : {Case{kStick, "X", false, 0.75f}, Case{kStick, "X", true, 0.25f},
                        Case{kStick, "Y", false, 1.0f}, Case{kStick, "Y", true, 0.0f},  // clamped both ways
                        Case{kStick, "Z", false, 0.0f},                                 // no number
                        Case{kStick, "RZ", false, 0.0f},                                // axis not reported
                        Case{"Gone", "X", false, 0.0f}})                                // disconnected
    EXPECT_EQ(axis_bar_fill(devices, AxisBinding{AxisAction::Aileron, c.dev, c.axis, c.inverted}), c.fill)
        << c.dev << " " << c.axis << " " << c.inverted;
}

// ---- The window, clicked -------------------------------------------------------------------------------------

TEST(JoystickWindow, WithNothingBoundEveryControlDoesItsOwnThing) {
  WindowDriver w;
  JoyDevices devices;
  devices.list = {device("Old Stick", false)};
  const JoySettings start;

  JoySettings shown = start;
  const std::string text = w.frame(shown, devices).text;
  EXPECT_NE(text.find("No joystick, yoke or pedals found."), std::string::npos) << text;
  EXPECT_EQ(text.find("Old Stick"), std::string::npos);
  // Unbound rows differ by kind: the five axis actions show "(keys)", the eight button actions a
  // dash.
  EXPECT_EQ(count(text, "(keys)"), 5u) << text;
  EXPECT_EQ(count(text, "—"), 8u) << text;
  for (const char* label : {"Dead zone", "Response curve", "Aileron", "Brakes", "Centre view", "Reset to defaults"})
    EXPECT_NE(text.find(label), std::string::npos) << label;

  // 5 x 2 + 8 + 2 + 1 = 21 controls in all.
  const std::vector<Effect> effects = w.click_each(start, devices);
  // 5 x ("Bind", "+"), 8 x "Bind", two sliders, reset.
  EXPECT_EQ(effects.size(), 21u);

  // Every capture button starts its own capture, saving nothing.
  std::vector<Capture> expected;
  // Each axis action has two captures that differ only in their flag, each button action has one:
  // 10 + 8 = 18.
  for (AxisAction a : kAxisActions) {
    expected.emplace_back(std::in_place_type<CaptureAxis>, a, false);
    expected.emplace_back(std::in_place_type<CaptureAxis>, a, true);
  }
  for (ButtonAction b : kButtonActions) expected.emplace_back(std::in_place_type<CaptureButton>, b, true);
  for (const Capture& c : expected) {
    const auto hits = where(effects, [&](const Effect& e) { return e.after.capture == c; });
    // Exactly one: none would mean a dead button, two would mean that buttons share a capture. It
    // is an ASSERT because hits[0] is used next.
    ASSERT_EQ(hits.size(), 1u) << "capture " << c.index();
    JoySettings rest = hits[0]->after;
    // With the capture put back, the rest must equal the start, which shows that the click touched
    // nothing else.
    rest.capture = CaptureNone{};
    EXPECT_TRUE(same(rest, start));
    EXPECT_FALSE(hits[0]->changed);
  }

  // A slider click changes its value and saves; the same click again leaves the value and saves nothing.
  for (const bool deadzone : {true, false}) {
    // Only a click on the slider itself changes its value, so the changed value identifies the
    // control.
    const auto hits = where(effects, [&](const Effect& e) {
      return deadzone ? e.after.deadzone != start.deadzone : e.after.expo != start.expo;
    });
    ASSERT_EQ(hits.size(), 1u) << (deadzone ? "dead zone" : "response curve");
    EXPECT_TRUE(hits[0]->changed);
    JoySettings again = hits[0]->after;
    EXPECT_FALSE(w.click(again, devices, hits[0]->at));
    EXPECT_TRUE(same(again, hits[0]->after));
  }

  // Reset with nothing connected leaves every list empty.
  const auto resets = where(effects, [](const Effect& e) { return e.after.status == "Defaults restored"; });
  ASSERT_EQ(resets.size(), 1u);
  EXPECT_TRUE(resets[0]->changed);
  // The start already has default settings and no device is connected, so the status text is the
  // only difference, yet the reset still reports a change.
  JoySettings reset = start;
  reset.status = "Defaults restored";
  EXPECT_TRUE(same(resets[0]->after, reset));
}

TEST(JoystickWindow, BindingRowsShowDevicesAndInvertOrRemoveTheirOwnEntry) {
  WindowDriver w;
  JoyDevices devices;
  devices.list = {device(kStick, true, {{"X", 0.5f}, {"Y", -0.25f}, {"RZ", 0.0f}}),
                  device(kPedals, false, {{"RZ", 1.0f}}), device("Wireless Controller", true)};
  JoySettings start;
  // Aileron is bound by the first and the last entry, with other actions between them, so a row's
  // place in the window differs from its index in this list. Each button has to act on its own
  // entry.
  start.axes = {{AxisAction::Aileron, kStick, "X", false},
                {AxisAction::Rudder, kPedals, "RZ", false},  // device not connected
                {AxisAction::Elevator, kStick, "Y", true},
                {AxisAction::Aileron, kStick, "RZ", false}};
  start.buttons = {{ButtonAction::TrimNoseUp, kStick, "DPadDown"}, {ButtonAction::Brakes, kPedals, "B1"}};
  start.known_devices = {kStick};
  start.status = "Aileron → Flight Stick X RZ";

  JoySettings shown = start;
  const std::string text = w.frame(shown, devices).text;
  for (const char* line : {"• Flight Stick X (stick/yoke)", "• Wireless Controller (gamepad)", "Flight Stick X · X",
                           "Rudder Pedals … · RZ", "Flight Stick X · DPadDown", "Rudder Pedals … · B1",
                           "Aileron → Flight Stick X RZ"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  EXPECT_EQ(text.find("Rudder Pedals ("), std::string::npos) << "a disconnected device is not listed";
  EXPECT_EQ(count(text, "(keys)"), 2u);  // throttle, brake
  // Eight button actions, two of them bound.
  EXPECT_EQ(count(text, "—"), 6u);

  // Hovering the stick's line lists its axes by name.
  bool tooltip = false;
  // Scans downwards near the left edge until the tooltip turns up. The names are expected in
  // sorted order, RZ before X, whatever order the device was built in, and the values with a sign
  // and two decimals.
  for (float y = 0.0f; y < 40.0f && !tooltip; y += 2.0f) {
    JoySettings copy = start;
    tooltip = w.frame(copy, devices, {30.0f, y}).text.find("RZ +0.00\nX +0.50\nY -0.25") != std::string::npos;
  }
  EXPECT_TRUE(tooltip);

  const std::vector<Effect> effects = w.click_each(start, devices);
  // For each entry the complete settings after "inv" and after "x" are predicted, and exactly one
  // control must produce them. The entries all differ, so a match cannot belong to another row's
  // button.
  for (size_t i = 0; i < start.axes.size(); ++i) {
    JoySettings inverted = start;
    inverted.axes[i].inverted = !inverted.axes[i].inverted;
    const auto toggles = where(effects, [&](const Effect& e) { return same(e.after, inverted); });
    ASSERT_EQ(toggles.size(), 1u) << "inv of axis binding " << i;
    EXPECT_TRUE(toggles[0]->changed);
    JoySettings back = toggles[0]->after;  // the same click again restores the flag, and saves again
    EXPECT_TRUE(w.click(back, devices, toggles[0]->at));
    EXPECT_TRUE(same(back, start));

    JoySettings removed = start;
    removed.axes.erase(removed.axes.begin() + std::ptrdiff_t(i));
    const auto removals = where(effects, [&](const Effect& e) { return same(e.after, removed); });
    ASSERT_EQ(removals.size(), 1u) << "x of axis binding " << i;
    EXPECT_TRUE(removals[0]->changed);
  }
  for (size_t i = 0; i < start.buttons.size(); ++i) {
    JoySettings removed = start;
    removed.buttons.erase(removed.buttons.begin() + std::ptrdiff_t(i));
    const auto removals = where(effects, [&](const Effect& e) { return same(e.after, removed); });
    ASSERT_EQ(removals.size(), 1u) << "x of button binding " << i;
    EXPECT_TRUE(removals[0]->changed);
    // The action lost its only binding: its row shows the dash from the next frame on.
    JoySettings next = removals[0]->after;
    // One dash more than the six counted above. The removal was made on a copy, so each pass
    // starts again from two bindings.
    EXPECT_EQ(count(w.frame(next, devices).text, "—"), 7u);
  }
}

TEST(JoystickWindow, ResetGivesTheConnectedDevicesTheirDefaultsAndKeepsACapture) {
  WindowDriver w;
  JoyDevices devices;
  devices.list = {device(kStick, true), device(kPedals, false), device("Wireless Controller", true)};
  JoySettings start;
  // The start mixes entries of the absent pedals with a custom button on the stick, so the checks
  // below can tell that the old entries are replaced and not added to.
  start.axes = {{AxisAction::Aileron, kPedals, "X", false}};
  start.defaults = {{AxisAction::Brake, kPedals, "RX", false}};
  start.buttons = {{ButtonAction::Pause, kStick, "B3"}};
  start.known_devices = {kStick, kPedals};
  start.capture = CaptureButton{ButtonAction::Camera, true};

  const std::vector<Effect> effects = w.click_each(start, devices);
  const auto resets = where(effects, [](const Effect& e) { return e.after.status == "Defaults restored"; });
  ASSERT_EQ(resets.size(), 1u);
  const JoySettings& s = resets[0]->after;
  EXPECT_TRUE(resets[0]->changed);
  // The defaults go into a list of their own, while the list of the user's bindings ends up empty.
  EXPECT_TRUE(s.axes.empty());
  EXPECT_EQ(s.defaults, default_bindings(kStick).axes);  // the gamepad has none, the pedals are away
  EXPECT_EQ(s.buttons, default_bindings(kStick).buttons);
  // Made anew from the connected devices: the pedals drop out and the gamepad, unknown before,
  // comes in.
  EXPECT_EQ(s.known_devices, (std::set<std::string>{kStick, "Wireless Controller"}));
  EXPECT_EQ(s.capture, start.capture);
}

TEST(JoystickWindow, WhileCapturingTheBindButtonsAreOffAndCancelKeepsTheStatus) {
  WindowDriver w;
  JoyDevices devices;
  devices.list = {device(kStick, true, {{"X", 0.0f}})};
  JoySettings start;
  start.axes = {{AxisAction::Aileron, kStick, "X", false}};
  start.known_devices = {kStick};
  // A leftover status, so the test can see both that the prompt hides it and that cancelling
  // leaves it in place.
  start.status = "Cancelled";
  start.capture = CaptureAxis{AxisAction::Rudder, true, {{{kStick, "X"}, 0.1f}}};

  JoySettings shown = start;
  std::string text = w.frame(shown, devices).text;
  EXPECT_NE(text.find("Push the RIGHT pedal fully (or twist the stick right)"), std::string::npos) << text;
  EXPECT_EQ(text.find("Cancelled"), std::string::npos) << "the prompt replaces the status";
  shown.capture = CaptureButton{ButtonAction::TrimNoseUp, true};
  text = w.frame(shown, devices).text;
  EXPECT_NE(text.find("Press the button for “Trim nose up”"), std::string::npos) << text;

  // Left clickable: two sliders, "Cancel (Esc)", "inv", "x" and reset.
  const std::vector<Effect> effects = w.click_each(start, devices);
  // The Bind buttons are still drawn, but disabled, and controls() passes over those.
  EXPECT_EQ(effects.size(), 6u);
  // Only one control may end the capture, so reset, "inv", "x" and the sliders must all leave it
  // running.
  const auto ended = where(effects, [](const Effect& e) { return !capturing(e.after.capture); });
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_FALSE(ended[0]->changed);
  JoySettings cancelled = start;
  cancelled.capture = CaptureNone{};
  EXPECT_TRUE(same(ended[0]->after, cancelled));
  JoySettings inverted = start;
  inverted.axes[0].inverted = true;
  // same() compares the capture too, so inverting a binding has to work without disturbing the
  // capture in progress.
  EXPECT_EQ(where(effects, [&](const Effect& e) { return same(e.after, inverted); }).size(), 1u);
}

// ---- The GUI in an app -------------------------------------------------------------------------------------

TEST(GuiContext, TheFontCoversThePunctuationTheWindowsWrite) {
  if (!fs::exists(render::gui_font_path())) GTEST_SKIP() << "no GUI font installed";
  render::GuiContext context;
  ASSERT_TRUE(context.uses_gui_font());
  // Without a file name ImGui neither loads nor saves window positions, so no run depends on an
  // earlier one.
  EXPECT_EQ(ImGui::GetIO().IniFilename, nullptr);
  const ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
  // FindGlyph() would return the replacement glyph for a missing character; this variant returns
  // null, which makes the gap visible.
  for (ImWchar c : {u'é', u'·', u'•', u'…', u'—', u'“', u'”', u'→'}) EXPECT_NE(font->FindGlyphNoFallback(c), nullptr) << int(c);
}

TEST(GuiPlugin, RunsHeadlessAndReportsWhenItWantsTheMouse) {
  engine::App app;
  render::GuiPlugin plugin;
  // Set before the plugin is added, as there is no window to take the display size from.
  plugin.headless_display_size = {320.0f, 200.0f};
  app.add_plugin(plugin);
  std::vector<render::GuiWantsInput> wants;
  int drawn = 0;
  app.add_system(engine::Label::Update, render::gui_system("test::probe_window", [&](engine::SystemContext& ctx) {
    ImGuiIO& io = ImGui::GetIO();
    EXPECT_EQ(io.DisplaySize.x, 320.0f);
    EXPECT_GT(io.DeltaTime, 0.0f);
    ImGui::SetNextWindowPos({10.0f, 10.0f});
    ImGui::SetNextWindowSize({120.0f, 80.0f});
    ImGui::Begin("Probe");
    ImGui::TextUnformatted("hello");
    ImGui::End();
    // Frame 1 leaves the pointer outside the window, which covers 10 to 130 by 10 to 90; from
    // frame 2 on it is put at (50, 50). Frame 2 therefore still runs with the outside position,
    // which is wants[1], and by frame 4, wants[3], the pointer has arrived.
    io.MousePos = ++drawn >= 2 ? ImVec2{50.0f, 50.0f} : ImVec2{300.0f, 190.0f};  // seen next frame
    wants.push_back(*ctx.world.resource<render::GuiWantsInput>());
  }));
  for (int i = 0; i < 4; ++i) app.update();

  ASSERT_EQ(drawn, 4);
  EXPECT_FALSE(wants[1].mouse);
  EXPECT_TRUE(wants[3].mouse);  // the pointer is over the window
  EXPECT_FALSE(wants[3].keyboard);
  // Drawing produces vertices even headless, so this shows that the frame was completed and not
  // just begun.
  const ImDrawData* data = ImGui::GetDrawData();
  ASSERT_NE(data, nullptr);
  EXPECT_GT(data->TotalVtxCount, 0);
}

TEST(GuiPlugin, WindowScreenshotsShowTheGuiOverTheView) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set";
  // The process id keeps test programs running at the same time out of each other's directory.
  const fs::path dir = fs::temp_directory_path() / ("torvane_gui_test." + std::to_string(getpid()));
  fs::create_directories(dir);

  engine::App app;
  render::RenderPlugin renderer;
  renderer.window.title = "torvane gui test";
  renderer.window.width = 160;
  renderer.window.height = 90;
  // Keeps one GUI point equal to one pixel whatever the display's scale, which the pixel rectangle
  // below relies on.
  renderer.window.scale_factor_override = 1.0;
  renderer.window.vsync = false;
  app.add_plugin(renderer);
  ASSERT_TRUE(app.world.has_resource<render::Window>());
  app.add_plugin(render::GuiPlugin{});
  // A plain background that is the same in every frame, so only the GUI can make the two pictures
  // differ.
  app.insert_resource(render::ClearColor{{0.5f, 0.5f, 0.5f, 1.0f}});
  const auto names = app.world.resource<render::RenderPasses>()->names();
  ASSERT_GE(names.size(), 2u);
  // The GUI pass has to come after the view is presented, or the view would cover it.
  EXPECT_EQ(names[names.size() - 2], "present");
  EXPECT_EQ(names.back(), "gui");

  app.add_system(engine::Label::Update, render::gui_system("test::demo_window", [dir](engine::SystemContext& ctx) {
    const uint64_t frame = ctx.world.resource<engine::Time>()->frame_count;
    // The GUI window is missing in frame 1, where the first picture is requested, and has been
    // drawn since frame 2 when the second is requested in frame 4. The exit is sent one frame
    // later.
    if (frame >= 2) {
      ImGui::SetNextWindowPos({4.0f, 4.0f});
      ImGui::SetNextWindowSize({100.0f, 60.0f});
      ImGui::Begin("Demo");
      ImGui::Button("Press");
      ImGui::End();
    }
    auto* shots = ctx.world.resource<render::Screenshots>();
    if (frame == 1) shots->request(render::PrimaryWindow{}, dir / "without.png");
    if (frame == 4) shots->request(render::PrimaryWindow{}, dir / "with.png");
    if (frame == 5) ctx.send(engine::AppExit::success());
  }));
  EXPECT_EQ(app.run(), 0);

  // Both files are read into memory before the directory is removed.
  const image::Image without = test::read_image(dir / "without.png"), with = test::read_image(dir / "with.png");
  fs::remove_all(dir);
  ASSERT_EQ(without.width, 160u);
  ASSERT_EQ(with.pixels.size(), without.pixels.size());
  auto differs = [&](uint32_t x, uint32_t y) {
    // Four bytes per pixel, row by row: pixel (4, 4) of the 160 wide picture starts at (4 x 160 +
    // 4) x 4 = 2576.
    const size_t at = (size_t(y) * with.width + x) * 4;
    return std::memcmp(&with.pixels[at], &without.pixels[at], 4) != 0;
  };
  // Counts differing pixels separately within the GUI window's rectangle, x 4 to 103 and y 4 to
  // 63, and around it. Half of the 6000 pixels inside is enough, but a single one outside fails.
  size_t inside = 0, outside = 0;
  for (uint32_t y = 0; y < with.height; ++y)
    for (uint32_t x = 0; x < with.width; ++x) (x >= 4 && x < 104 && y >= 4 && y < 64 ? inside : outside) += differs(x, y);
  EXPECT_GT(inside, 100u * 60u / 2) << "the GUI window covers its rectangle";
  EXPECT_EQ(outside, 0u) << "the view around it is untouched";
}
