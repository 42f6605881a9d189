// The settings window driven through the GUI library's input, its keys and overlays, and the
// arithmetic of its widgets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "aircraft/aircraft_model.hpp"
#include "aircraft/cockpit_fx.hpp"
#include "aircraft/sound.hpp"
#include "clouds/clouds.hpp"
#include "cockpit/hud.hpp"
#include "cockpit/ui.hpp"
#include "controls/head.hpp"
#include "controls/joystick.hpp"
#include "engine/transform.hpp"
#include "flight/flight.hpp"
#include "log_capture.hpp"
#include "panel_driver.hpp"
#include "test_window.hpp"
#include "render/gui.hpp"
#include "render/render_plugin.hpp"
#include "render/screen_text.hpp"
#include "render/window.hpp"
#include "terrain/terrain.hpp"
#include "views/camera_look.hpp"
#include "views/graphics.hpp"
#include "world/sky.hpp"

using namespace torvane;
namespace fs = std::filesystem;

// ---- arithmetic ----

TEST(UiWidgets, WindKeepsItsDirectionOrTakesTheDefaultOne) {
  struct Case {
    glm::dvec2 wind;
    double speed;
    glm::dvec2 expected;
  };
  // The first and last rows show the default direction, (0.94, 0.34) per m/s. No wind at speed 10
  // gives (9.4, 3.4), and a NaN component at speed 5 gives (4.7, 1.7). A usable wind is only
  // rescaled, and speed 0 gives exactly zero.
  for (const Case& c : std::vector<Case>{{{0, 0}, 10, {9.4, 3.4}},
                                         {{7.0, 2.5}, 10, glm::dvec2(7.0, 2.5) / std::hypot(7.0, 2.5) * 10.0},
                                         {{3, -4}, 0, {0, 0}},
                                         {{NAN, 1}, 5, {4.7, 1.7}}}) {
    const glm::dvec2 w = ui::wind_with_speed(c.wind, c.speed);
    EXPECT_NEAR(w.x, c.expected.x, 1e-12);
    EXPECT_NEAR(w.y, c.expected.y, 1e-12);
  }
}

TEST(UiWidgets, PresetFollowsTheValues) {
  using graphics::GraphicsPreset;
  // The preset is derived from the other values: one differing field makes it Custom, and putting
  // that field back makes it High again.
  graphics::Graphics g = graphics::preset_values(GraphicsPreset::High);
  g.shadows = false;
  EXPECT_EQ(ui::with_detected_preset(g).preset, GraphicsPreset::Custom);
  g.shadows = true;
  EXPECT_EQ(ui::with_detected_preset(g).preset, GraphicsPreset::High);
  // The Low values written out with Custom as their label. The stored label plays no part in the
  // match, so the result is still Low.
  g = {2.0, 0, 0, GraphicsPreset::Custom, graphics::AntiAliasing::Fxaa, false, false};
  EXPECT_EQ(ui::with_detected_preset(g).preset, GraphicsPreset::Low);
  // The comparison has no tolerance: a difference of 1e-7 already counts as Custom.
  g.terrain_detail = 2.0000001;
  EXPECT_EQ(ui::with_detected_preset(g).preset, GraphicsPreset::Custom);
  // 12.2 * 3 = 36.6, which rounds to 37 thirds, or 12.333.
  EXPECT_FLOAT_EQ(ui::nearest_third(12.2f), 37.0f / 3.0f);
}

TEST(UiState, NoUiHidesEverything) {
  // The argument says whether the UI is suppressed. Without suppression the settings window and
  // the flight data start visible and the key legend hidden. The teleported flag starts false
  // either way.
  EXPECT_EQ(ui::initial_ui_state(false), (ui::UiState{false, true, true, false}));
  EXPECT_EQ(ui::initial_ui_state(true), (ui::UiState{false, false, false, false}));
}

// ---- the window in an application ----

// The GUI without a window, on a display tall enough for the settings window with every section open,
// and a keyboard.
void add_headless_gui(engine::App& app) {
  render::GuiPlugin gui;
  gui.headless_display_size = {900.0f, 2400.0f};
  app.add_plugin(gui);
  // No window feeds this resource, so tests set scancodes in it by hand and clear them after the
  // frame that should see them.
  app.insert_resource(render::KeyboardInput{});
}

// Call this after the GUI or render plugin and with the environment variables already set, as each
// caller here does.
void add_ui(engine::App& app) {
  app.add_plugin(ui::UiPlugin{});
  app.add_plugin(hud::HudPlugin{});
}

// Gives each test its own application with the settings window open and known values in the
// resources its controls edit. Tests act through the driver, which runs frames, and then read the
// resources back.
class Panel : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the plugins are added, so joystick settings saved by a test land in the temporary
    // folder and not in the user's own configuration.
    setenv("TORVANE_JOYCFG", (dir / "joystick.cfg").c_str(), 1);
    // Values inherited from the shell would move the aircraft or start with the window closed, and
    // the clicks below need it open.
    unsetenv("TORVANE_TELEPORT");
    unsetenv("TORVANE_NOUI");
    add_headless_gui(app);
    app.insert_resource(flight::SelectedAircraft::C182);
    // The longitude, 11.43, matters later: the local time control converts to UTC with it.
    app.insert_resource(flight::StartPosition{47.2602, 11.43, 2000, 262, 50});
    app.insert_resource(sky::SunTime{13.0, 172.0});
    app.insert_resource(head::HeadSettings{});
    app.insert_resource(cockpit_fx::CockpitFx{});
    app.insert_resource(aircraft_model::CockpitGlass::Realistic);
    app.insert_resource(sound::SoundSettings{});
    app.insert_resource(clouds::CloudSettings{});
    app.insert_resource(camera_look::CameraSettings{});
    camera_look::LutLibrary luts;
    // The order counts: the selected LUT is stored as an index into this list, so "Bleach bypass"
    // is 1.
    luts.entries.push_back({"Golden hour", {}});
    luts.entries.push_back({"Bleach bypass", {}});
    app.insert_resource(std::move(luts));
    // The graphics tests start from High and expect to get back to exactly these values.
    app.insert_resource(graphics::preset_values(graphics::GraphicsPreset::High));
    app.insert_resource(joystick::JoySettings{});
    app.insert_resource(joystick::JoyDevices{});
    add_ui(app);
    // One frame runs before the test body, so each test starts from a window that has already been
    // drawn.
    drive.frame();
  }
  void TearDown() override {
    // The environment belongs to the whole process. Left set, the variable would point later tests
    // at a deleted folder.
    unsetenv("TORVANE_JOYCFG");
    fs::remove_all(dir);
  }

  template <class T>
  engine::Tick changed() const {
    return app.world.resource_changed_tick<T>();
  }
  template <class T>
  T& get() {
    return *app.world.resource<T>();
  }

  // The process id keeps test programs running at the same time apart. Tests within one process
  // reuse the name, which works because TearDown removes the folder.
  fs::path dir = [] {
    auto d = fs::temp_directory_path() / ("torvane_panel_" + std::to_string(getpid()));
    fs::create_directories(d);
    return d;
  }();
  engine::App app;
  // Built from app, so it has to be declared after it: members are constructed in the order of
  // declaration and destroyed in reverse.
  test::PanelDriver drive{app};
};

TEST_F(Panel, ChoosingTheSelectedAircraftDoesNotReplaceIt) {
  // Comparing the value alone could not tell an untouched resource from one overwritten with the
  // same aircraft. The change tick can.
  const engine::Tick before = changed<flight::SelectedAircraft>();
  drive.choose("Aircraft", "Cessna 182");
  EXPECT_EQ(changed<flight::SelectedAircraft>(), before);
  drive.choose("Aircraft", "Supermarine Spitfire Mk II");
  EXPECT_EQ(get<flight::SelectedAircraft>(), flight::SelectedAircraft::Spitfire);
  EXPECT_GT(changed<flight::SelectedAircraft>(), before);
}

// Open sections mark nothing changed until a value is changed; then exactly that resource changes.
TEST_F(Panel, OpenSectionsMarkOnlyWhatTheUserChanged) {
  for (const char* section :
       {"Overlays", "Time & weather", "Cockpit & view", "Graphics", "Camera & exposure", "Joystick", "Sound"})
    drive.open(section);
  // The order is used below: index 2 is HeadSettings.
  const auto ticks = [&] {
    return std::vector<engine::Tick>{changed<ui::UiState>(),         changed<sky::SunTime>(),
                                     changed<head::HeadSettings>(),  changed<cockpit_fx::CockpitFx>(),
                                     changed<graphics::Graphics>(),  changed<joystick::JoySettings>(),
                                     changed<flight::StartPosition>(), changed<clouds::CloudSettings>(),
                                     changed<camera_look::CameraSettings>(),
                                     changed<aircraft_model::CockpitGlass>(), changed<sound::SoundSettings>()};
  };
  // Taken after the sections are opened, so only the drawing of their controls is under test in
  // the idle frames that follow.
  const auto before = ticks();
  for (int i = 0; i < 3; ++i) drive.frame();
  EXPECT_EQ(ticks(), before);

  drive.click("Head-tilt reflex (O)");
  EXPECT_FALSE(get<head::HeadSettings>().tilt_reflex);
  EXPECT_TRUE(get<head::HeadSettings>().physics);
  auto after = ticks();
  EXPECT_GT(after[2], before[2]);
  // With the one expected change levelled out, comparing the whole vectors proves that the other
  // ten resources kept their ticks.
  after[2] = before[2];
  EXPECT_EQ(after, before);
}

TEST_F(Panel, EachControlChangesWhatItNames) {
  for (const char* section : {"Overlays", "Time & weather", "Cockpit & view", "Graphics", "Sound", "Joystick"})
    drive.open(section);

  drive.click("Flight data");
  EXPECT_FALSE(get<ui::UiState>().hud_visible);
  const auto overlay = app.world.query<ui::HudOverlay>().single();
  ASSERT_TRUE(overlay);
  // The flag in UiState is not enough by itself; the overlay entity has to follow it.
  EXPECT_EQ(*app.world.get<engine::Visibility>(*overlay), engine::Visibility::Hidden);
  drive.click("Key help (H)");
  EXPECT_TRUE(get<ui::UiState>().help_visible);

  // 06:00 local at 11.43 E; 12:00 local is 11.238 UTC.
  get<sky::SunTime>().utc_hour = 6.0 - 11.43 / 15.0;
  // Local time is UTC plus longitude / 15, here 0.762 h. The clock therefore stands at 5.238 UTC
  // before the entry, and 12 becomes 12 - 0.762 = 11.238.
  drive.type_into("Local time (h)", "12");
  EXPECT_NEAR(get<sky::SunTime>().utc_hour, 11.238, 1e-6);
  drive.click("Clouds (K)");
  EXPECT_FALSE(get<clouds::CloudSettings>().enabled);
  drive.choose("Coverage", "overcast");
  EXPECT_EQ(get<clouds::CloudSettings>().preset, 3u);
  drive.type_into("Wind m/s", "10");
  EXPECT_NEAR(glm::length(get<clouds::CloudSettings>().wind), 10.0, 1e-5);
  // Typing a speed rescales the vector: its length becomes 10 while the x to y ratio stays at 2.8.
  EXPECT_NEAR(get<clouds::CloudSettings>().wind.x / get<clouds::CloudSettings>().wind.y, 7.0 / 2.5, 1e-9);

  drive.click("Head physics (J)");
  EXPECT_FALSE(get<head::HeadSettings>().physics);
  drive.choose("Cockpit glass (G)", "Hidden");
  EXPECT_EQ(get<aircraft_model::CockpitGlass>(), aircraft_model::CockpitGlass::Hidden);
  drive.click("Lens distortion");
  EXPECT_FALSE(get<cockpit_fx::CockpitFx>().lens_distortion);
  drive.type_into("Windscreen dirt", "9");
  EXPECT_EQ(get<cockpit_fx::CockpitFx>().windscreen_dirt, 4.0f) << "typed values stay within the range";
  drive.click("Prop as filmed (shutter, rolling shutter)");
  EXPECT_FALSE(get<cockpit_fx::CockpitFx>().prop_filmed);

  drive.click("Mute (M)");
  EXPECT_TRUE(get<sound::SoundSettings>().muted);
  drive.type_into("Volume", "2");
  EXPECT_EQ(get<sound::SoundSettings>().volume, 1.0f);
  // A value inside the range is stored exactly as typed, in contrast to the 2 above, which was cut
  // to 1.
  drive.type_into("Volume", "0.25");
  EXPECT_EQ(get<sound::SoundSettings>().volume, 0.25f);

  drive.type_into("Dead zone", "0.1");
  EXPECT_FLOAT_EQ(get<joystick::JoySettings>().deadzone, 0.1f);
  EXPECT_TRUE(fs::exists(dir / "joystick.cfg")) << "a change made in the window is saved";
}

TEST_F(Panel, CameraSectionShowsTheControlsOfItsModes) {
  using camera_look::ExposureMode;
  drive.open("Camera & exposure");
  drive.choose("Camera", "Phone");
  EXPECT_EQ(get<camera_look::CameraSettings>().profile, camera_look::LookProfile::Phone);
  drive.type_into("Grain", "0.5");
  // Typed 0.5, stored 0.1: the upper limit of the grain control.
  EXPECT_FLOAT_EQ(get<camera_look::CameraSettings>().grain, 0.1f);

  // Daylight: only the mode and the compensation.
  ASSERT_EQ(get<camera_look::CameraSettings>().exposure_mode, ExposureMode::Daylight);
  // The LUT strength is missing for a different reason than the others: it depends on a LUT being
  // selected, not on the exposure mode.
  for (const char* hidden : {"EV100", "Metering", "Adaptation (stops/s)", "LUT strength"}) EXPECT_FALSE(drive.shows(hidden)) << hidden;
  drive.type_into("Compensation (, .)", "1.2");
  // 1.2 * 3 = 3.6 rounds to 4 thirds.
  EXPECT_FLOAT_EQ(get<camera_look::CameraSettings>().compensation, 4.0f / 3.0f) << "in thirds";

  drive.choose("Mode", "Manual");
  drive.type_into("EV100", "12.2");
  EXPECT_FLOAT_EQ(get<camera_look::CameraSettings>().manual_ev100, 37.0f / 3.0f);
  EXPECT_FALSE(drive.shows("Metering"));
  drive.choose("Mode", "Auto (metered)");
  drive.choose("Metering", "Windscreen (outside)");
  drive.type_into("Adaptation (stops/s)", "0");
  EXPECT_EQ(get<camera_look::CameraSettings>().metering, camera_look::MeteringMode::Windscreen);
  // The adaptation rate has a lower limit above zero, so a typed 0 is raised to 0.3.
  EXPECT_FLOAT_EQ(get<camera_look::CameraSettings>().adaptation, 0.3f);
  EXPECT_FALSE(drive.shows("EV100"));

  drive.choose("Tone mapping", "AgX");
  EXPECT_EQ(get<camera_look::CameraSettings>().tone_mapping, camera_look::ToneCurve::Agx);
  drive.choose("LUT", "Bleach bypass");
  EXPECT_EQ(get<camera_look::CameraSettings>().selected_lut, std::optional<uint32_t>(1));
  drive.type_into("LUT strength", "0.5");
  EXPECT_FLOAT_EQ(get<camera_look::CameraSettings>().lut_strength, 0.5f);
  drive.choose("LUT", "none");
  // Choosing "none" empties the optional; index 0 would mean the first LUT.
  EXPECT_FALSE(get<camera_look::CameraSettings>().selected_lut);
}

TEST_F(Panel, GraphicsPresetFollowsTheControls) {
  using graphics::GraphicsPreset;
  drive.open("Graphics");
  drive.click("Shadows");
  EXPECT_EQ(get<graphics::Graphics>().preset, GraphicsPreset::Custom);
  EXPECT_FALSE(get<graphics::Graphics>().shadows);
  drive.click("Shadows");
  // The comparison includes the preset field, so the label has to return to High along with the
  // shadows.
  EXPECT_EQ(get<graphics::Graphics>(), graphics::preset_values(GraphicsPreset::High));

  drive.type_into("Terrain detail", "2.5");
  EXPECT_EQ(get<graphics::Graphics>().preset, GraphicsPreset::Custom);
  drive.choose("Quality", "Medium");
  EXPECT_EQ(get<graphics::Graphics>(), graphics::preset_values(GraphicsPreset::Medium));

  // The Low row one value at a time.
  drive.type_into("Terrain detail", "2");
  // Starting from Medium, each step replaces one value. Shadows and bloom are on in Medium, so one
  // click each turns them off. The label becomes Low without the quality list being used.
  drive.choose("Sky lighting", "Off (flat ambient)");
  drive.choose("Clouds", "Low (1/4 res)");
  drive.choose("Anti-aliasing", "FXAA");
  drive.click("Shadows");
  drive.click("Bloom");
  EXPECT_EQ(get<graphics::Graphics>(), graphics::preset_values(GraphicsPreset::Low));

  // 1e999 is beyond the range of a double. The setting ends at 6, the upper limit of the control.
  drive.type_into("Terrain detail", "1e999");
  EXPECT_EQ(get<graphics::Graphics>().terrain_detail, 6.0) << "an overflowing number is clamped";
}

TEST_F(Panel, FlyToTeleportsAndKeysToggleTheWindowAndLegend) {
  // Spawned so that the test can see the teleport reach the aircraft itself as well as the start
  // position.
  const engine::Entity a = app.world.spawn_with(flight::Aircraft{});
  test::LogCapture log({"torvane::ui"});
  drive.click("Dolomites", "torvane/fly_to");
  // The second click goes to the place already selected and must still teleport, hence the two log
  // lines.
  drive.click("Dolomites", "torvane/fly_to");
  EXPECT_EQ(log.count("teleport: Dolomites"), 2u);
  EXPECT_EQ(get<flight::StartPosition>().lat, 46.58);
  EXPECT_TRUE(app.world.get<flight::Aircraft>(a)->awaiting_placement);

  auto& keys = get<render::KeyboardInput>();
  keys.pressed.set(SDL_SCANCODE_TAB);
  keys.pressed.set(SDL_SCANCODE_H);
  drive.frame();
  // Cleared after one frame, so the next frame sees no key and cannot toggle anything back.
  keys.pressed.reset();
  EXPECT_FALSE(get<ui::UiState>().panel_open);
  EXPECT_TRUE(get<ui::UiState>().help_visible);
  // ImGui keeps a record of a window it no longer draws, and Active goes false only in a frame
  // that does not begin the window. This frame starts with the window closed.
  drive.frame();
  EXPECT_EQ(ImGui::FindWindowByName("torvane")->Active, false) << "the window is gone while closed";
  const auto legend = app.world.query<ui::HelpOverlay>().single();
  ASSERT_TRUE(legend);
  EXPECT_EQ(*app.world.get<engine::Visibility>(*legend), engine::Visibility::Inherited);
}

// TORVANE_TELEPORT acts once, after 4 s, also with the window closed; a value that is not a number warns
// and stays; an index past the list does nothing.
TEST_F(Panel, EnvironmentTeleportActsOnceAfterTheDelay) {
  struct Case {
    const char* value;
    const char* logged;
    double lat;
  };
  // A leading plus sign is accepted, a leading space is not. 16 is one past the last place and is
  // ignored without a log line.
  for (const Case& c : std::vector<Case>{{"1", "info|teleport: Innsbruck runway 26", 47.2603},
                                         {"+3", "info|teleport: Dolomites", 46.58},
                                         {" 3", "warning|TORVANE_TELEPORT \" 3\" is not a place number (0 to 15); staying here", 1.0},
                                         {"16", nullptr, 1.0}}) {
    // Set while the application is already running: the variable is read when the teleport is due,
    // not when the plugin is added.
    setenv("TORVANE_TELEPORT", c.value, 1);
    // A latitude that belongs to none of the expected places, so 1.0 afterwards means the aircraft
    // was not moved.
    get<flight::StartPosition>().lat = 1.0;
    // Also clears the teleported flag left by the previous case; otherwise nothing would happen in
    // this one.
    get<ui::UiState>() = ui::UiState{false, false, true, false};
    test::LogCapture log({"torvane::ui"});
    // Just short of the 4 s delay. The next frame still runs on the wall clock and adds only its
    // own short duration.
    get<engine::Time>().elapsed_ns = 3'900'000'000;
    drive.frame();
    EXPECT_FALSE(get<ui::UiState>().teleported) << c.value;
    get<engine::TimeUpdateStrategy>() = engine::TimeUpdateStrategy::fixed(200'000'000);
    // The 0.2 s step takes the time past 4 s. The remaining frames would add a second log line if
    // the teleport repeated.
    for (int i = 0; i < 3; ++i) drive.frame();
    // The flag means the variable has been dealt with, not that the aircraft moved: it is set for
    // the rejected values too.
    EXPECT_TRUE(get<ui::UiState>().teleported) << c.value;
    EXPECT_EQ(get<flight::StartPosition>().lat, c.lat) << c.value;
    EXPECT_EQ(log.lines(), c.logged ? std::vector<std::string>{c.logged} : std::vector<std::string>{}) << c.value;
    // With the fixed step still in force, the next case's first frame would go from 3.9 to 4.1 s
    // and teleport before the check that it has not.
    get<engine::TimeUpdateStrategy>() = engine::TimeUpdateStrategy::wall_clock();
  }
}

// With TORVANE_NOUI set (empty counts), the window, the overlay and the legend start hidden; Tab brings
// the window back and its "Overlays" section the overlay.
TEST(UiStart, NoUiStartsWithEverythingHidden) {
  setenv("TORVANE_NOUI", "", 1);
  unsetenv("TORVANE_TELEPORT");
  engine::App app;
  add_headless_gui(app);
  add_ui(app);
  // Already safe to clear before the first frame, because the variable is read while the plugins
  // are being added.
  unsetenv("TORVANE_NOUI");
  test::PanelDriver drive(app);
  drive.frame();
  EXPECT_EQ(*app.world.resource<ui::UiState>(), (ui::UiState{false, false, false, false}));
  // Goes through all screen texts, so it also catches a start that hides texts other than the
  // overlay and the legend.
  for (engine::Entity e : app.world.query<render::ScreenText>().entities()) {
    const bool overlay_or_legend = app.world.has<ui::HudOverlay>(e) || app.world.has<ui::HelpOverlay>(e);
    EXPECT_EQ(*app.world.get<engine::Visibility>(e),
              overlay_or_legend ? engine::Visibility::Hidden : engine::Visibility::Inherited);
  }
  app.world.resource<render::KeyboardInput>()->pressed.set(SDL_SCANCODE_TAB);
  drive.frame();
  app.world.resource<render::KeyboardInput>()->pressed.reset();
  drive.open("Overlays");
  drive.click("Flight data");
  // One more frame after the click before the entity's visibility is read.
  drive.frame();
  const auto overlay = app.world.query<ui::HudOverlay>().single();
  ASSERT_TRUE(overlay);
  EXPECT_EQ(*app.world.get<engine::Visibility>(*overlay), engine::Visibility::Inherited);
}

// The terrain detail keys act while the "Graphics" section is open: the section does not make the
// graphics settings look changed, so they are not applied again over the keys' value.
TEST(UiWithGraphics, DetailKeysHoldWhileTheGraphicsSectionIsOpen) {
  // The window has to start open, since the driver opens a section inside it.
  unsetenv("TORVANE_NOUI");
  engine::App app;
  add_headless_gui(app);
  app.insert_resource(terrain::Terrain{});
  app.insert_resource(graphics::preset_values(graphics::GraphicsPreset::High));
  add_ui(app);
  app.add_plugin(graphics::GraphicsPlugin{});
  test::PanelDriver drive(app);
  drive.open("Graphics");
  EXPECT_EQ(app.world.resource<terrain::Terrain>()->detail, 3.0);
  app.world.resource<render::KeyboardInput>()->pressed.set(SDL_SCANCODE_MINUS);
  drive.frame();
  app.world.resource<render::KeyboardInput>()->pressed.reset();
  // If the open section marked the graphics settings as changed, one of these frames would apply
  // them again and overwrite the 2.4 set by the key.
  for (int i = 0; i < 3; ++i) drive.frame();
  EXPECT_DOUBLE_EQ(app.world.resource<terrain::Terrain>()->detail, 2.4);
}

// F11 on a real window: borderless fullscreen, then windowed again.
TEST(UiWindow, F11SwitchesBetweenWindowAndFullscreen) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
  unsetenv("TORVANE_NOUI");
  engine::App app;
  app.add_plugin(engine::TransformPlugin{});
  app.add_plugin(render::RenderPlugin{test::test_window(160, 90)});
  add_ui(app);
  // Kept across all the updates below, so it relies on the window resource staying in place when
  // the mode changes.
  const auto* window = app.world.resource<render::Window>();
  ASSERT_NE(window, nullptr);
  const auto press_f11 = [&] {
    // Press and release each get an update of their own, so one call is a complete key stroke and
    // the next call starts with the key up.
    for (bool down : {true, false}) {
      SDL_Event e{};
      e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
      // Only the scancode is filled in; the key symbol stays zero, so the shortcut has to be
      // recognised by scancode.
      e.key.keysym.scancode = SDL_SCANCODE_F11;
      e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
      SDL_PushEvent(&e);
      app.update();
    }
  };
  app.update();
  EXPECT_EQ(window->mode(), render::WindowMode::Windowed);
  press_f11();
  EXPECT_EQ(window->mode(), render::WindowMode::BorderlessFullscreen);
  press_f11();
  EXPECT_EQ(window->mode(), render::WindowMode::Windowed);
}
