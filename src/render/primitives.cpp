#include "render/primitives.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace torvane::render {

namespace {

constexpr float kTau = 2.0f * std::numbers::pi_v<float>;

uint32_t add_vertex(Mesh& m, glm::vec3 p, glm::vec3 n, glm::vec2 uv) {
  m.positions.push_back(p);
  m.normals.push_back(n);
  m.uvs.push_back(uv);
  return uint32_t(m.positions.size() - 1);
}

void add_triangle(Mesh& m, uint32_t a, uint32_t b, uint32_t c) { m.indices.insert(m.indices.end(), {a, b, c}); }

// Direction of angle step i of `sides` around Y: +X at 0, then towards -Z.
glm::vec2 ring(uint32_t i, uint32_t sides) {
  const float a = kTau * float(i % sides) / float(sides);
  return {std::cos(a), -std::sin(a)};  // (x, z)
}

// A flat disc of the given radius at height y facing up (+Y) or down.
void add_cap(Mesh& m, float radius, float y, bool up, uint32_t sides) {
  if (radius <= 0.0f) return;
  const glm::vec3 n(0.0f, up ? 1.0f : -1.0f, 0.0f);
  const uint32_t centre = add_vertex(m, {0.0f, y, 0.0f}, n, {0.5f, 0.5f});
  const uint32_t first = uint32_t(m.positions.size());
  for (uint32_t i = 0; i < sides; ++i) {
    const glm::vec2 d = ring(i, sides);
    add_vertex(m, {radius * d.x, y, radius * d.y}, n, {0.5f + 0.5f * d.x, 0.5f + 0.5f * d.y});
  }
  for (uint32_t i = 0; i < sides; ++i) {
    const uint32_t a = first + i, b = first + (i + 1) % sides;
    if (up) add_triangle(m, centre, a, b);
    else add_triangle(m, centre, b, a);
  }
}

// The slanted or straight side between bottom_radius at -height/2 and top_radius at +height/2, one
// segment high, with its own seam column so texture coordinates run 0..1 around.
void add_side(Mesh& m, float top_radius, float bottom_radius, float height, uint32_t sides) {
  const float half = 0.5f * height;
  const uint32_t first = uint32_t(m.positions.size());
  for (uint32_t i = 0; i <= sides; ++i) {
    const glm::vec2 d = ring(i, sides);
    const glm::vec3 n = glm::normalize(glm::vec3(height * d.x, bottom_radius - top_radius, height * d.y));
    const float u = float(i) / float(sides);
    add_vertex(m, {top_radius * d.x, half, top_radius * d.y}, n, {u, 0.0f});
    add_vertex(m, {bottom_radius * d.x, -half, bottom_radius * d.y}, n, {u, 1.0f});
  }
  for (uint32_t i = 0; i < sides; ++i) {
    const uint32_t t0 = first + 2 * i, b0 = t0 + 1, t1 = t0 + 2, b1 = t0 + 3;
    if (bottom_radius > 0.0f) add_triangle(m, b0, b1, t1);  // a pointed end needs no second triangle
    if (top_radius > 0.0f) add_triangle(m, b0, t1, t0);
  }
}

}  // namespace

Mesh box(glm::vec3 half_extents) {
  struct Face {
    glm::vec3 n, t;  // outward normal and the direction of u; v runs against n x t
  };
  static constexpr Face faces[] = {
      {{1, 0, 0}, {0, 0, -1}}, {{-1, 0, 0}, {0, 0, 1}}, {{0, 1, 0}, {1, 0, 0}},
      {{0, -1, 0}, {1, 0, 0}}, {{0, 0, 1}, {1, 0, 0}},  {{0, 0, -1}, {-1, 0, 0}},
  };
  Mesh m;
  for (const Face& f : faces) {
    const glm::vec3 b = glm::cross(f.n, f.t);
    const uint32_t first = uint32_t(m.positions.size());
    for (const glm::vec2 s : {glm::vec2(-1, -1), glm::vec2(1, -1), glm::vec2(1, 1), glm::vec2(-1, 1)})
      add_vertex(m, (f.n + s.x * f.t + s.y * b) * half_extents, f.n, {0.5f * (s.x + 1.0f), 0.5f * (1.0f - s.y)});
    add_triangle(m, first, first + 1, first + 2);
    add_triangle(m, first, first + 2, first + 3);
  }
  return m;
}

Mesh conical_frustum(float top_radius, float bottom_radius, float height, uint32_t sides) {
  sides = std::max(sides, 3u);
  Mesh m;
  add_side(m, top_radius, bottom_radius, height, sides);
  add_cap(m, top_radius, 0.5f * height, true, sides);
  add_cap(m, bottom_radius, -0.5f * height, false, sides);
  return m;
}

Mesh cylinder(float radius, float half_height, uint32_t sides) {
  return conical_frustum(radius, radius, 2.0f * half_height, sides);
}

Mesh cone(float radius, float height, uint32_t sides) { return conical_frustum(0.0f, radius, height, sides); }

Mesh ellipse(float half_x, float half_y, uint32_t segments) {
  segments = std::max(segments, 3u);
  Mesh m;
  const glm::vec3 n(0.0f, 0.0f, 1.0f);
  const uint32_t centre = add_vertex(m, glm::vec3(0.0f), n, {0.5f, 0.5f});
  for (uint32_t i = 0; i < segments; ++i) {
    const float a = kTau * float(i) / float(segments);
    const float c = std::cos(a), s = std::sin(a);
    add_vertex(m, {half_x * c, half_y * s, 0.0f}, n, {0.5f + 0.5f * c, 0.5f - 0.5f * s});
  }
  for (uint32_t i = 0; i < segments; ++i) add_triangle(m, centre, centre + 1 + i, centre + 1 + (i + 1) % segments);
  return m;
}

}  // namespace torvane::render
