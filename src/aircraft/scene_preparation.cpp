// Preparing a loaded aircraft scene by the node and material names of its model record.
#include <algorithm>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "aircraft/aircraft_model.hpp"
#include "aircraft/cockpit_fx.hpp"
#include "engine/log.hpp"
#include "flight/flight.hpp"
#include "render/gltf.hpp"
#include "render/primitives.hpp"

namespace torvane::aircraft_model {

namespace {

constexpr const char* kTarget = "torvane::aircraft_model";
constexpr std::string_view kLampPrefix = "interior_lit";

bool listed(const std::vector<std::string_view>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// An entry matches at either end of a name, not in its middle. An empty entry would match every
// name.
bool matches_hidden(const AircraftModelSpec& record, std::string_view name) {
  return std::any_of(record.hidden_nodes.begin(), record.hidden_nodes.end(),
                     [&](std::string_view p) { return name.starts_with(p) || name.ends_with(p); });
}

// Looks at all depths below e; a mesh on e itself does not count.
bool has_mesh_below(engine::World& world, engine::Entity e) {
  const auto* children = world.get<engine::Children>(e);
  if (!children) return false;
  for (engine::Entity c : children->entities)
    if (world.has<render::Mesh3d>(c) || has_mesh_below(world, c)) return true;
  return false;
}

// Parent space to the file's model space: the local transforms from the node's parent up to, not
// including, the scene root.
glm::mat4 model_from_parent(engine::World& world, engine::Entity node, engine::Entity root) {
  glm::mat4 m(1.0f);
  const auto* parent = world.get<engine::Parent>(node);
  for (engine::Entity e = parent ? parent->entity : engine::Entity::null(); !e.is_null() && e != root;) {
    // Each ancestor is multiplied on the left, so the node's direct parent is applied first and
    // the one nearest the root last. A node directly under the root gets the identity.
    if (const auto* t = world.get<engine::Transform>(e)) m = t->matrix() * m;
    const auto* up = world.get<engine::Parent>(e);
    e = up ? up->entity : engine::Entity::null();
  }
  return m;
}

// A flat disc of the propeller's radius in the model's XY plane, facing +Z.
void spawn_prop_disc(engine::World& world, engine::Entity root, const AircraftModelSpec& record) {
  const auto material = cockpit_fx::make_prop_disc_material(
      glm::vec4(record.disc_radius, record.hub_radius, record.disc_shape.x, record.disc_shape.y));
  engine::Transform t;
  t.translation = record.prop_hub + record.disc_offset * record.prop_axis;
  // The same material handle goes into PropDisc and into the drawn component, so what
  // animate_parts writes through PropDisc reaches the disc on screen.
  const engine::Entity disc = world.spawn_with(
      PropDisc{material}, render::Mesh3d{std::make_shared<render::Mesh>(render::ellipse(record.disc_radius, record.disc_radius, 64))},
      render::ExtendedMaterial3d{material}, engine::Transform(t), engine::GlobalTransform{}, engine::Visibility::Inherited,
      engine::InheritedVisibility{}, render::NotShadowCaster{});
  world.set_parent(disc, root);
}

}  // namespace

// Walks the tree below root breadth first and treats each node twice: first by its material, then
// by its name. The name decides one role at most, in the order hidden, lamp, moving part. Nothing
// is changed unless root carries one of the two scene components and exactly one aircraft exists,
// since its kind selects the record.
void on_scene_ready(engine::World& world, engine::Entity root) {
  const bool full = world.has<AircraftScene>(root);
  if (!full && !world.has<AircraftLodScene>(root)) return;
  const auto aircraft = world.query<flight::Aircraft>().single();
  if (!aircraft) return;
  const AircraftModelSpec& record = model_spec(world.get<flight::Aircraft>(*aircraft)->kind);

  for (engine::Entity e : world.query<FallbackModel>().entities()) world.despawn_recursive(e);
  if (full) world.insert_resource(FullModelReady{});

  // Several primitives can share one material, so each is adjusted once, told apart by its
  // address.
  std::set<const render::StandardMaterial*> visited;
  render::Handle<render::ExtendedMaterial> windscreen;
  // Read before the walk: a windscreen handle from an earlier scene is kept, and this call then
  // makes none. Otherwise the first windscreen found supplies it.
  const bool had_windscreen = world.has_resource<cockpit_fx::WindscreenHandle>();
  std::vector<std::string> moving;
  size_t glass_count = 0;

  std::deque<engine::Entity> queue;
  const auto enqueue_children = [&](engine::Entity e) {
    if (const auto* children = world.get<engine::Children>(e))
      for (engine::Entity c : children->entities) queue.push_back(c);
  };
  enqueue_children(root);
  while (!queue.empty()) {
    const engine::Entity d = queue.front();
    queue.pop_front();
    // Children are queued before the node itself is handled, so the continue statements below skip
    // only this node's remaining steps and the walk still reaches what hangs under a hidden node.
    enqueue_children(d);

    const auto* material3d = world.get<render::MeshMaterial3d>(d);
    const auto* material_name = world.get<render::GltfMaterialName>(d);
    if (material3d && material3d->material && material_name) {
      render::StandardMaterial& m = *material3d->material;
      const std::string_view name = material_name->value;
      if (visited.insert(&m).second) {
        // The unlit material takes this branch even when it is blended, so it keeps its alpha
        // mode.
        if (record.unlit_material && name == *record.unlit_material) {
          m.unlit = true;
          m.depth_bias = 16.0f;
        } else if (!listed(record.glass_materials, name) && !listed(record.keep_blend_materials, name) &&
                   m.alpha_mode == render::AlphaMode::Blend) {
          // Blended surfaces of a model are drawn in no particular order; masked, they sort by depth.
          m.alpha_mode = render::AlphaMode::Mask;
          m.alpha_cutoff = 0.5f;
          m.depth_bias = 8.0f;
        }
      }
      // Outside the visited test, because each glass primitive needs its own components even when
      // its material was met before.
      if (listed(record.glass_materials, name)) {
        const bool is_windscreen = name == record.windscreen_material;
        if (is_windscreen && !windscreen && !had_windscreen) windscreen = cockpit_fx::make_windscreen_material(m);
        world.insert(d, Glass{material3d->material, is_windscreen});
        world.insert(d, render::NotShadowCaster{});
        ++glass_count;
      }
    }

    const auto* node_name = world.get<engine::Name>(d);
    if (!node_name) continue;
    const std::string name = node_name->value;
    if (matches_hidden(record, name)) {
      world.insert(d, engine::Visibility::Hidden);
      continue;
    }
    if (name.starts_with(kLampPrefix)) {
      // Lamps start hidden; the NightLit mark lets them be found again later.
      world.insert(d, NightLit{});
      world.insert(d, engine::Visibility::Hidden);
      continue;
    }
    const auto entry = std::find_if(record.moving_parts.begin(), record.moving_parts.end(),
                                    [&](const MovingPartSpec& p) { return p.name == name; });
    // The name must match exactly, and a matching node with no mesh below it is left alone.
    if (entry == record.moving_parts.end() || !has_mesh_below(world, d)) continue;
    // The record gives pivots and axes in model space, while a node's Transform is relative to its
    // parent, so both are carried into the parent's space here.
    const glm::mat4 parent_from_model = glm::inverse(model_from_parent(world, d, root));
    const glm::mat3 linear(parent_from_model);
    const auto* rest = world.get<engine::Transform>(d);
    MovingPart part;
    // The pose at this moment becomes the neutral position. animate_parts overwrites the Transform
    // of nodes with a MovingPart, so rest has to be read before that component is inserted.
    part.rest = rest ? *rest : engine::Transform{};
    part.pivot = glm::vec3(parent_from_model * glm::vec4(entry->pivot, 1.0f));
    // A scaled parent would change the axis length, and glm::angleAxis needs a unit vector.
    part.axis = glm::normalize(linear * entry->axis);
    // Not normalised, so that a slide keeps its length in model units: under a parent scaled by
    // 100, a push of 0.08 becomes 0.0008 in the parent's space.
    part.slide = linear * glm::vec3(0.0f, 0.0f, 1.0f);
    part.kind = entry->kind;
    world.insert(d, part);
    moving.push_back(name);
  }

  // root is stored with the handle, which ties the material to the scene it was made from.
  if (windscreen) world.insert_resource(cockpit_fx::WindscreenHandle{windscreen, root});
  spawn_prop_disc(world, root, record);

  std::vector<std::string> quoted;
  for (const std::string& n : moving) quoted.push_back(fmt::format("\"{}\"", n));
  engine::logger(kTarget)->info("aircraft {} ready, moving parts: [{}], {} glass primitives", full ? "model" : "LOD",
                                fmt::join(quoted, ", "), glass_count);
}

}  // namespace torvane::aircraft_model
