// Small pieces that the renderer's tests build their scenes from.
#pragma once

#include <cmath>
#include <memory>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "render/scene.hpp"

namespace torvane::test {

// A rotation that turns -Z onto `forward`, keeping `up` up; looking straight up or down, -Z is taken as up.
inline glm::quat facing(glm::vec3 forward, glm::vec3 up = {0, 1, 0}) {
  forward = glm::normalize(forward);
  if (std::abs(glm::dot(forward, glm::normalize(up))) > 0.99f) up = {0, 0, -1};
  return glm::quatLookAtRH(forward, up);
}

// A rectangle in the x/y plane facing +z, with v = 0 along its top edge.
inline render::Handle<render::Mesh> quad(float half_width, float half_height) {
  auto mesh = std::make_shared<render::Mesh>();
  mesh->positions = {{-half_width, half_height, 0}, {half_width, half_height, 0}, {-half_width, -half_height, 0}, {half_width, -half_height, 0}};
  mesh->normals.assign(4, glm::vec3(0, 0, 1));
  mesh->uvs = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  mesh->indices = {0, 2, 3, 0, 3, 1};  // counter-clockwise seen from +z
  return mesh;
}

// A material drawn in its own colour, without light.
inline render::Handle<render::StandardMaterial> unlit(glm::vec4 color, render::AlphaMode mode = render::AlphaMode::Opaque) {
  auto m = std::make_shared<render::StandardMaterial>();
  m->base_color = color;
  m->unlit = true;
  m->alpha_mode = mode;
  return m;
}

// Relative luminance of linear Rec. 709 colour.
inline float luminance(glm::vec3 c) { return glm::dot(c, glm::vec3(0.2126f, 0.7152f, 0.0722f)); }

}  // namespace torvane::test
