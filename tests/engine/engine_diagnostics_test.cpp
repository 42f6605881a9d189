/*
 * Exercises a bounded sample history and the store that keeps such histories by path. Each value
 * passed to add feeds both the history, from which value and average are taken, and a running
 * smoothed value that still reflects samples the history has dropped. The store hands out the same
 * objects by path, and record creates an entry that does not exist yet.
 */
#include "engine/diagnostics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace torvane::engine {
namespace {

TEST(Diagnostic, HistoryIsBoundedAndAveraged) {
  Diagnostic d("frame_time", 3);
  EXPECT_EQ(d.value(), std::nullopt);
  EXPECT_EQ(d.average(), std::nullopt);
  EXPECT_EQ(d.smoothed, std::nullopt);
  for (double v : {1.0, 2.0, 3.0, 4.0, 5.0}) d.add(v);
  EXPECT_EQ(d.history, (std::deque<double>{3.0, 4.0, 5.0}));
  EXPECT_EQ(d.added, 5u);  // also those the history dropped
  EXPECT_EQ(d.value(), 5.0);
  EXPECT_EQ(d.average(), 4.0);
}

TEST(Diagnostic, SmoothingIsAnExponentialMovingAverageOfEveryValue) {
  // With a factor of 0.5 each value moves the result half way: 10 + 0.5 * (20 - 10) = 15, then 15
  // + 0.5 * (0 - 15) = 7.5.
  Diagnostic d("fps", 1, 0.5);
  d.add(10.0);
  EXPECT_EQ(d.smoothed, 10.0);  // the first value sets it
  d.add(20.0);
  EXPECT_EQ(d.smoothed, 15.0);
  d.add(0.0);  // values beyond the history still count
  EXPECT_EQ(d.smoothed, 7.5);
  // NaN becomes the latest value but must stay out of the smoothing, which could never recover
  // from it.
  d.add(std::nan(""));
  EXPECT_EQ(d.smoothed, 7.5);
  EXPECT_TRUE(std::isnan(*d.value()));

  Diagnostic defaults("fps");
  // Alternates 65 and 55. With the default factor of 2/121 the ripple settles at 5/120, about
  // 0.04, inside the tolerance below.
  for (int i = 0; i < 1000; ++i) defaults.add(60.0 + (i % 2 == 0 ? 5.0 : -5.0));
  EXPECT_EQ(defaults.history.size(), 120u);
  EXPECT_NEAR(*defaults.smoothed, 60.0, 0.1);
  EXPECT_DOUBLE_EQ(*defaults.average(), 60.0);
}

TEST(DiagnosticsStore, AddGetRecordInInsertionOrder) {
  DiagnosticsStore store;
  EXPECT_EQ(store.get("fps"), nullptr);

  Diagnostic& fps = store.add("fps", 20, 0.1);
  Diagnostic& again = store.add("fps", 5, 0.9);  // an existing path keeps its settings
  EXPECT_EQ(&fps, &again);
  EXPECT_EQ(fps.max_history, 20u);
  EXPECT_EQ(fps.smoothing_factor, 0.1);

  store.record("render/main_pass/elapsed_gpu", 1.5);  // created with the defaults
  const Diagnostic* gpu = store.get("render/main_pass/elapsed_gpu");
  ASSERT_NE(gpu, nullptr);
  EXPECT_EQ(gpu->max_history, 120u);
  EXPECT_DOUBLE_EQ(gpu->smoothing_factor, 2.0 / 121.0);
  EXPECT_EQ(gpu->value(), 1.5);

  store.record("fps", 60.0);
  store.record("frame_time", 16.7);
  // Enough growth that storage which moved its elements would leave fps dangling.
  for (int i = 0; i < 200; ++i) store.add("extra/" + std::to_string(i), 1, 1.0);
  EXPECT_EQ(fps.value(), 60.0);  // references survive growth
  EXPECT_EQ(store.get("fps"), &fps);

  std::vector<std::string> order;
  for (const Diagnostic& d : store) order.push_back(d.path);
  ASSERT_EQ(order.size(), 203u);
  EXPECT_EQ(order[0], "fps");
  EXPECT_EQ(order[1], "render/main_pass/elapsed_gpu");
  EXPECT_EQ(order[2], "frame_time");
  EXPECT_EQ(order[202], "extra/199");
}

}  // namespace
}  // namespace torvane::engine
