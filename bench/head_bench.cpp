// Cost of one pilot-head step, run at the fixed flight rate (240 per second) for every aircraft.
#include <benchmark/benchmark.h>

#include "controls/head.hpp"

using namespace torvane;

static void BM_PilotHeadStep(benchmark::State& state) {
  head::HeadInputs in;
  in.accel = {1.5, -0.8, -1.7 * head::kStandardGravity};
  in.ang_accel = {2.0, -1.0, 0.5};
  in.state = flight::state_from_start({47.0, 8.0, 1200.0, 90.0, 60.0});
  in.state.body_rates = {0.4, 0.1, -0.05};
  const head::HeadSettings settings{true, state.range(0) != 0};
  head::PilotHead h;
  for (auto _ : state) {
    head::step_pilot_head(h, in, settings, 1.0 / 240.0);
    benchmark::DoNotOptimize(h);
  }
}
BENCHMARK(BM_PilotHeadStep)->ArgName("tilt_reflex")->Arg(0)->Arg(1);
