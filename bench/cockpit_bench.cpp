// Cost of the flight-data overlay text (rebuilt every frame) and of one GUI frame of the settings window
// with every section open. Headless: no window, no drawing on the GPU.
#include <benchmark/benchmark.h>

#include <imgui.h>
#include <imgui_internal.h>

#include "aircraft/aircraft_model.hpp"
#include "aircraft/cockpit_fx.hpp"
#include "aircraft/sound.hpp"
#include "clouds/clouds.hpp"
#include "cockpit/hud.hpp"
#include "cockpit/ui.hpp"
#include "controls/head.hpp"
#include "controls/joystick.hpp"
#include "flight/flight.hpp"
#include "render/gui.hpp"
#include "views/camera_look.hpp"
#include "views/graphics.hpp"
#include "world/sky.hpp"

using namespace torvane;

namespace {

void BM_HudText(benchmark::State& bench) {
  flight::Aircraft a;
  a.state = flight::state_from_start({47.26, 11.43, 2000, 262, 50});
  a.output.eas = 48.0;
  a.output.airspeed = 50.0;
  const hud::HudContext c{1.02, "Chase", 60.0, 13.0, 1257, 934, 4, 16, 3.0};
  // Aircraft and context stay the same, so each iteration builds the text from identical values.
  for (auto _ : bench) benchmark::DoNotOptimize(hud::hud_text(a, c));
}
BENCHMARK(BM_HudText)->Unit(benchmark::kMicrosecond);

void BM_SettingsWindowFrame(benchmark::State& bench) {
  render::GuiContext context;
  ImGuiIO& io = ImGui::GetIO();
  // No platform backend fills these in here, and ImGui needs a display size and a positive time
  // step before NewFrame. GetIO itself needs the context created above.
  io.DisplaySize = {1280.0f, 1400.0f};
  io.DeltaTime = 1.0f / 60.0f;
  engine::World w;
  // The window function receives nothing but the world, so the settings it shows are put there
  // before the first frame.
  w.insert_resource(flight::SelectedAircraft::C182);
  w.insert_resource(flight::StartPosition{47.26, 11.43, 2000, 262, 50});
  w.insert_resource(sky::SunTime{13.0, 172.0});
  w.insert_resource(head::HeadSettings{});
  w.insert_resource(cockpit_fx::CockpitFx{});
  w.insert_resource(aircraft_model::CockpitGlass::Realistic);
  w.insert_resource(sound::SoundSettings{});
  w.insert_resource(clouds::CloudSettings{});
  w.insert_resource(camera_look::CameraSettings{});
  w.insert_resource(graphics::preset_values(graphics::GraphicsPreset::High));
  w.insert_resource(joystick::JoySettings{});
  w.insert_resource(joystick::JoyDevices{});
  w.insert_resource(ui::UiState{});

  const auto frame = [&] {
    ImGui::NewFrame();
    benchmark::DoNotOptimize(ui::draw_settings_window(w));
    ImGui::Render();
  };
  // One untimed frame comes first because FindWindowByName returns null until the window has been
  // submitted once.
  frame();
  ImGuiWindow* window = ImGui::FindWindowByName("torvane");
  // ImGui keeps the open flag of a collapsible section in the window's storage, under an ID hashed
  // from its label and the window's own ID. These strings must therefore match the drawn labels
  // exactly; a mismatched one would leave its section as it was and change what is measured.
  for (const char* s : {"Overlays", "Time & weather", "Cockpit & view", "Graphics", "Camera & exposure", "Joystick", "Sound"})
    window->StateStorage.SetInt(window->GetID(s), 1);
  for (auto _ : bench) frame();
}
BENCHMARK(BM_SettingsWindowFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
