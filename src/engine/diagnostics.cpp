/*
 * Measurements live in a deque, and a map from path to deque position finds them. A value enters
 * through record(), which looks the path up, creates the entry if there is none, and hands the
 * value to Diagnostic::add, which updates the history and the smoothed value.
 */
#include "engine/diagnostics.hpp"

#include <cmath>
#include <numeric>

namespace torvane::engine {

void Diagnostic::add(double v) {
  history.push_back(v);
  ++added;
  while (history.size() > max_history) history.pop_front();
  if (std::isnan(v)) return;
  if (smoothed) {
    *smoothed += smoothing_factor * (v - *smoothed);
  } else {
    smoothed = v;
  }
}

std::optional<double> Diagnostic::average() const {
  if (history.empty()) return std::nullopt;
  // Summed afresh on each call. A NaN in the history makes the mean NaN until it is pushed out.
  return std::accumulate(history.begin(), history.end(), 0.0) / static_cast<double>(history.size());
}

std::optional<double> Diagnostic::value() const {
  if (history.empty()) return std::nullopt;
  return history.back();
}

Diagnostic& DiagnosticsStore::add(std::string path, std::size_t max_history, double smoothing_factor) {
  if (Diagnostic* existing = get(path)) return *existing;
  // The size before the append is the new item's position: the third path gets 2.
  index_.emplace(path, items_.size());
  return items_.emplace_back(std::move(path), max_history, smoothing_factor);
}

Diagnostic* DiagnosticsStore::get(std::string_view path) {
  const auto it = index_.find(path);
  return it == index_.end() ? nullptr : &items_[it->second];
}

const Diagnostic* DiagnosticsStore::get(std::string_view path) const {
  const auto it = index_.find(path);
  return it == index_.end() ? nullptr : &items_[it->second];
}

void DiagnosticsStore::record(std::string_view path, double value) {
  Diagnostic* d = get(path);
  if (d == nullptr) d = &add(std::string(path));
  d->add(value);
}

}  // namespace torvane::engine
