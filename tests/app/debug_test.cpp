#include <gtest/gtest.h>

#include "app/debug.hpp"

using namespace torvane::debug;

TEST(Capture, VariantNamesComeFromTheStem) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"out/s.png", "pfd", "out/s_pfd.png"},
      {"out/s.png", "b", "out/s_b.png"},
      {"a.png.dir/shot.png", "mfd", "a.png.dir/shot_mfd.png"},  // only the file's own name changes
      {"shot", "b", "shot_b.png"},                              // no extension: still a distinct file
      {"/tmp/x.PNG", "b", "/tmp/x_b.PNG"},
  };
  for (const auto& [path, tag, expected] : cases) EXPECT_EQ(variant_path(path, tag), expected) << path;
}

TEST(Capture, RecordSpecSplitsAtTheLastTwoColons) {
  struct Case {
    const char* value;
    std::optional<std::tuple<std::string, float, uint32_t>> expected;
    RecordError error;
  };
  const Case cases[] = {
      {"out:0:3", std::tuple{"out", 0.0f, 3u}, RecordError::None},
      {"out:0.5:+3", std::tuple{"out", 0.5f, 3u}, RecordError::None},
      {"C:/frames:1:10", std::tuple{"C:/frames", 1.0f, 10u}, RecordError::None},
      {"a:b:c:2:5", std::tuple{"a:b:c", 2.0f, 5u}, RecordError::None},
      {":0:3", std::nullopt, RecordError::EmptyDir},
      {"out:0", std::nullopt, RecordError::Malformed},
      {"out", std::nullopt, RecordError::Malformed},
      {"", std::nullopt, RecordError::Malformed},
      {"out: 0:3", std::nullopt, RecordError::Malformed},
      {"out:0:3 ", std::nullopt, RecordError::Malformed},
      {"out:inf:3", std::nullopt, RecordError::Malformed},
      {"out:nan:3", std::nullopt, RecordError::Malformed},
      {"out:0:-1", std::nullopt, RecordError::Malformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    RecordError error = RecordError::Malformed;
    const auto r = parse_record(c.value, &error);
    EXPECT_EQ(error, c.error);
    ASSERT_EQ(r.has_value(), c.expected.has_value());
    if (r) {
      EXPECT_EQ(r->dir, std::get<0>(*c.expected));
      EXPECT_EQ(r->start, std::get<1>(*c.expected));
      EXPECT_EQ(r->frames, std::get<2>(*c.expected));
    }
  }
  EXPECT_EQ(frame_path("out", 0), "out/frame_0000.png");
  EXPECT_EQ(frame_path("out", 42), "out/frame_0042.png");
  EXPECT_EQ(frame_path("out", 10000), "out/frame_10000.png");
}

TEST(Capture, ProgressLineOncePerFiveSeconds) {
  // 60 fps frames from 0 to 16 s: exactly one line each at 5, 10 and 15 s.
  int lines = 0;
  const float dt = 1.0f / 60.0f;
  for (int i = 1; i <= 960; ++i) lines += progress_due(float(i) * dt, dt);
  EXPECT_EQ(lines, 3);
  EXPECT_FALSE(progress_due(0.0f, 0.0f));
  // A frame that jumps over the tenth after a multiple of 5 s gives no line.
  EXPECT_FALSE(progress_due(5.2f, 0.3f));
  EXPECT_TRUE(progress_due(5.05f, 0.1f));
}

TEST(Capture, ShotPhases) {
  // (t, pair delay) per frame -> expected actions, with the shot at 1 s.
  uint8_t phase = 0;
  auto step = [&](float t, std::optional<float> pair = std::nullopt) { return step_shot(phase, t, 1.0f, pair); };
  EXPECT_FALSE(step(1.0f).window_shot);  // strictly after the shot time
  auto a = step(1.01f);
  EXPECT_TRUE(a.window_shot);
  EXPECT_FALSE(a.exit);
  EXPECT_FALSE(step(2.9f).exit);
  EXPECT_FALSE(step(3.2f, 0.5f).exit);  // the pair shot comes first
  EXPECT_EQ(phase, 2);
  EXPECT_TRUE(step(3.3f).exit);
  EXPECT_TRUE(step(3.4f).exit);  // repeated until the loop ends
  EXPECT_EQ(phase, 3);

  // A negative shot time takes the shot in the first frame; a pair delay of exactly 2 s still
  // yields the pair shot, and the exit follows in the next frame.
  phase = 0;
  EXPECT_TRUE(step_shot(phase, 0.0f, -1.0f, 2.0f).window_shot);
  phase = 1;
  a = step(3.05f, 2.0f);
  EXPECT_TRUE(a.pair_shot);
  EXPECT_FALSE(a.exit);
  EXPECT_TRUE(step(3.06f, 2.0f).exit);
  // A pair delay above 2 s: the exit comes first and there is no pair shot.
  phase = 1;
  a = step(3.05f, 2.5f);
  EXPECT_FALSE(a.pair_shot);
  EXPECT_TRUE(a.exit);
}

TEST(Bench, SummaryStatistics) {
  std::vector<double> samples;
  for (int i = 100; i >= 1; --i) samples.push_back(double(i));
  auto lines = bench_summary(samples, {});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "BENCH frame time 50.50 ms (20 fps) over 100 frames; p50 50.00 p99 99.00 max 100.00 ms");
  EXPECT_EQ(lines[1], "BENCH gpu total 0.00 ms");

  lines = bench_summary({16.0}, {});
  EXPECT_EQ(lines[0], "BENCH frame time 16.00 ms (62 fps) over 1 frames; p50 16.00 p99 16.00 max 16.00 ms");

  // No frame in the window: said plainly instead of an infinite frame rate.
  lines = bench_summary({}, {});
  EXPECT_NE(lines[0].find("no frames were sampled"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("inf"), std::string::npos);
}

TEST(Bench, PassListsAreLargestFirstAndCapped) {
  std::vector<PassMean> passes;
  for (int i = 0; i < 30; ++i) {
    passes.push_back({"render/pass" + std::to_string(i) + "/elapsed_gpu", double(i)});
    passes.push_back({"render/pass" + std::to_string(i) + "/elapsed_cpu", double(i) / 10.0});
  }
  const auto lines = bench_summary({10.0}, passes);
  ASSERT_EQ(lines.size(), 2u + 6u + 25u);
  EXPECT_EQ(lines[1], "BENCH gpu total 435.00 ms");
  EXPECT_EQ(lines[2], "BENCH cpu   2.900 ms  render/pass29/elapsed_cpu");
  EXPECT_EQ(lines[8], "BENCH gpu  29.000 ms  render/pass29/elapsed_gpu");
  EXPECT_EQ(lines.back(), "BENCH gpu   5.000 ms  render/pass5/elapsed_gpu");

  BenchLoad load{.frames = 4, .triangles = 4000, .draw_calls = 40, .page_faults = 2, .tiles_shown = 10,
                 .frame_thread_cpu_ms = 100.0, .process_cpu_ms = 402.0, .placed_s = {}};
  const auto with_load = bench_summary({10.0}, {}, load);
  EXPECT_EQ(with_load[with_load.size() - 2], "BENCH per frame 1000 triangles, 10 draw calls, 0 page faults, 2 tiles shown");
  EXPECT_EQ(with_load.back(), "BENCH per frame CPU 25.00 ms on the frame thread, 100.50 ms in all threads");
  load.placed_s = 1.234;
  load.placed_frame = 40;
  EXPECT_EQ(bench_summary({10.0}, {}, load).back(), "BENCH aircraft placed on terrain 1.23 s after start, in frame 40");
}

TEST(Bench, ProcessStartIsField22AfterTheCommandName) {
  const std::string tail = " R 2066 2066 8799 0 -1 4194304 102 0 0 0 0 0 0 0 20 0 1 0 3988057 3133440 413";
  const struct {
    std::string line;
    std::optional<uint64_t> ticks;
  } cases[] = {
      {"2069 (torvane)" + tail, 3988057},
      {"2069 (a) b (c) 1 2)" + tail, 3988057},  // the name may hold spaces and parentheses
      {"2069 (torvane) R 2066 2066 8799 0 -1 4194304 102 0 0 0 0 0 0 0 20 0 1 0", std::nullopt},
      {"2069 (torvane) R 2066 2066 8799 0 -1 4194304 102 0 0 0 0 0 0 0 20 0 1 0 x 1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(process_start_ticks(c.line), c.ticks) << c.line;
}

TEST(Bench, PassMeansCoverOnlyTheWindow) {
  torvane::engine::DiagnosticsStore store;
  PassWindow window;
  store.record("fps", 60.0);
  store.record("render/a/elapsed_cpu", 500.0);  // start-up, before the window
  window.observe(store, false);
  store.record("render/a/elapsed_cpu", 2.0);
  store.record("render/b/elapsed_gpu", 3.0);  // first seen inside the window: counted
  window.observe(store, true);
  window.observe(store, true);  // nothing new: nothing counted twice
  for (int i = 0; i < 200; ++i) store.record("render/a/elapsed_cpu", 6.0);  // more than the history holds
  window.observe(store, true);
  store.record("render/a/elapsed_cpu", 900.0);  // after the window
  store.add("render/c/elapsed_gpu");            // no value at all: left out
  window.observe(store, false);
  const auto means = window.means();
  ASSERT_EQ(means.size(), 2u);
  EXPECT_EQ(means[0].path, "render/a/elapsed_cpu");
  EXPECT_DOUBLE_EQ(means[0].average, (2.0 + 120 * 6.0) / 121.0);  // the dropped values are lost, not guessed
  EXPECT_EQ(means[1].path, "render/b/elapsed_gpu");
  EXPECT_DOUBLE_EQ(means[1].average, 3.0);
}
