// Cost of one frame of raw joystick polling: a stick and a pedal set, each sending a few packets of axis
// motion and the odd button, read and folded into the snapshots.
#include <benchmark/benchmark.h>

#include "controls/evdev_backend.hpp"

using namespace torvane::evdev_backend;

namespace {

Capabilities device(std::string name, std::vector<std::uint16_t> axes, std::set<std::uint16_t> keys) {
  Capabilities c;
  c.name = std::move(name);
  for (auto a : axes) c.abs[a] = AbsRange{0, 1023};
  c.keys = std::move(keys);
  return c;
}

void poll_frame(benchmark::State& bench) {
  const int packets = int(bench.range(0));
  auto src = std::make_shared<RecordedSource>();
  src->plug("/dev/input/event4",
            device("Flight Stick Pro", {kAbsX, kAbsY, kAbsRz, kAbsThrottle, kAbsHat0X, kAbsHat0Y},
                   {kBtnTrigger, kBtnThumb, kBtnThumb2, kBtnTop}));
  src->plug("/dev/input/event5", device("Rudder Pedals", {kAbsRx, kAbsRy, kAbsRz}, {}));
  Backend backend(src, 1e9);
  std::vector<DeviceSnapshot> snaps;
  backend.poll(0.0, snaps);
  std::vector<InputEvent> stick, pedals;
  for (int i = 0; i < packets; ++i) {
    stick.insert(stick.end(), {{kEvAbs, kAbsX, i}, {kEvAbs, kAbsY, 1023 - i}, {kEvKey, kBtnTrigger, i % 2},
                               {kEvSyn, kSynReport, 0}});
    pedals.insert(pedals.end(), {{kEvAbs, kAbsRz, 2 * i}, {kEvSyn, kSynReport, 0}});
  }
  for (auto _ : bench) {
    src->push("/dev/input/event4", stick);
    src->push("/dev/input/event5", pedals);
    benchmark::DoNotOptimize(backend.poll(1.0, snaps));
  }
}
BENCHMARK(poll_frame)->Arg(1)->Arg(8)->Arg(64);

}  // namespace
