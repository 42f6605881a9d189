/*
 * Runs parallel_for on pools of several sizes, including one made with zero threads, and checks
 * coverage, exceptions, nesting and the shared instance. A helper counts the visits to each index
 * and is used again after a failed run to show that the pool still works.
 */
#include "engine/task_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace torvane::engine {
namespace {

// Runs parallel_for and checks that the ranges are well formed and cover each index exactly once.
void expect_exact_cover(TaskPool& pool, std::size_t count, std::size_t chunk) {
  SCOPED_TRACE(testing::Message() << "threads " << pool.thread_count() << ", count " << count
                                  << ", chunk " << chunk);
  // Counters start at zero and are atomic because ranges may run on several threads at once.
  std::vector<std::atomic<int>> hits(count);
  std::atomic<bool> bad_range{false};
  pool.parallel_for(count, chunk, [&](std::size_t begin, std::size_t end) {
    // A chunk of 0 sets no limit on the width of a range. Empty ranges are errors, so a count of 0
    // must not call the function.
    if (begin >= end || end > count || (chunk != 0 && end - begin > chunk)) bad_range = true;
    for (std::size_t i = begin; i < end && i < count; ++i) hits[i].fetch_add(1);
  });
  EXPECT_FALSE(bad_range);
  for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(hits[i].load(), 1) << "index " << i;
}

TEST(TaskPool, CoversEveryIndexExactlyOnce) {
  const std::pair<std::size_t, std::size_t> shapes[] = {
      {0, 8}, {1, 1}, {5, 100}, {100, 100}, {101, 100}, {1000, 1}, {1000, 0}, {10007, 64}, {3, 0},
  };
  TaskPool none(0), one(1), four(4);
  for (TaskPool* pool : {&none, &one, &four, &compute_task_pool()})
    for (const auto& [count, chunk] : shapes) expect_exact_cover(*pool, count, chunk);
}

TEST(TaskPool, RethrowsInTheCallerAndStaysUsable) {
  TaskPool pool(3);
  std::atomic<int> ran{0};
  EXPECT_THROW(pool.parallel_for(64, 1,
                                 [&](std::size_t begin, std::size_t) {
                                   // Counted before the throw, so at least the failing chunk is
                                   // included. How many others run is left open.
                                   ran.fetch_add(1);
                                   if (begin == 10) throw std::runtime_error("chunk failed");
                                 }),
               std::runtime_error);
  EXPECT_GE(ran.load(), 1);
  EXPECT_LE(ran.load(), 64);
  expect_exact_cover(pool, 500, 7);
}

TEST(TaskPool, NestedParallelForCompletes) {
  TaskPool pool(2);
  std::atomic<int> total{0};
  pool.parallel_for(8, 1, [&](std::size_t, std::size_t) {
    // Called from inside a task of the same pool. With 8 outer chunks and few threads, waiting
    // that only blocked could leave nobody to run the inner ranges. The total is 8 * 100.
    pool.parallel_for(100, 10, [&](std::size_t begin, std::size_t end) {
      total.fetch_add(static_cast<int>(end - begin));
    });
  });
  EXPECT_EQ(total.load(), 800);
}

TEST(TaskPool, ProcessWideInstance) {
  EXPECT_EQ(&compute_task_pool(), &compute_task_pool());
  EXPECT_GE(compute_task_pool().thread_count(), 1u);
}

}  // namespace
}  // namespace torvane::engine
