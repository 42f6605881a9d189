// Cost of one GUI frame holding the joystick configuration window (drawn every frame while its section is
// open), for a stick and pedals with their usual bindings. Headless: no window, no drawing on the GPU.
#include <benchmark/benchmark.h>

#include "controls/joystick_window.hpp"
#include "render/gui.hpp"

using namespace torvane;
using namespace torvane::joystick;

namespace {

void BM_JoystickWindowFrame(benchmark::State& bench) {
  render::GuiContext context;
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = {1280.0f, 720.0f};
  io.DeltaTime = 1.0f / 60.0f;

  JoyDevices devices;
  for (const char* name : {"Flight Stick X", "Rudder Pedals Deluxe"}) {
    JoyDevice d;
    d.name = name;
    d.connected = true;
    for (const char* axis : {"X", "Y", "Z", "RX", "RY", "RZ", "THROTTLE"}) d.axes[axis] = AxisState{0.25f, 0.0};
    devices.list.push_back(d);
  }
  JoySettings settings;
  for (const JoyDevice& d : devices.list) {
    auto [axes, buttons] = default_bindings(d.name);
    settings.axes.insert(settings.axes.end(), axes.begin(), axes.end());
    settings.buttons.insert(settings.buttons.end(), buttons.begin(), buttons.end());
    settings.known_devices.insert(d.name);
  }

  for (auto _ : bench) {
    ImGui::NewFrame();
    ImGui::Begin("Settings");
    benchmark::DoNotOptimize(joystick_config_window(*context.get(), settings, devices));
    ImGui::End();
    ImGui::Render();
    benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
  }
}
BENCHMARK(BM_JoystickWindowFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
