// Deferred world edits. A system records spawns, inserts, removals and despawns while it runs; the
// schedule applies them right after the system returns, so the next system in the schedule (and in
// particular the next one of a chain) already sees them. A spawned entity's id is reserved at once.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "engine/world.hpp"

namespace torvane::engine {

class Commands {
 public:
  explicit Commands(World& world) : world_(world) {}

  // Reserves the entity now; its components arrive when the commands are applied.
  Entity spawn() { return world_.spawn(); }
  template <class... Ts>
  Entity spawn(Ts&&... components) {
    Entity e = world_.spawn();
    (insert(e, std::forward<Ts>(components)), ...);
    return e;
  }
  template <class T>
  void insert(Entity e, T&& value) {
    // Held through a shared_ptr so that move-only components fit in a copyable std::function.
    auto held = std::make_shared<std::decay_t<T>>(std::forward<T>(value));
    queue_.push_back([e, held](World& w) {
      if (w.alive(e)) w.insert(e, std::move(*held));
    });
  }
  template <class T>
  void remove(Entity e) {
    queue_.push_back([e](World& w) { w.remove<T>(e); });
  }
  // Despawns the entity with all its descendants.
  void despawn(Entity e) {
    queue_.push_back([e](World& w) { w.despawn_recursive(e); });
  }
  void set_parent(Entity child, Entity parent) {
    queue_.push_back([child, parent](World& w) { w.set_parent(child, parent); });
  }
  template <class T>
  void insert_resource(T value) {
    auto held = std::make_shared<T>(std::move(value));
    queue_.push_back([held](World& w) { w.insert_resource<T>(std::move(*held)); });
  }
  void add(std::function<void(World&)> fn) { queue_.push_back(std::move(fn)); }

  bool empty() const { return queue_.empty(); }
  // Runs the recorded edits in order. Edits recorded while applying run in the same call.
  void apply() {
    for (size_t i = 0; i < queue_.size(); ++i) {
      auto fn = std::move(queue_[i]);
      fn(world_);
    }
    queue_.clear();
  }

 private:
  World& world_;
  std::vector<std::function<void(World&)>> queue_;
};

}  // namespace torvane::engine
