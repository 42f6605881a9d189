/*
 * Manages entity slots, parent links and observer calls. Slots are recycled through free_, and the
 * generation raised by despawn() makes older handles fail alive(). Links are stored on both sides,
 * so each change here edits the Parent and the matching Children list together.
 */
#include "engine/world.hpp"

namespace torvane::engine {

Entity World::spawn() {
  uint32_t index;
  if (!free_.empty()) {
    index = free_.back();
    free_.pop_back();
  } else {
    index = uint32_t(slots_.size());
    slots_.push_back({});
  }
  slots_[index].alive = true;
  ++live_count_;
  return {index, slots_[index].generation};
}

void World::remove_parent(Entity child) {
  Parent* p = get<Parent>(child);
  if (!p) return;
  if (Children* siblings = get<Children>(p->entity)) {
    std::erase(siblings->entities, child);
    set_changed<Children>(p->entity);
  }
  // Last, because p points into the storage this erases from.
  remove<Parent>(child);
}

void World::set_parent(Entity child, Entity parent) {
  if (!alive(child) || !alive(parent) || child == parent) return;
  // Also covers a child already under this parent: it moves to the end instead of being listed
  // twice.
  remove_parent(child);
  insert(child, Parent{parent});
  if (Children* c = get<Children>(parent)) {
    c->entities.push_back(child);
    set_changed<Children>(parent);
  } else {
    insert(parent, Children{{child}});
  }
}

bool World::despawn(Entity e) {
  if (!alive(e)) return false;
  remove_parent(e);
  if (Children* c = get<Children>(e)) {
    // remove_parent() would erase from the very list this loop is walking.
    for (Entity child : c->entities) remove<Parent>(child);
  }
  for (auto& s : storages_) {
    if (s) s->erase(e.index);
  }
  slots_[e.index].alive = false;
  // After {3, 0} is despawned, the slot's next entity is {3, 1}.
  ++slots_[e.index].generation;
  free_.push_back(e.index);
  --live_count_;
  return true;
}

void World::despawn_recursive(Entity e) {
  if (!alive(e)) return;
  if (Children* c = get<Children>(e)) {
    const std::vector<Entity> kids = c->entities;  // despawning a child edits this list
    for (Entity child : kids) despawn_recursive(child);
  }
  despawn(e);
}

void World::run_add_observers(TypeId id, Entity e) {
  auto it = add_observers_.find(id);
  if (it == add_observers_.end()) return;
  const auto observers = it->second;  // an observer may register further observers
  for (const auto& fn : observers) {
    // An earlier observer may have despawned the entity.
    if (alive(e)) fn(*this, e);
  }
}

void World::trigger(const std::string& name, Entity target) {
  auto it = event_observers_.find(name);
  if (it == event_observers_.end()) return;
  const auto observers = it->second;
  for (const auto& fn : observers) fn(*this, target);
}

}  // namespace torvane::engine
