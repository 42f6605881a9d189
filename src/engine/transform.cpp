/*
 * Walks each hierarchy from its root downwards, carrying the parent's result as an argument so
 * that every child is computed from a finished parent. One walk multiplies matrices, the other
 * resolves visibility; both store their result only on entities that already have the output
 * component.
 */
#include "engine/transform.hpp"

#include <glm/gtc/matrix_transform.hpp>

namespace torvane::engine {

glm::mat4 Transform::matrix() const {
  // Scaling the rotation's columns equals multiplying by a scale matrix on the right, so a point
  // is scaled first, then rotated, then translated.
  glm::mat4 m = glm::mat4_cast(rotation);
  m[0] *= scale.x;
  m[1] *= scale.y;
  m[2] *= scale.z;
  m[3] = glm::vec4(translation, 1.0f);
  return m;
}

namespace {

void propagate_from(World& world, Entity e, const glm::mat4& parent) {
  const Transform* t = world.get<Transform>(e);
  // An entity without a Transform passes its parent's matrix on unchanged.
  const glm::mat4 m = t ? parent * t->matrix() : parent;
  if (GlobalTransform* g = world.get<GlobalTransform>(e)) g->matrix = m;
  if (const Children* c = world.get<Children>(e)) {
    for (Entity child : c->entities) propagate_from(world, child, m);
  }
}

void visibility_from(World& world, Entity e, bool parent_visible) {
  const Visibility* v = world.get<Visibility>(e);
  bool visible = parent_visible;
  if (v && *v == Visibility::Hidden) visible = false;
  // Visible overrides a hidden parent, while Inherited or no component keeps the parent's value.
  if (v && *v == Visibility::Visible) visible = true;
  if (InheritedVisibility* iv = world.get<InheritedVisibility>(e)) iv->visible = visible;
  if (const Children* c = world.get<Children>(e)) {
    for (Entity child : c->entities) visibility_from(world, child, visible);
  }
}

}  // namespace

void propagate_transforms(World& world) {
  // Starts at roots only; a child visited with the identity matrix would lose its parent's
  // placement.
  world.query<Transform>().without<Parent>().each(
      [&](Entity e, Transform&) { propagate_from(world, e, glm::mat4(1.0f)); });
}

void propagate_visibility(World& world) {
  world.query<Visibility>().without<Parent>().each(
      [&](Entity e, Visibility&) { visibility_from(world, e, true); });
}

void TransformPlugin::build(App& app) {
  app.add_system(Label::PostUpdate, system("torvane::engine::propagate_transforms", [](SystemContext& ctx) {
                                      propagate_transforms(ctx.world);
                                    }).in_set(kTransformPropagate));
  app.add_system(Label::PostUpdate, system("torvane::engine::propagate_visibility", [](SystemContext& ctx) {
                                      propagate_visibility(ctx.world);
                                    }).in_set(kTransformPropagate));
}

}  // namespace torvane::engine
