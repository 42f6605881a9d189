// Simple shapes built in code, centred on their local origin, with outward normals and texture
// coordinates. Round shapes have their axis along Y; the seam of a round side is at +X, and the sides
// run counter-clockwise seen from +Y (+X, then -Z, then -X).
#pragma once

#include <cstdint>

#include <glm/glm.hpp>

#include "render/scene.hpp"

namespace torvane::render {

// A box with the given half-extents; every face has its own four corners and a full 0..1 square of
// texture coordinates.
Mesh box(glm::vec3 half_extents);

// A cylinder of the given radius from -half_height to +half_height, closed at both ends.
Mesh cylinder(float radius, float half_height, uint32_t sides = 32);

// A cone standing on its base: base at -height/2, tip at +height/2, base closed.
Mesh cone(float radius, float height, uint32_t sides = 32);

// A cone cut short: top_radius at +height/2, bottom_radius at -height/2, closed at both ends (an
// end of radius 0 gets no cap).
Mesh conical_frustum(float top_radius, float bottom_radius, float height, uint32_t sides = 32);

// A flat ellipse in the XY plane facing +Z, with half-axes half_x and half_y.
Mesh ellipse(float half_x, float half_y, uint32_t segments = 64);

}  // namespace torvane::render
