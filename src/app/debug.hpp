// The test harness inside the application, switched on by TORVANE_ environment variables: timed
// screenshots, frame recording and the frame-time benchmark. Every system reads its variables anew
// each frame and does nothing while they are unset.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/app.hpp"
#include "engine/diagnostics.hpp"

namespace torvane::debug {

// ---- pure pieces, kept apart from the systems so they can be checked alone ----

// The name of a companion file of a screenshot: the file's stem with "_<tag>" appended, in the same
// folder, keeping its extension (".png" when it has none). "out/s.png" + "pfd" -> "out/s_pfd.png".
std::string variant_path(std::string_view path, std::string_view tag);

// TORVANE_RECORD = "<dir>:<start seconds>:<frames>", split at its last two colons so that a folder
// may contain colons. An empty folder is refused.
struct RecordSpec {
  std::string dir;
  float start;
  uint32_t frames;
};
enum class RecordError { None, Malformed, EmptyDir };
std::optional<RecordSpec> parse_record(std::string_view value, RecordError* error = nullptr);
// "<dir>/frame_0007.png"
std::string frame_path(std::string_view dir, uint32_t index);

// True in the frame in which the clock passes a multiple of 5 s.
bool progress_due(float t, float dt);

// What auto_screenshot does in one frame.
struct ShotActions {
  bool window_shot = false;
  bool display_shots = false;
  bool pair_shot = false;
  bool exit = false;
};
// Advances the screenshot phase (0 waiting, 1 shot taken, 2 pair taken, 3 exiting).
ShotActions step_shot(uint8_t& phase, float t, float shot_at, std::optional<float> pair_delay);

// The mean of one per-pass timing measurement over the benchmark window.
struct PassMean {
  std::string path;
  double average = 0.0;
};

// Averages the per-pass timings ("…elapsed_cpu", "…elapsed_gpu") over the frames of the benchmark
// window only: every frame it takes the values added to the store since its last look, and counts
// them while the window is open. Results come in the store's order; passes with no value in the
// window are left out.
class PassWindow {
 public:
  void observe(const engine::DiagnosticsStore& store, bool in_window);
  std::vector<PassMean> means() const;

 private:
  struct Pass {
    uint64_t seen = 0;
    double sum = 0.0;
    uint64_t count = 0;
  };
  std::vector<Pass> passes_;  // by position in the store, which only grows
  std::vector<std::string> paths_;
};

// Scene figures summed over the benchmark window, for the per-frame means of the summary.
struct BenchLoad {
  uint64_t frames = 0;
  uint64_t triangles = 0, draw_calls = 0, page_faults = 0, tiles_shown = 0;
  // CPU time over the window, ms: the frame thread's, and the whole process's (every thread).
  double frame_thread_cpu_ms = 0.0, process_cpu_ms = 0.0;
  std::optional<double> placed_s;  // when the aircraft was first placed on terrain, s after start
  uint64_t placed_frame = 0;       // and in which frame
};

// The process's start time in clock ticks after boot, field 22 of a /proc/<pid>/stat line; nothing
// when the line does not have it. The command name before it may hold spaces and parentheses.
std::optional<uint64_t> process_start_ticks(std::string_view stat_line);

// The benchmark summary lines, from the frame samples (ms), the per-pass means over the window and
// the scene load.
std::vector<std::string> bench_summary(const std::vector<double>& samples_ms, const std::vector<PassMean>& passes,
                                       const BenchLoad& load = {});

// The take-off law: full throttle, pitch toward 7 degrees above 55 kt, wings level.
struct TakeoffCommand {
  double throttle, elevator, aileron;
};
TakeoffCommand takeoff_law(double airspeed_ms, double pitch_deg, double roll_deg);

// The manoeuvre timeline: aileron and elevator d seconds after the script started.
std::pair<double, double> maneuver_inputs(float d);

// "gamepad <name>: LX=Some(0.5) LY=None ..." values: Rust-like debug form of an optional value.
std::string debug_axis(std::optional<float> v);

// ---- systems and plugin ----

// Switches the per-pass render timings on for benchmark runs (TORVANE_BENCH set and TORVANE_PERF not
// containing "nodiag").
class GpuTimingPlugin {
 public:
  std::string name() const { return "torvane::debug::GpuTimingPlugin"; }
  void build(engine::App& app);
};

void record_frames(engine::SystemContext& ctx);
void auto_screenshot(engine::SystemContext& ctx);
void bench(engine::SystemContext& ctx);
void scripted_takeoff(engine::SystemContext& ctx);
void scripted_maneuver(engine::SystemContext& ctx);
void switch_aircraft(engine::SystemContext& ctx);
void log_flight(engine::SystemContext& ctx);

// Registers record_frames alone, then the diagnostics group.
void config_record_frames(engine::App& app);
void config_debug_systems(engine::App& app);

}  // namespace torvane::debug
