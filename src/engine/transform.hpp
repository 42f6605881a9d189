// Render transforms and visibility, and their propagation down the parent/children hierarchy.
#pragma once

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "engine/app.hpp"

namespace torvane::engine {

// Local transform relative to the parent (or to render space for a root), 32-bit.
struct Transform {
  glm::vec3 translation{0.0f};
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
  glm::vec3 scale{1.0f};

  glm::mat4 matrix() const;
  bool operator==(const Transform&) const = default;
};

// World (render-space) matrix, written by propagation.
struct GlobalTransform {
  glm::mat4 matrix{1.0f};
};

enum class Visibility : uint8_t { Inherited, Hidden, Visible };

// Whether the entity is visible once its ancestors are taken into account; written by propagation.
struct InheritedVisibility {
  bool visible = true;
};

// Propagates transforms and visibility every frame in PostUpdate, in the set kTransformPropagate.
class TransformPlugin {
 public:
  std::string name() const { return "torvane::engine::TransformPlugin"; }
  void build(App& app);
};

void propagate_transforms(World& world);
void propagate_visibility(World& world);

}  // namespace torvane::engine
