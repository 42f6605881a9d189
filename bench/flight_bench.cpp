// Cost of one fixed flight-model step (1/240 s) for each aircraft, flying and standing on its wheels.
#include <optional>

#include <benchmark/benchmark.h>

#include "flight/aircraft_defs.hpp"
#include "flight/flight_model.hpp"

using namespace torvane::flight;

namespace {

constexpr double fixed_step = 1.0 / 240.0;
constexpr double ground_height = 574.0;

void run_steps(benchmark::State& bench, SelectedAircraft kind, bool on_ground) {
  const StartPosition start{47.2602, 11.43, on_ground ? ground_height + standing_height(kind) + 0.02 : 2000.0, 262.0,
                            on_ground ? 0.0 : 50.0};
  const TerrainHeightFn terrain = [](double, double) { return std::optional<double>(ground_height); };
  auto model = make_flight_model(kind);
  FlightControls controls;
  controls.throttle = on_ground ? 0.0 : 0.75;
  controls.brakes = on_ground ? 1.0 : 0.0;
  // Settle onto the wheels (or into the flight) first, then time steps from that one state.
  FlightState settled = initial_state(start, kind);
  for (int i = 0; i < 240 * 5; ++i) model->step(settled, controls, terrain, fixed_step);
  for (auto _ : bench) {
    FlightState s = settled;
    benchmark::DoNotOptimize(model->step(s, controls, terrain, fixed_step));
    benchmark::DoNotOptimize(s);
  }
}

void BM_FlightStepC182Air(benchmark::State& s) { run_steps(s, SelectedAircraft::C182, false); }
void BM_FlightStepC182Ground(benchmark::State& s) { run_steps(s, SelectedAircraft::C182, true); }
void BM_FlightStepSpitfireAir(benchmark::State& s) { run_steps(s, SelectedAircraft::Spitfire, false); }
void BM_FlightStepSpitfireGround(benchmark::State& s) { run_steps(s, SelectedAircraft::Spitfire, true); }

}  // namespace

BENCHMARK(BM_FlightStepC182Air);
BENCHMARK(BM_FlightStepC182Ground);
BENCHMARK(BM_FlightStepSpitfireAir);
BENCHMARK(BM_FlightStepSpitfireGround);
