/*
 * Takes screenshots, records frames, measures frame times, flies scripts and logs the flight, each
 * on request of an environment variable. The systems look up their variables as they run and do
 * nothing when theirs is unset; what they must remember between frames sits in ctx.local. The
 * decisions are made by plain functions such as step_shot, takeoff_law and bench_summary, which
 * work on numbers alone, and the systems gather the input and carry out the result. The scripted
 * systems overwrite the aircraft's controls, so they are registered to run after read_controls.
 */
#include "app/debug.hpp"

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <tuple>
#include <filesystem>
#include <fstream>
#include <string>
#include <fmt/format.h>

#include "cockpit/screens.hpp"
#include "engine/env.hpp"
#include "engine/log.hpp"
#include "engine/numeric.hpp"
#include "engine/time.hpp"
#include "flight/flight.hpp"
#include "controls/head.hpp"
#include "render/gamepad.hpp"
#include "render/screenshot.hpp"
#include "render/scene_pass.hpp"
#include "render/timings.hpp"
#include "terrain/terrain.hpp"

namespace torvane::debug {

namespace {

constexpr const char* kTarget = "torvane::debug";
// Taken while the program loads, before anything else runs: the start clock when /proc says nothing.
const auto kProcessStart = std::chrono::steady_clock::now();
constexpr double kBenchStart = 12.0;
constexpr double kBenchEnd = 18.0;
constexpr size_t kBenchCpuLines = 6;
constexpr size_t kBenchGpuLines = 25;
constexpr uint32_t kRecordTailFrames = 30;
constexpr float kExitAfterShot = 2.0f;
constexpr double kKnotsPerMs = 1.94384;
constexpr double kRotationKt = 55.0;
constexpr double kTargetPitchDeg = 7.0;
constexpr double kDegPerRad = 57.29577951308232;

// The one aircraft, or nothing while there are none or several.
flight::Aircraft* single_aircraft(engine::World& world, engine::Entity* entity = nullptr) {
  auto e = world.query<flight::Aircraft>().single();
  if (!e) return nullptr;
  // Written only on success, so the caller must test the returned pointer before using the entity.
  if (entity) *entity = *e;
  return world.get<flight::Aircraft>(*e);
}

// An unset variable and one that is not a number both give nothing, so callers fall back to the
// same default for either.
std::optional<float> env_f32(const char* name) {
  auto v = engine::env_var(name);
  return v ? engine::parse_f32(*v) : std::nullopt;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// CPU time of a clock (CLOCK_THREAD_CPUTIME_ID, CLOCK_PROCESS_CPUTIME_ID) so far, ms.
double cpu_ms(clockid_t clock) {
  timespec ts{};
  if (clock_gettime(clock, &ts) != 0) return 0.0;
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) * 1e-6;
}

// Seconds since the kernel started the process. The clock read while the program loads misses the
// exec and the loading of the shared libraries (20-30 ms here), so the start comes from /proc; it is
// counted in clock ticks and rounded down, which can only lengthen the figure, by at most a tick.
double seconds_since_start() {
  std::ifstream file("/proc/self/stat");
  std::string line;
  std::getline(file, line);
  timespec now{};
  const long ticks_per_s = sysconf(_SC_CLK_TCK);
  // The start tick counts from boot with suspended time included, so it has to be compared with
  // CLOCK_BOOTTIME. At 100 ticks a second, a start at tick 123456 is 1234.56 s; read at 1240.00 s,
  // the process is 5.44 s old.
  if (const auto ticks = process_start_ticks(line); ticks && ticks_per_s > 0 && clock_gettime(CLOCK_BOOTTIME, &now) == 0)
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9 - double(*ticks) / double(ticks_per_s);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - kProcessStart).count();
}

// Page faults of the process so far, minor and major.
uint64_t page_faults() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return uint64_t(usage.ru_minflt) + uint64_t(usage.ru_majflt);
}

void request_window_shot(engine::SystemContext& ctx, const std::string& path) {
  if (auto* shots = ctx.world.resource<render::Screenshots>()) shots->request(render::PrimaryWindow{}, path);
}

// The two cockpit screen images beside the window shot, when the screens exist.
void request_display_shots(engine::SystemContext& ctx, const std::string& path) {
  auto* shots = ctx.world.resource<render::Screenshots>();
  const auto* screens = ctx.world.resource<avionics::Screens>();
  if (!shots || !screens) return;
  shots->request(render::ImageAsset{screens->pfd}, variant_path(path, "pfd"));
  shots->request(render::ImageAsset{screens->mfd}, variant_path(path, "mfd"));
}

}  // namespace

std::optional<uint64_t> process_start_ticks(std::string_view stat_line) {
  // The program name stands in parentheses and may itself hold spaces and parentheses, so the last
  // closing one marks its end.
  const size_t name_end = stat_line.rfind(')');
  if (name_end == std::string_view::npos) return std::nullopt;
  // Fields 3 to 22 follow the name, one space before each.
  std::string_view rest = stat_line.substr(name_end + 1);
  // Each round takes off one space and one field, so rest begins with a space again, or is empty
  // when the line is too short; the test for the space then ends the search with nothing.
  for (int field = 3; field <= 22; ++field) {
    if (!rest.starts_with(' ')) return std::nullopt;
    rest.remove_prefix(1);
    // find gives npos for the last field of a line, and the minimum turns that into the end of the
    // text.
    const size_t end = std::min(rest.find(' '), rest.size());
    if (field == 22) return engine::parse_u64(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  return std::nullopt;
}

// The tag goes between stem and extension: "shots/a.png" with "pfd" becomes "shots/a_pfd.png", and
// "shots/a" gives the same, as .png is filled in.
std::string variant_path(std::string_view path, std::string_view tag) {
  const std::filesystem::path p{std::string(path)};
  std::string ext = p.extension().string();
  if (ext.empty()) ext = ".png";
  const std::string file = fmt::format("{}_{}{}", p.stem().string(), tag, ext);
  return (p.parent_path() / file).string();
}

// The value is folder:start:frames, split from the right so that the folder may contain colons:
// "out:a:12.5:300" means folder "out:a", from 12.5 s, 300 frames.
std::optional<RecordSpec> parse_record(std::string_view value, RecordError* error) {
  auto fail = [&](RecordError e) -> std::optional<RecordSpec> {
    if (error) *error = e;
    return std::nullopt;
  };
  const size_t last = value.rfind(':');
  // A colon at position 0 leaves no room for a second one before it, and last - 1 would wrap round
  // to a search of the whole text.
  if (last == std::string_view::npos || last == 0) return fail(RecordError::Malformed);
  const size_t middle = value.rfind(':', last - 1);
  if (middle == std::string_view::npos) return fail(RecordError::Malformed);
  const auto start = engine::parse_f32(value.substr(middle + 1, last - middle - 1));
  const auto frames = engine::parse_u32(value.substr(last + 1));
  if (!start || !frames) return fail(RecordError::Malformed);
  // Tested after the numbers, so ":5:10" is reported as an empty folder but ":x:10" as malformed.
  if (middle == 0) return fail(RecordError::EmptyDir);
  if (error) *error = RecordError::None;
  return RecordSpec{std::string(value.substr(0, middle)), *start, *frames};
}

// The index is padded to four digits and simply grows longer from 10000 on, where names no longer
// sort in frame order.
std::string frame_path(std::string_view dir, uint32_t index) { return fmt::format("{}/frame_{:04}.png", dir, index); }

// Counts time in tenths of a second and fires on the frame that enters a multiple of 50, so every
// 5 s. With steps of 0.04 s, t = 5.02 goes from 49 to 50 and fires; t = 5.06 was already at 50 and
// does not.
bool progress_due(float t, float dt) {
  const auto k1 = engine::saturating_cast<uint32_t>(10.0f * t);
  const auto k0 = engine::saturating_cast<uint32_t>(10.0f * (t - dt));
  return k1 % 50 == 0 && k0 % 50 != 0;
}

// One step of a small state machine, at most one transition per call. Phase 0 waits for the shot,
// 1 has taken it, 2 has taken the pair shot as well, and 3 has asked to exit. With a shot at 20 s
// and a delay of 0.5 s, the shots fall just after 20 and 20.5 s and the exit just after 22 s.
ShotActions step_shot(uint8_t& phase, float t, float shot_at, std::optional<float> pair_delay) {
  ShotActions a;
  const bool exit_due = t > shot_at + kExitAfterShot;
  switch (phase) {
    case 0:
      if (t > shot_at) {
        a.window_shot = true;
        a.display_shots = true;
        phase = 1;
      }
      break;
    case 1:
      // Tested before the exit: when both fall due in the same frame, the pair shot is taken now
      // and the exit follows on the next call.
      if (pair_delay && t > shot_at + *pair_delay) {
        a.pair_shot = true;
        phase = 2;
      } else if (exit_due) {
        a.exit = true;
        phase = 3;
      }
      break;
    // Phase 2 waits here for the exit. Phase 3 comes here too and repeats the request for as long
    // as frames still run.
    default:
      if (exit_due) {
        a.exit = true;
        phase = 3;
      }
      break;
  }
  return a;
}

// passes_ and paths_ run parallel to the store's list by index, so the store may append
// measurements but must not reorder or remove them. It has to be called outside the window too, to
// keep the seen counts up to date.
void PassWindow::observe(const engine::DiagnosticsStore& store, bool in_window) {
  const auto& all = store.all();
  for (size_t i = 0; i < all.size(); ++i) {
    const engine::Diagnostic& d = all[i];
    if (i == passes_.size()) {
      const bool timing = ends_with(d.path, "elapsed_cpu") || ends_with(d.path, "elapsed_gpu");
      // A measurement met for the first time was made since the last look: all its values are new.
      // Measurements other than pass timings are not read.
      passes_.push_back(Pass{timing ? 0 : UINT64_MAX});
      paths_.push_back(d.path);
    }
    Pass& p = passes_[i];
    // UINT64_MAX marks a measurement that is not a pass timing; the second test skips one with no
    // new values.
    if (p.seen == UINT64_MAX || d.added == p.seen) continue;
    // The history holds the newest values; those added since the last look are at its end.
    const size_t fresh = size_t(std::min<uint64_t>(d.added - p.seen, d.history.size()));
    // Moved on even outside the window. Otherwise the first call inside it would take in values
    // measured before the window opened.
    p.seen = d.added;
    if (!in_window) continue;
    for (size_t k = d.history.size() - fresh; k < d.history.size(); ++k) {
      p.sum += d.history[k];
      ++p.count;
    }
  }
}

// Passes with no value inside the window are left out, which also avoids a division by zero.
std::vector<PassMean> PassWindow::means() const {
  std::vector<PassMean> out;
  for (size_t i = 0; i < passes_.size(); ++i)
    if (passes_[i].count > 0) out.push_back({paths_[i], passes_[i].sum / double(passes_[i].count)});
  return out;
}

std::vector<std::string> bench_summary(const std::vector<double>& samples_ms, const std::vector<PassMean>& passes,
                                       const BenchLoad& load) {
  std::vector<std::string> lines;
  std::vector<double> sorted = samples_ms;
  // std::strong_order puts every double in a total order, NaN included; a plain < would break the
  // ordering std::sort requires if a NaN turned up.
  std::sort(sorted.begin(), sorted.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
  const size_t n = sorted.size();
  if (n == 0) {
    lines.push_back(fmt::format("BENCH frame time: no frames were sampled between {:.0f} s and {:.0f} s", kBenchStart,
                                kBenchEnd));
  } else {
    double sum = 0.0;
    for (double v : sorted) sum += v;
    const double mean = sum / double(n);
    const double m = double(n) - 1.0;
    // Picks a real sample by rounding the position down, without interpolation. For 360 samples m
    // is 359, so p50 reads index 179, p99 index 355 and the maximum index 359.
    auto at = [&](double fraction) {
      const auto i = engine::saturating_cast<uint64_t>(m * fraction);
      return i < n ? sorted[i] : 0.0;
    };
    // The rate is that of the mean frame time, not a mean of per-frame rates: 16.67 ms gives 60
    // fps.
    lines.push_back(fmt::format("BENCH frame time {:.2f} ms ({:.0f} fps) over {} frames; p50 {:.2f} p99 {:.2f} max {:.2f} ms",
                                mean, 1000.0 / mean, n, at(0.5), at(0.99), at(1.0)));
  }

  std::vector<PassMean> cpu, gpu;
  for (const PassMean& p : passes) {
    if (ends_with(p.path, "elapsed_cpu")) cpu.push_back(p);
    if (ends_with(p.path, "elapsed_gpu")) gpu.push_back(p);
  }
  // Summed over all GPU passes, including those beyond the lines printed below.
  double gpu_total = 0.0;
  for (const auto& e : gpu) gpu_total += e.average;
  lines.push_back(fmt::format("BENCH gpu total {:.2f} ms", gpu_total));
  auto largest_first = [](const PassMean& a, const PassMean& b) { return std::strong_order(a.average, b.average) > 0; };
  // A stable sort keeps passes with equal averages in the order they came in.
  std::stable_sort(cpu.begin(), cpu.end(), largest_first);
  std::stable_sort(gpu.begin(), gpu.end(), largest_first);
  for (size_t i = 0; i < std::min(cpu.size(), kBenchCpuLines); ++i)
    lines.push_back(fmt::format("BENCH cpu {:7.3f} ms  {}", cpu[i].average, cpu[i].path));
  for (size_t i = 0; i < std::min(gpu.size(), kBenchGpuLines); ++i)
    lines.push_back(fmt::format("BENCH gpu {:7.3f} ms  {}", gpu[i].average, gpu[i].path));
  // The load holds sums over the window, divided by the frame count here; with no frames both
  // lines are left out.
  if (load.frames > 0) {
    const double f = double(load.frames);
    lines.push_back(fmt::format("BENCH per frame {:.0f} triangles, {:.0f} draw calls, {:.0f} page faults, {:.0f} tiles shown",
                                double(load.triangles) / f, double(load.draw_calls) / f, double(load.page_faults) / f,
                                double(load.tiles_shown) / f));
    lines.push_back(fmt::format("BENCH per frame CPU {:.2f} ms on the frame thread, {:.2f} ms in all threads",
                                load.frame_thread_cpu_ms / f, load.process_cpu_ms / f));
  }
  if (load.placed_s)
    lines.push_back(fmt::format("BENCH aircraft placed on terrain {:.2f} s after start, in frame {}", *load.placed_s,
                                load.placed_frame));
  return lines;
}

TakeoffCommand takeoff_law(double airspeed_ms, double pitch_deg, double roll_deg) {
  const double kt = airspeed_ms * kKnotsPerMs;
  TakeoffCommand c;
  c.throttle = 1.0;
  // The elevator stays neutral up to 55 kt, about 28.3 m/s, and then steers towards 7 degrees of
  // pitch. Level at 0 degrees the command is 7 * 0.08 = 0.56; the limit of 0.6 is reached 7.5
  // degrees away from the target.
  c.elevator = kt > kRotationKt ? std::clamp((kTargetPitchDeg - pitch_deg) * 0.08, -0.6, 0.6) : 0.0;
  // Works against the roll to keep the wings level: 4 degrees gives -0.2, and the limit is reached
  // at 10 degrees.
  c.aileron = std::clamp(-0.05 * roll_deg, -0.5, 0.5);
  return c;
}

// Returns aileron, then elevator, for d seconds into the script: full aileron one way for a
// second, the other way for a second, a pause, then two seconds of 0.6 elevator. The ranges are
// half open, so d = 3.0 already belongs to the reversal.
std::pair<double, double> maneuver_inputs(float d) {
  if (d >= 2.0f && d < 3.0f) return {1.0, 0.0};
  if (d >= 3.0f && d < 4.0f) return {-1.0, 0.0};
  if (d >= 6.0f && d < 8.0f) return {0.0, 0.6};
  return {0.0, 0.0};
}

std::string debug_axis(std::optional<float> v) {
  if (!v) return "None";
  return "Some(" + engine::debug_f32(std::clamp(*v, -1.0f, 1.0f)) + ")";
}

void GpuTimingPlugin::build(engine::App& app) {
  const auto perf = engine::env_var("TORVANE_PERF").value_or("");
  // "nodiag" anywhere in TORVANE_PERF leaves the render timings off while bench still samples the
  // frame times.
  if (engine::env_set("TORVANE_BENCH") && perf.find("nodiag") == std::string::npos)
    app.insert_resource(render::RenderTimingEnabled{});
}

void record_frames(engine::SystemContext& ctx) {
  const auto value = engine::env_var("TORVANE_RECORD");
  if (!value) return;
  RecordError error = RecordError::None;
  const auto record = parse_record(*value, &error);
  if (!record) {
    // The variable is parsed again in each frame, so this flag limits the warning to one. A
    // malformed value stops the recording without a message.
    bool& warned = ctx.local<bool>();
    if (error == RecordError::EmptyDir && !warned) {
      engine::logger(kTarget)->warn("TORVANE_RECORD names no folder; nothing is recorded");
      warned = true;
    }
    return;
  }
  const auto& time = *ctx.world.resource<engine::Time>();
  if (time.elapsed_f32() < record->start) return;
  uint32_t& counter = ctx.local<uint32_t>();
  const uint32_t c = counter;
  // The counter runs from the start time on. With 300 frames, counts 0 to 299 request a picture,
  // 300 to 330 let the program run on, and 331 asks for the exit.
  if (c < record->frames) {
    std::error_code ec;
    std::filesystem::create_directories(record->dir, ec);  // a failure shows up as a failed frame write
    request_window_shot(ctx, frame_path(record->dir, c));
  } else if (c > record->frames + kRecordTailFrames) {
    ctx.send(engine::AppExit::success());
  }
  counter = c + 1;
}

void auto_screenshot(engine::SystemContext& ctx) {
  const auto path = engine::env_var("TORVANE_SHOT");
  if (!path) return;
  const float shot_at = env_f32("TORVANE_SHOT_AT").value_or(20.0f);
  const auto& time = *ctx.world.resource<engine::Time>();
  const float t = time.elapsed_f32();
  if (progress_due(t, time.delta_f32())) engine::logger(kTarget)->info("t={:.1f}s", t);

  std::optional<float> pair_delay;
  // Setting the variable is enough to ask for the pair shot; a value that is not a number means
  // 0.5 s.
  if (engine::env_set("TORVANE_SHOT_PAIR")) pair_delay = env_f32("TORVANE_SHOT_PAIR").value_or(0.5f);
  const ShotActions actions = step_shot(ctx.local<uint8_t>(), t, shot_at, pair_delay);
  // display_shots is raised together with window_shot, so the screen images belong to the same
  // frame as the main picture.
  if (actions.display_shots && engine::env_set("TORVANE_SHOT_DISPLAYS")) request_display_shots(ctx, *path);
  if (actions.window_shot) request_window_shot(ctx, *path);
  if (actions.pair_shot) request_window_shot(ctx, variant_path(*path, "b"));
  if (actions.exit) ctx.send(engine::AppExit::success());
}

// Runs through three stages: before the window it only keeps the pass counts and the placement
// time current, inside it adds up one frame per call, and on the first frame at or after 18 s it
// logs the summary once and sets done.
void bench(engine::SystemContext& ctx) {
  if (!engine::env_set("TORVANE_BENCH")) return;
  struct State {
    std::vector<double> samples;
    PassWindow passes;
    BenchLoad load;
    uint64_t faults_at_start = 0;
    bool done = false;
  };
  State& s = ctx.local<State>();
  if (s.done) return;
  // The window is wall time and the samples are what frames really took: the simulation's clock is
  // capped per frame, so on a slow machine it would stretch the window and clip every long frame.
  const auto& time = *ctx.world.resource<engine::Time>();
  const double t = time.wall_elapsed();
  const bool in_window = t >= kBenchStart && t < kBenchEnd;
  // Each sample is the frame just finished; the pass timings and scene figures read now are that
  // frame's too.
  if (const auto* store = ctx.world.resource<engine::DiagnosticsStore>()) s.passes.observe(*store, in_window);
  // Caught once, in the first frame that finds the aircraft placed, whether or not the window is
  // open.
  if (const flight::Aircraft* a = single_aircraft(ctx.world); a && !a->awaiting_placement && !s.load.placed_s) {
    s.load.placed_s = seconds_since_start();
    s.load.placed_frame = time.frame_count;
  }
  if (in_window) {
    // The first frame of the window takes the starting readings. CPU times are stored negated, so
    // adding the final reading leaves the difference: -400 ms and later +6400 ms make 6000 ms.
    if (s.samples.empty()) {
      s.faults_at_start = page_faults();
      s.load.frame_thread_cpu_ms = -cpu_ms(CLOCK_THREAD_CPUTIME_ID);
      s.load.process_cpu_ms = -cpu_ms(CLOCK_PROCESS_CPUTIME_ID);
    }
    // Wall time in seconds turned into milliseconds.
    s.samples.push_back(time.wall_delta() * 1000.0);
    ++s.load.frames;
    if (const auto* scene = ctx.world.resource<render::SceneStats>()) {
      s.load.triangles += scene->triangles;
      s.load.draw_calls += scene->draw_calls;
    }
    if (const auto* terrain = ctx.world.resource<terrain::Terrain>()) s.load.tiles_shown += terrain->shown;
    return;
  }
  if (t < kBenchEnd) return;
  s.done = true;
  // With no sampled frame the starting readings were never taken, and the sums would hold the
  // totals since the process began.
  if (!s.samples.empty()) {
    s.load.page_faults = page_faults() - s.faults_at_start;
    s.load.frame_thread_cpu_ms += cpu_ms(CLOCK_THREAD_CPUTIME_ID);
    s.load.process_cpu_ms += cpu_ms(CLOCK_PROCESS_CPUTIME_ID);
  }
  auto log = engine::logger(kTarget);
  for (const auto& line : bench_summary(s.samples, s.passes.means(), s.load)) log->info("{}", line);
}

void scripted_takeoff(engine::SystemContext& ctx) {
  const auto script = engine::env_var("TORVANE_SCRIPT");
  flight::Aircraft* a = single_aircraft(ctx.world);
  if (!script || !a) return;
  // Freezes the aircraft with its three control axes at full deflection, set again each frame, so
  // that the moved surfaces can be looked at.
  if (*script == "deflect") {
    a->paused = true;
    a->controls.aileron = a->controls.elevator = a->controls.rudder = 1.0;
    a->controls.throttle = 0.5;
    return;
  }
  // The run begins once the aircraft has been placed. The rudder is left to whatever set it
  // before.
  if (*script != "takeoff" || a->awaiting_placement) return;
  const auto att = flight::attitude_from_state(a->state);
  const TakeoffCommand c = takeoff_law(a->output.airspeed, att.pitch, att.roll);
  a->controls.throttle = c.throttle;
  a->controls.elevator = c.elevator;
  a->controls.aileron = c.aileron;
  const float t = ctx.world.resource<engine::Time>()->elapsed_f32();
  float& last = ctx.local<float>();
  // Simulation time, so the line comes about every 2 s of flight, not of wall time.
  if (t - last > 2.0f) {
    last = t;
    engine::logger(kTarget)->info("script: kt={:.0f} agl={:.0f} pitch={:.1f} ground={}", a->output.airspeed * kKnotsPerMs,
                                  a->output.agl, att.pitch, a->output.on_ground);
  }
}

void scripted_maneuver(engine::SystemContext& ctx) {
  const auto script = engine::env_var("TORVANE_SCRIPT");
  if (!script || *script != "maneuver") return;
  engine::Entity e;
  flight::Aircraft* a = single_aircraft(ctx.world, &e);
  if (!a || a->awaiting_placement) return;
  struct State {
    std::optional<float> start;
    float last_head = 0.0f;
  };
  State& s = ctx.local<State>();
  const float t = ctx.world.resource<engine::Time>()->elapsed_f32();
  // The script's clock starts in the first frame with a placed aircraft, so waiting for placement
  // does not use up the manoeuvre.
  if (!s.start) s.start = t;
  const float d = t - *s.start;
  // The order must match the pair from maneuver_inputs: aileron first, elevator second. Both are
  // written in each frame, so they return to neutral once the script has ended.
  std::tie(a->controls.aileron, a->controls.elevator) = maneuver_inputs(d);
  const head::PilotHead* h = ctx.world.get<head::PilotHead>(e);
  // At most four lines a second, and none for an aircraft without a PilotHead. Offsets are
  // multiplied by 100 to print centimetres, angles turned from radians into degrees.
  if (h && t - s.last_head > 0.25f) {
    s.last_head = t;
    engine::logger(kTarget)->info(
        "head t={:4.1f} g={:+.2f} torso=({:+.1f},{:+.1f},{:+.1f})cm roll={:+.1f} pitch={:+.1f} yaw={:+.1f}", d,
        h->load_factor, h->torso_offset.x * 100.0, h->torso_offset.y * 100.0, h->torso_offset.z * 100.0,
        h->head_angles.x * kDegPerRad, h->head_angles.y * kDegPerRad, h->head_angles.z * kDegPerRad);
  }
}

void switch_aircraft(engine::SystemContext& ctx) {
  const auto at = env_f32("TORVANE_SWITCH_AT");
  if (!at) return;
  bool& done = ctx.local<bool>();
  auto* selected = ctx.world.resource<flight::SelectedAircraft>();
  // done is set only when the switch really happens, so a missing selection resource delays the
  // switch instead of losing it.
  if (done || !selected || !(ctx.world.resource<engine::Time>()->elapsed_f32() > *at)) return;
  done = true;
  *selected = *selected == flight::SelectedAircraft::C182 ? flight::SelectedAircraft::Spitfire : flight::SelectedAircraft::C182;
  // The value was changed through a pointer, so the change is announced explicitly.
  ctx.world.set_resource_changed<flight::SelectedAircraft>();
}

void log_flight(engine::SystemContext& ctx) {
  if (!engine::env_set("TORVANE_LOG")) return;
  const float t = ctx.world.resource<engine::Time>()->elapsed_f32();
  float& last = ctx.local<float>();
  // last starts at zero, so the first line appears 2 s into the simulation.
  if (t - last < 2.0f) return;
  last = t;
  auto log = engine::logger(kTarget);
  if (const auto* pads = ctx.world.resource<render::Gamepads>()) {
    for (const auto& p : pads->connected)
      log->info("gamepad {}: LX={} LY={} RX={} RT={}", p.name, debug_axis(p.axes[SDL_CONTROLLER_AXIS_LEFTX]),
                debug_axis(p.axes[SDL_CONTROLLER_AXIS_LEFTY]), debug_axis(p.axes[SDL_CONTROLLER_AXIS_RIGHTX]),
                debug_axis(p.axes[SDL_CONTROLLER_AXIS_TRIGGERRIGHT]));
  }
  const flight::Aircraft* a = single_aircraft(ctx.world);
  // The gamepads are logged before this test, so their axes can be checked even without an
  // aircraft.
  if (!a) return;
  const auto att = flight::attitude_from_state(a->state);
  log->info("flight: roll={:+.1f} pitch={:+.1f} hdg={:.1f} beta={:+.2f} ail={:+.3f} elev={:+.3f} rud={:+.3f} p={:+.3f} r={:+.3f} wait={}",
            att.roll, att.pitch, att.heading, a->output.beta * kDegPerRad, a->controls.aileron, a->controls.elevator,
            a->controls.rudder, a->state.body_rates.x, a->state.body_rates.z, a->awaiting_placement);
}

void config_record_frames(engine::App& app) {
  app.add_system(engine::Label::Update, engine::system("torvane::debug::record_frames", record_frames));
}

void config_debug_systems(engine::App& app) {
  app.add_system(engine::Label::Update, engine::system("torvane::debug::auto_screenshot", auto_screenshot));
  app.add_system(engine::Label::Update, engine::system("torvane::debug::scripted_takeoff", scripted_takeoff)
                                            .after("torvane::flight::read_controls"));
  app.add_system(engine::Label::Update, engine::system("torvane::debug::scripted_maneuver", scripted_maneuver)
                                            .after("torvane::flight::read_controls"));
  app.add_system(engine::Label::Update, engine::system("torvane::debug::log_flight", log_flight));
  app.add_system(engine::Label::Update, engine::system("torvane::debug::bench", bench));
  app.add_system(engine::Label::Update, engine::system("torvane::debug::switch_aircraft", switch_aircraft));
}

}  // namespace torvane::debug
