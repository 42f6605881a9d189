// Cost of placing the simulator camera for one frame, per mode, with a ground-height query.
#include <benchmark/benchmark.h>

#include "views/camera.hpp"
#include "world/geo.hpp"

using namespace torvane;

static void BM_CameraStep(benchmark::State& state) {
  const flight::FlightState s = flight::state_from_start({47.0, 8.0, 1200.0, 90.0, 60.0});
  camera::AircraftPose aircraft;
  aircraft.position = s.position;
  aircraft.attitude = s.attitude;
  aircraft.head.head_angles = {0.02, -0.05, 0.1};
  camera::FrameContext frame;
  frame.dt = 1.0 / 60.0;
  // Answering every query with 400 m, below the 1200 m start, keeps the cost of a real terrain
  // lookup out of the timing.
  frame.ground = [](double, double) { return std::optional<double>(400.0); };
  camera::CameraInput in;
  in.look = true;
  in.motion = {1.0, 0.0};
  camera::SimCamera cam;
  cam.mode = static_cast<camera::CameraMode>(state.range(0));
  // cam and pose outlive the loop body, so each step begins from what the step before left in
  // them, like consecutive frames, while input, aircraft and time step stay the same.
  camera::CameraPose pose{s.position, {}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(camera::step_camera(cam, pose, in, aircraft, frame));
    benchmark::DoNotOptimize(pose);
  }
}
BENCHMARK(BM_CameraStep)->ArgName("mode")->Arg(0)->Arg(1)->Arg(2);
