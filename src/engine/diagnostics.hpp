// Named measurements such as "fps", "frame_time" or "render/main_pass/elapsed_gpu", each with a bounded
// history, its average and an exponentially smoothed value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace torvane::engine {

struct Diagnostic {
  static constexpr std::size_t default_max_history = 120;
  static constexpr double default_smoothing_factor = 2.0 / 121.0;

  Diagnostic() = default;
  explicit Diagnostic(std::string path, std::size_t max_history = default_max_history,
                      double smoothing_factor = default_smoothing_factor)
      : path(std::move(path)), max_history(max_history), smoothing_factor(smoothing_factor) {}

  std::string path;
  std::size_t max_history = default_max_history;
  double smoothing_factor = default_smoothing_factor;
  std::deque<double> history;     // oldest first, at most max_history values
  std::optional<double> smoothed; // exponential moving average of every value added
  std::uint64_t added = 0;        // values ever added, so that a reader can pick out the new ones

  // Appends to the history (dropping the oldest beyond max_history) and updates the smoothed value:
  // the first value sets it, each later one moves it by smoothing_factor * (v - smoothed). A NaN is
  // kept in the history but leaves the smoothed value alone.
  void add(double v);
  // Mean of the history; nullopt when it is empty.
  std::optional<double> average() const;
  // The latest value in the history.
  std::optional<double> value() const;
};

// Measurements in the order they were first added. References returned stay valid for the life of
// the store.
class DiagnosticsStore {
 public:
  using const_iterator = std::deque<Diagnostic>::const_iterator;

  // Adds a measurement; when the path exists the existing one is returned unchanged.
  Diagnostic& add(std::string path, std::size_t max_history = Diagnostic::default_max_history,
                  double smoothing_factor = Diagnostic::default_smoothing_factor);
  Diagnostic* get(std::string_view path);
  const Diagnostic* get(std::string_view path) const;
  // Adds a value, creating the measurement with the default history and smoothing when missing.
  void record(std::string_view path, double value);

  const std::deque<Diagnostic>& all() const { return items_; }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  std::size_t size() const { return items_.size(); }

 private:
  std::deque<Diagnostic> items_;  // a deque keeps references stable as it grows
  std::map<std::string, std::size_t, std::less<>> index_;
};

}  // namespace torvane::engine
