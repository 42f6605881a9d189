#include "render/auto_exposure.hpp"

#include <algorithm>
#include <cmath>

namespace torvane::render {

std::optional<CompensationCurve> CompensationCurve::from_points(std::vector<glm::vec2> points) {
  if (points.empty()) return std::nullopt;
  for (size_t i = 0; i < points.size(); ++i) {
    if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y)) return std::nullopt;
    if (i > 0 && !(points[i].x > points[i - 1].x)) return std::nullopt;
  }
  return CompensationCurve{std::move(points)};
}

float CompensationCurve::evaluate(float ev) const {
  if (points.empty()) return 0.0f;
  if (!(ev > points.front().x)) return points.front().y;
  if (!(ev < points.back().x)) return points.back().y;
  const auto upper = std::upper_bound(points.begin(), points.end(), ev, [](float x, const glm::vec2& p) { return x < p.x; });
  const glm::vec2 a = *(upper - 1), b = *upper;
  return a.y + (b.y - a.y) * (ev - a.x) / (b.x - a.x);
}

float exposure_target(std::span<const float> histogram, const AutoExposure& settings) {
  double total = 0.0;
  for (float w : histogram) total += std::fmax(w, 0.0f);
  if (!(total > 0.0) || histogram.empty()) return 0.0f;
  const double lo = std::clamp<double>(settings.filter.x, 0.0, 1.0) * total;
  const double hi = std::max<double>(lo, std::clamp<double>(settings.filter.y, 0.0, 1.0) * total);
  const double width = double(settings.range.y - settings.range.x) / double(histogram.size());
  double below = 0.0, sum = 0.0, counted = 0.0;
  for (size_t i = 0; i < histogram.size(); ++i) {
    const double w = std::fmax(histogram[i], 0.0f);
    const double inside = std::clamp(below + w, lo, hi) - std::clamp(below, lo, hi);
    sum += inside * (settings.range.x + (double(i) + 0.5) * width);
    counted += inside;
    below += w;
  }
  if (!(counted > 0.0)) return 0.0f;
  const float mean = float(sum / counted);
  const float compensation = settings.compensation_curve ? settings.compensation_curve->evaluate(mean) : 0.0f;
  return std::clamp(compensation - mean, settings.range.x, settings.range.y);
}

float adapt_exposure(float current, float target, float dt, const AutoExposure& settings) {
  const float delta = target - current;
  if (!std::isfinite(delta) || !(dt > 0.0f)) return std::isfinite(current) ? current : 0.0f;
  const float distance = std::fmax(settings.exponential_transition_distance, 1e-6f);
  if (delta > 0.0f) {
    const float step = std::fmax(settings.speed_brighten, 0.0f) * dt;
    return current + std::fmin(std::fmin(step, delta * step / distance), delta);
  }
  const float step = std::fmax(settings.speed_darken, 0.0f) * dt;
  return current + std::fmax(std::fmax(-step, delta * step / distance), delta);
}

}  // namespace torvane::render
