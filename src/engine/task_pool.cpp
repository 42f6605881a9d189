/*
 * Splits an index range into chunks that the workers and the calling thread claim from an atomic
 * counter. parallel_for() queues a Job, wakes workers, works on the job itself and waits until
 * every chunk is counted as finished. The pool's mutex_ guards the queue and stopping_, while each
 * Job has its own mutex for the finish count and the first error.
 */
#include "engine/task_pool.hpp"

#include <algorithm>
#include <atomic>
#include <exception>

namespace torvane::engine {

struct TaskPool::Job {
  // Borrowed from the caller of parallel_for, which cannot return before all ranges are finished.
  // A worker arriving later claims nothing and so never follows this pointer.
  const std::function<void(std::size_t, std::size_t)>* fn = nullptr;
  std::size_t count = 0;
  std::size_t chunk = 1;
  std::size_t chunks = 0;
  std::atomic<std::size_t> next{0};  // next range to claim
  std::atomic<bool> failed{false};

  std::mutex mutex;
  std::condition_variable done_cv;
  std::size_t finished = 0;  // ranges run or skipped
  std::exception_ptr error;

  // Claims and runs ranges until none is left. Returns when this thread can claim no more.
  void work() {
    for (;;) {
      // Relaxed order is enough: the counter only hands out distinct indices, and the mutexes
      // publish the data.
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= chunks) return;
      if (!failed.load(std::memory_order_relaxed)) {
        const std::size_t begin = i * chunk;
        // With count 10 and chunk 4 the ranges are [0, 4), [4, 8) and [8, 10).
        const std::size_t end = begin + std::min(chunk, count - begin);
        try {
          (*fn)(begin, end);
        } catch (...) {
          std::lock_guard lock(mutex);
          if (!error) error = std::current_exception();
          failed.store(true, std::memory_order_relaxed);
        }
      }
      bool all_done = false;
      {
        // Skipped ranges are counted too, or the caller would wait forever.
        std::lock_guard lock(mutex);
        all_done = ++finished == chunks;
      }
      // The caller may already have returned by now; the worker's shared_ptr keeps the Job alive
      // for this call.
      if (all_done) done_cv.notify_all();
    }
  }

  bool exhausted() const { return next.load(std::memory_order_relaxed) >= chunks; }
};

std::size_t TaskPool::default_thread_count() {
  const unsigned hw = std::thread::hardware_concurrency();
  return hw > 1 ? hw - 1 : 1;
}

TaskPool::TaskPool(std::size_t threads) {
  workers_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { worker_loop(); });
}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : workers_) t.join();
}

void TaskPool::worker_loop() {
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;  // stopping
      job = jobs_.front();
      // Its last ranges may still be running elsewhere. Removing it lets this worker reach the
      // next job.
      if (job->exhausted()) {
        jobs_.pop_front();
        continue;
      }
    }
    job->work();
    std::lock_guard lock(mutex_);
    std::erase(jobs_, job);
  }
}

void TaskPool::parallel_for(std::size_t count, std::size_t chunk,
                            const std::function<void(std::size_t, std::size_t)>& fn) {
  if (count == 0) return;
  // Rounds up: 10 items on 3 workers plus the caller give (10 + 3) / 4 = 3 per chunk, hence 4
  // chunks.
  if (chunk == 0) chunk = std::max<std::size_t>(1, (count + workers_.size()) / (workers_.size() + 1));
  const std::size_t chunks = (count - 1) / chunk + 1;
  if (chunks == 1 || workers_.empty()) {
    for (std::size_t i = 0; i < chunks; ++i) {
      const std::size_t begin = i * chunk;
      fn(begin, begin + std::min(chunk, count - begin));
    }
    return;
  }

  auto job = std::make_shared<Job>();
  job->fn = &fn;
  job->count = count;
  job->chunk = chunk;
  job->chunks = chunks;
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(job);
  }
  // The calling thread takes one range itself, so wake only as many workers as could help.
  if (chunks - 1 >= workers_.size()) {
    wake_.notify_all();
  } else {
    for (std::size_t i = 0; i + 1 < chunks; ++i) wake_.notify_one();
  }

  // Working here guarantees progress when every worker is busy, as in nested calls. Afterwards
  // only ranges already claimed by other threads remain to wait for.
  job->work();
  {
    std::unique_lock lock(job->mutex);
    job->done_cv.wait(lock, [&] { return job->finished == job->chunks; });
  }
  {
    std::lock_guard lock(mutex_);
    std::erase(jobs_, job);
  }
  if (job->error) std::rethrow_exception(job->error);
}

TaskPool& compute_task_pool() {
  static TaskPool* const pool = new TaskPool();
  return *pool;
}

}  // namespace torvane::engine
