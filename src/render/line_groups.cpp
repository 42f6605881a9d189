/*
 * Checks and queues one frame's drawing. Outlines and polylines all end in line(), which alone
 * tests segments for a disabled group or non-finite points, while text() makes its own checks.
 */
#include "render/line_groups.hpp"

#include <cmath>

#include "render/tone_curves.hpp"

namespace torvane::render {

namespace {

bool finite(glm::vec2 p) { return std::isfinite(p.x) && std::isfinite(p.y); }

}  // namespace

void LineGroup::line(glm::vec2 a, glm::vec2 b, glm::vec4 color) {
  if (!config.enabled || !finite(a) || !finite(b)) return;
  segments_.push_back({a, b, color});
}

void LineGroup::polyline(std::span<const glm::vec2> points, glm::vec4 color) {
  // Comparing i + 1 avoids size() - 1 wrapping on an empty span: no points or one draw nothing,
  // three give two segments.
  for (size_t i = 0; i + 1 < points.size(); ++i) line(points[i], points[i + 1], color);
}

void LineGroup::rect(glm::vec2 center, glm::vec2 size, glm::vec4 color) {
  const glm::vec2 h = 0.5f * size;
  polyline({center + glm::vec2(-h.x, -h.y), center + glm::vec2(h.x, -h.y), center + glm::vec2(h.x, h.y),
            center + glm::vec2(-h.x, h.y), center + glm::vec2(-h.x, -h.y)},
           color);
}

void LineGroup::text(std::string text, glm::vec2 position, float angle, float size, TextAlign align, glm::vec4 color) {
  if (!config.enabled || text.empty() || !finite(position) || !std::isfinite(angle) || !std::isfinite(size)) return;
  texts_.push_back({std::move(text), position, angle, size, align, color});
}

void LineGroup::clear() {
  segments_.clear();
  texts_.clear();
}

void LineGroups::clear() {
  // The groups and their configs stay; only the queued drawing goes.
  for (auto& [id, group] : groups_) group.clear();
}

glm::vec4 srgba(float r, float g, float b, float a) { return {srgb_decode(r), srgb_decode(g), srgb_decode(b), a}; }

}  // namespace torvane::render
