// A fixed set of worker threads for chunked parallel work that the caller waits for.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace torvane::engine {

class TaskPool {
 public:
  // hardware_concurrency() - 1 (the calling thread works too), at least 1.
  static std::size_t default_thread_count();

  // `threads` may be 0: parallel_for then runs everything on the calling thread.
  explicit TaskPool(std::size_t threads = default_thread_count());
  // Joins the workers. No parallel_for may be running.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  std::size_t thread_count() const { return workers_.size(); }

  // Calls fn(begin, end) for consecutive ranges that cover [0, count), each at most `chunk` long
  // (chunk 0 picks one range per thread), on the workers and the calling thread, and returns when all
  // have finished. Once a range throws, ranges not yet started are skipped and the first exception is
  // rethrown here. fn may itself call parallel_for.
  void parallel_for(std::size_t count, std::size_t chunk,
                    const std::function<void(std::size_t begin, std::size_t end)>& fn);

  struct Job;  // one parallel_for in flight

 private:
  void worker_loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> jobs_;  // jobs that may still have unclaimed ranges
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// The process-wide pool for compute work, created on first use and deliberately never destroyed, so
// that exiting cannot wait on (or tear down under) its threads.
TaskPool& compute_task_pool();

}  // namespace torvane::engine
