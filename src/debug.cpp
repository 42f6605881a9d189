/*
 * Runs unattended captures and measurements from the Update schedule, each switched on by its own
 * environment variable: a numbered frame sequence, one or two timed screenshots, and a frame-time
 * benchmark. Parsing, file naming, shot timing and report building are plain functions of their
 * arguments; the systems read the variables and the clock, call those functions and carry out the
 * result. What must survive between frames (frame counter, shot phase, samples) lives in the
 * system context's locals. Recording and screenshots end by sending AppExit, while the benchmark
 * only logs its summary.
 */
#include "debug.hpp"

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>

#include "engine/env.hpp"
#include "engine/log.hpp"
#include "engine/numeric.hpp"
#include "engine/time.hpp"
#include "render/screenshot.hpp"
#include "render/timings.hpp"

namespace torvane::debug {

namespace {

constexpr const char* kTarget = "torvane::debug";
// Both limits are seconds on the app clock. The end is exclusive: a frame at exactly 18.0 s
// triggers the summary instead of being sampled.
constexpr double kBenchStart = 12.0;
constexpr double kBenchEnd = 18.0;
constexpr size_t kBenchCpuLines = 6;
constexpr size_t kBenchGpuLines = 25;
constexpr uint32_t kRecordTailFrames = 30;
// Seconds counted from the planned shot time, not from the frame that took the shot.
constexpr float kExitAfterShot = 2.0f;

// An unset variable and one that is not a number both give nullopt, so a caller's value_or default
// covers the two cases alike.
std::optional<float> env_f32(const char* name) {
  auto v = engine::env_var(name);
  return v ? engine::parse_f32(*v) : std::nullopt;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Without a Screenshots resource in the world the request is silently dropped.
void request_window_shot(engine::SystemContext& ctx, const std::string& path) {
  if (auto* shots = ctx.world.resource<render::Screenshots>()) shots->request(render::PrimaryWindow{}, path);
}

}  // namespace

// Puts the tag between stem and extension and keeps the folder: "out/shot.png" with tag "b"
// becomes "out/shot_b.png". A name without an extension gets ".png", so "shot" becomes
// "shot_b.png".
std::string variant_path(std::string_view path, std::string_view tag) {
  const std::filesystem::path p{std::string(path)};
  std::string ext = p.extension().string();
  if (ext.empty()) ext = ".png";
  const std::string file = fmt::format("{}_{}{}", p.stem().string(), tag, ext);
  return (p.parent_path() / file).string();
}

// Splits "folder:start:frames" from the right, so the folder may itself contain colons:
// "C:/out:5:120" gives folder "C:/out", start 5 and 120 frames. `error` may be null; otherwise it
// is written on success too, as None.
std::optional<RecordSpec> parse_record(std::string_view value, RecordError* error) {
  auto fail = [&](RecordError e) -> std::optional<RecordSpec> {
    if (error) *error = e;
    return std::nullopt;
  };
  const size_t last = value.rfind(':');
  // A colon at position 0 is refused here because `last - 1` below would wrap around and make the
  // second search cover the whole string.
  if (last == std::string_view::npos || last == 0) return fail(RecordError::Malformed);
  const size_t middle = value.rfind(':', last - 1);
  if (middle == std::string_view::npos) return fail(RecordError::Malformed);
  const auto start = engine::parse_f32(value.substr(middle + 1, last - middle - 1));
  const auto frames = engine::parse_u32(value.substr(last + 1));
  if (!start || !frames) return fail(RecordError::Malformed);
  // Checked after the numbers, so ":5:120" reports EmptyDir but ":x:120" reports Malformed.
  if (middle == 0) return fail(RecordError::EmptyDir);
  if (error) *error = RecordError::None;
  return RecordSpec{std::string(value.substr(0, middle)), *start, *frames};
}

// Four digits is a minimum width: index 7 gives "frame_0007.png", and index 10000 simply takes
// five digits.
std::string frame_path(std::string_view dir, uint32_t index) { return fmt::format("{}/frame_{:04}.png", dir, index); }

// True on the frame that enters a tenth of a second divisible by 50, which means about every 5 s.
// At t = 5.02 with dt = 0.03 the tenths go from 49 to 50 and it fires; on the next frame both are
// 50 and it does not.
bool progress_due(float t, float dt) {
  const auto k1 = engine::saturating_cast<uint32_t>(10.0f * t);
  const auto k0 = engine::saturating_cast<uint32_t>(10.0f * (t - dt));
  return k1 % 50 == 0 && k0 % 50 != 0;
}

// Advances at most one phase per call, so the first shot, the pair shot and the first exit request
// fall on different frames. Phase 0 waits for the shot, 1 follows it, 2 follows the pair shot and
// 3 means exit was requested. With shot_at 20 and a delay of 0.5, the steps come on the first
// frames past 20, 20.5 and 22 s.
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
      // Tested before the exit, so a long frame that passes both times still takes the pair shot
      // and leaves the exit to the next call. A delay longer than kExitAfterShot normally loses to
      // the exit.
      if (pair_delay && t > shot_at + *pair_delay) {
        a.pair_shot = true;
        phase = 2;
      } else if (exit_due) {
        a.exit = true;
        phase = 3;
      }
      break;
    // Covers phases 2 and 3, so the exit is requested again on each later call until the app
    // stops.
    default:
      if (exit_due) {
        a.exit = true;
        phase = 3;
      }
      break;
  }
  return a;
}

std::vector<std::string> bench_summary(const std::vector<double>& samples_ms, const engine::DiagnosticsStore* store) {
  std::vector<std::string> lines;
  std::vector<double> sorted = samples_ms;
  // strong_order ranks NaN as well, which plain `<` does not; std::sort needs a consistent order
  // for whatever values it is given.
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
    // Picks an actual sample by truncating the position, without interpolation. For 360 samples m
    // is 359, so p50 reads index 179, p99 index 355 and the maximum index 359.
    auto at = [&](double fraction) {
      const auto i = engine::saturating_cast<uint64_t>(m * fraction);
      return i < n ? sorted[i] : 0.0;
    };
    lines.push_back(fmt::format("BENCH frame time {:.2f} ms ({:.0f} fps) over {} frames; p50 {:.2f} p99 {:.2f} max {:.2f} ms",
                                mean, 1000.0 / mean, n, at(0.5), at(0.99), at(1.0)));
  }

  struct Entry {
    std::string path;
    double average;
  };
  std::vector<Entry> cpu, gpu;
  if (store) {
    for (const auto& d : store->all()) {
      const auto avg = d.average();
      // Diagnostics that have no average yet are left out of both the lists and the GPU total.
      if (!avg) continue;
      if (ends_with(d.path, "elapsed_cpu")) cpu.push_back({d.path, *avg});
      if (ends_with(d.path, "elapsed_gpu")) gpu.push_back({d.path, *avg});
    }
  }
  double gpu_total = 0.0;
  // Sums all the GPU entries, including those beyond the number of lines printed below. Without a
  // store the total line still appears, as 0.00.
  for (const auto& e : gpu) gpu_total += e.average;
  lines.push_back(fmt::format("BENCH gpu total {:.2f} ms", gpu_total));
  auto largest_first = [](const Entry& a, const Entry& b) { return std::strong_order(a.average, b.average) > 0; };
  // Stable sorting keeps entries with equal averages in the order the store listed them.
  std::stable_sort(cpu.begin(), cpu.end(), largest_first);
  std::stable_sort(gpu.begin(), gpu.end(), largest_first);
  for (size_t i = 0; i < std::min(cpu.size(), kBenchCpuLines); ++i)
    lines.push_back(fmt::format("BENCH cpu {:7.3f} ms  {}", cpu[i].average, cpu[i].path));
  for (size_t i = 0; i < std::min(gpu.size(), kBenchGpuLines); ++i)
    lines.push_back(fmt::format("BENCH gpu {:7.3f} ms  {}", gpu[i].average, gpu[i].path));
  return lines;
}

void GpuTimingPlugin::build(engine::App& app) {
  const auto perf = engine::env_var("TORVANE_PERF").value_or("");
  // "nodiag" anywhere in TORVANE_PERF lets the benchmark run without render timing being enabled.
  if (engine::env_set("TORVANE_BENCH") && perf.find("nodiag") == std::string::npos)
    app.insert_resource(render::RenderTimingEnabled{});
}

// The variable is read and parsed again on each run; only the counter and the warning flag
// persist. An empty folder is warned about once, while a malformed value just leaves the recorder
// idle.
void record_frames(engine::SystemContext& ctx) {
  const auto value = engine::env_var("TORVANE_RECORD");
  if (!value) return;
  RecordError error = RecordError::None;
  const auto spec = parse_record(*value, &error);
  if (!spec) {
    bool& warned = ctx.local<bool>();
    if (error == RecordError::EmptyDir && !warned) {
      engine::logger(kTarget)->warn("TORVANE_RECORD names no folder; nothing is recorded");
      warned = true;
    }
    return;
  }
  const auto& time = *ctx.world.resource<engine::Time>();
  if (time.elapsed_f32() < spec->start) return;
  uint32_t& counter = ctx.local<uint32_t>();
  const uint32_t c = counter;
  // With 100 frames requested, counter values 0 to 99 each request an image, 100 to 130 pass idle,
  // and 131 sends the exit.
  if (c < spec->frames) {
    std::error_code ec;
    std::filesystem::create_directories(spec->dir, ec);  // a failure shows up as a failed frame write
    request_window_shot(ctx, frame_path(spec->dir, c));
  } else if (c > spec->frames + kRecordTailFrames) {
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
  // A variable that is set but holds no number still asks for the pair shot, half a second after
  // the planned first one.
  if (engine::env_set("TORVANE_SHOT_PAIR")) pair_delay = env_f32("TORVANE_SHOT_PAIR").value_or(0.5f);
  // The phase is passed by reference into the system's local storage, which is how step_shot
  // remembers where it was.
  const ShotActions actions = step_shot(ctx.local<uint8_t>(), t, shot_at, pair_delay);
  // The cockpit display images (TORVANE_SHOT_DISPLAYS) are saved here once the cockpit screens exist.
  if (actions.window_shot) request_window_shot(ctx, *path);
  if (actions.pair_shot) request_window_shot(ctx, variant_path(*path, "b"));
  if (actions.exit) ctx.send(engine::AppExit::success());
}

void bench(engine::SystemContext& ctx) {
  if (!engine::env_set("TORVANE_BENCH")) return;
  struct State {
    std::vector<double> samples;
    bool done = false;
  };
  State& s = ctx.local<State>();
  const auto& time = *ctx.world.resource<engine::Time>();
  const double t = time.elapsed();
  if (t >= kBenchStart && t < kBenchEnd) {
    s.samples.push_back(time.delta() * 1000.0);
    return;
  }
  // The first frame at or past the end writes the summary, and `done` prevents a second one. If no
  // frame fell inside the window, the report says so.
  if (t < kBenchEnd || s.done) return;
  s.done = true;
  auto log = engine::logger(kTarget);
  for (const auto& line : bench_summary(s.samples, ctx.world.resource<engine::DiagnosticsStore>())) log->info("{}", line);
}

void config_record_frames(engine::App& app) {
  app.add_system(engine::Label::Update, engine::system("torvane::debug::record_frames", record_frames));
}

// Both systems return at once when their variable is unset, so they can stay registered in normal
// runs.
void config_debug_systems(engine::App& app) {
  app.add_system(engine::Label::Update, engine::system("torvane::debug::auto_screenshot", auto_screenshot));
  app.add_system(engine::Label::Update, engine::system("torvane::debug::bench", bench));
}

}  // namespace torvane::debug
