// The sound generator's cost: one second of sound (44,100 samples) with every part of it busy. It runs
// on the audio thread and must stay far below a second.
#include <benchmark/benchmark.h>

#include "aircraft/sound.hpp"

using namespace torvane::sound;

static void BM_SynthOneSecond(benchmark::State& state) {
  auto params = std::make_shared<SynthParams>();
  const std::pair<SynthParams::Slot, float> busy[] = {
      {SynthParams::kRpm, 2350}, {SynthParams::kThrottle, 1},      {SynthParams::kAirspeed, 60},
      {SynthParams::kStallWarning, 1}, {SynthParams::kGroundSpeed, 20}, {SynthParams::kCockpitView, 0.5f},
      {SynthParams::kGain, 0.6f},     {SynthParams::kPulsesPerRev, 3}};
  for (auto [slot, value] : busy) params->store(slot, value);
  Synth synth(params);
  for (auto _ : state) {
    float sum = 0.0f;
    for (int i = 0; i < 44100; ++i) sum += synth.next_sample();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 44100);
}
BENCHMARK(BM_SynthOneSecond)->Unit(benchmark::kMillisecond);
