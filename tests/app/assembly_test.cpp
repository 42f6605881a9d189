// The assembled application: the module plugins in their fixed order.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/main.hpp"
#include "run_program.hpp"

using namespace torvane;

// Every module plugin, in the order the program adds them. A module not built into this program is
// skipped; every module that is built must stand at its place.
TEST(Assembly, ModulePluginsComeInTheirFixedOrder) {
  if (!test::have_display()) GTEST_SKIP() << "needs a display";
  const std::vector<std::string> order = {
      "torvane::geo::GeoPlugin",
      "torvane::terrain::TerrainPlugin",
      "torvane::flight::FlightPlugin",
      "torvane::joystick::JoystickPlugin",
      "torvane::aircraft_model::AircraftModelPlugin",
      "torvane::avionics::AvionicsPlugin",
      "torvane::head::HeadPlugin",
      "torvane::clouds::CloudsPlugin",
      "torvane::ui::UiPlugin",
      "torvane::sound::SoundPlugin",
      "torvane::cockpit_fx::CockpitFxPlugin",
      "torvane::camera_look::CameraLookPlugin",
      "torvane::camera::CameraPlugin",
      "torvane::sky::SkyPlugin",
      "torvane::hud::HudPlugin",
      "torvane::graphics::GraphicsPlugin",
  };
  main::StartupConfig config;
  config.window_size = {{64, 48}};
  config.vsync_off = true;
  engine::App app;
  main::build_app(app, config);

  std::vector<std::string> modules;
  for (const std::string& name : app.plugin_order()) {
    const bool engine_or_renderer = name.rfind("torvane::engine::", 0) == 0 || name.rfind("torvane::render::", 0) == 0 ||
                                    name.rfind("torvane::debug::", 0) == 0;
    if (!engine_or_renderer) modules.push_back(name);
  }
  std::vector<std::string> expected;
  std::copy_if(order.begin(), order.end(), std::back_inserter(expected),
               [&](const std::string& name) { return app.has_plugin(name); });
  EXPECT_EQ(modules, expected) << "a module plugin is missing from the list above or out of its place";
  // The settings window brings the GUI with it.
  for (const char* built : {"torvane::ui::UiPlugin", "torvane::hud::HudPlugin", "torvane::render::GuiPlugin"})
    EXPECT_TRUE(app.has_plugin(built)) << built;
  // The engine features come before every module.
  const auto& all = app.plugin_order();
  const auto at = [&](const std::string& n) { return std::find(all.begin(), all.end(), n) - all.begin(); };
  EXPECT_LT(at("torvane::debug::GpuTimingPlugin"), at("torvane::geo::GeoPlugin"));
}
