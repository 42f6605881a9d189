// Cost of the joystick chain's per-frame work, and of one save of the bindings file (a slider drag in
// the configuration window saves once per frame).
#include <cstdlib>
#include <filesystem>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "engine/log.hpp"
#include "controls/joystick.hpp"

using namespace torvane::joystick;

namespace {

// A stick, a set of pedals and a game controller with their default bindings promoted.
struct Rig {
  JoySettings settings;
  JoyDevices devices;
  Rig() {
    for (const char* name : {"Flight Stick X", "Rudder Pedals", "Xbox Controller"}) {
      JoyDevice d;
      d.name = name;
      d.connected = true;
      for (const char* axis : {"X", "Y", "Z", "RX", "RY", "RZ", "THROTTLE"}) set_axis(d, axis, 0.25f, 1.0);
      d.held = {"B1", "DPadUp"};
      devices.list.push_back(std::move(d));
    }
    torvane::engine::logger("torvane::joystick")->set_level(spdlog::level::warn);
    apply_defaults(settings, devices);
  }
};

void BM_FrameDefaultsAndInput(benchmark::State& state) {
  Rig rig;
  double now = 1.0;
  for (auto _ : state) {
    now += 1.0 / 60.0;
    rig.devices.list[0].axes["THROTTLE"] = {float(std::fmod(now, 1.0)), now};
    apply_defaults(rig.settings, rig.devices);
    benchmark::DoNotOptimize(compute_input(rig.settings, rig.devices, now));
  }
}
BENCHMARK(BM_FrameDefaultsAndInput);

void BM_SaveBindingsFile(benchmark::State& state) {
  Rig rig;
  const auto dir = std::filesystem::temp_directory_path() / ("torvane-joy-bench-" + std::to_string(::getpid()));
  setenv("TORVANE_JOYCFG", (dir / "joystick.cfg").c_str(), 1);
  for (auto _ : state) {
    rig.settings.deadzone = rig.settings.deadzone > 0.1f ? 0.01f : rig.settings.deadzone + 0.001f;
    save_joystick_config(rig.settings);
  }
  unsetenv("TORVANE_JOYCFG");
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SaveBindingsFile);

}  // namespace
