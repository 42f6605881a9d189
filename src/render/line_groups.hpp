// Immediate-mode line drawing in named groups, for flat drawings such as instrument screens.
//
// Systems append lines, polylines, rectangle outlines and stroke texts to a group every frame; the
// 2D cameras whose render layers meet the group's draw them after their shapes, and the renderer
// empties every group at the end of the frame, so a drawing lives for exactly one frame. Points are
// in the pixel frame of the camera's image (origin at the centre, x right, y up); colours are linear
// RGBA. Lines are drawn as quads of the group's width in pixels, with square ends reaching half a width
// past each end point, so polylines join without gaps.
//
// A disabled group discards what is drawn into it. Segments and texts with a non-finite coordinate,
// size or angle are dropped as they are drawn, so a broken value never smears across an image.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "engine/world.hpp"
#include "render/stroke_font.hpp"

namespace torvane::render {

// Which 2D cameras see an entity or a line group: bit n is layer n. Entities without it are on layer 0.
struct RenderLayers {
  uint32_t mask = 1;
  static constexpr RenderLayers layer(uint32_t n) { return {n < 32 ? 1u << n : 0u}; }
  bool intersects(RenderLayers other) const { return (mask & other.mask) != 0; }
  bool operator==(const RenderLayers&) const = default;
};

struct LineSegment {
  glm::vec2 a, b;
  glm::vec4 color;
};

struct StrokeText {
  std::string text;
  glm::vec2 position;
  float angle;  // radians, counter-clockwise
  float size;   // nominal size in pixels
  TextAlign align;
  glm::vec4 color;
};

struct LineGroupConfig {
  bool enabled = true;
  float width = 2.0f;  // pixels
  RenderLayers layers;
};

class LineGroup {
 public:
  LineGroupConfig config;

  void line(glm::vec2 a, glm::vec2 b, glm::vec4 color);
  // Through the points in order; a closed shape repeats its first point at the end.
  void polyline(std::span<const glm::vec2> points, glm::vec4 color);
  void polyline(std::initializer_list<glm::vec2> points, glm::vec4 color) {
    polyline(std::span<const glm::vec2>(points.begin(), points.size()), color);
  }
  // The outline of an axis-aligned rectangle.
  void rect(glm::vec2 center, glm::vec2 size, glm::vec4 color);
  void text(std::string text, glm::vec2 position, float angle, float size, TextAlign align, glm::vec4 color);

  const std::vector<LineSegment>& segments() const { return segments_; }
  const std::vector<StrokeText>& texts() const { return texts_; }
  void clear();

 private:
  std::vector<LineSegment> segments_;
  std::vector<StrokeText> texts_;
};

// Resource: every line group, named by a type (an empty struct) and created on first use.
class LineGroups {
 public:
  template <class Name>
  LineGroup& group() {
    return groups_[engine::type_id<Name>()];
  }
  std::map<engine::TypeId, LineGroup>& all() { return groups_; }
  void clear();

 private:
  std::map<engine::TypeId, LineGroup> groups_;
};

// Linear RGBA from sRGB-encoded components (alpha as it is).
glm::vec4 srgba(float r, float g, float b, float a = 1.0f);

}  // namespace torvane::render
