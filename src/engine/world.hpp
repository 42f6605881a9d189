// The entity-component store of the engine: entities with generations, typed components with
// per-component change ticks, singleton resources, and on-add observers.
//
// Change detection works on ticks. The world's tick advances before every system run; a write that a
// system marks (insert, set_changed, set_if_changed) stamps the component with the current tick, and a
// system sees a change when the stamp is newer than its own previous run. Borrowing a component
// mutably does not count as a change: only a marked write does.
#pragma once

#include <algorithm>
#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace torvane::engine {

using Tick = uint64_t;

struct Entity {
  uint32_t index = UINT32_MAX;
  uint32_t generation = 0;

  static constexpr Entity null() { return {}; }
  constexpr bool is_null() const { return index == UINT32_MAX; }
  friend constexpr bool operator==(Entity, Entity) = default;
  friend constexpr auto operator<=>(Entity, Entity) = default;
};

struct EntityHash {
  size_t operator()(Entity e) const { return (uint64_t(e.generation) << 32 | e.index) * 0x9E3779B97F4A7C15ull; }
};

using TypeId = uint32_t;

namespace detail {
inline TypeId next_type_id() {
  static TypeId counter = 0;
  return counter++;
}
}  // namespace detail

// A small dense id per component or resource type, assigned on first use.
template <class T>
TypeId type_id() {
  static const TypeId id = detail::next_type_id();
  return id;
}

// Human-readable entity label for logs and debugging.
struct Name {
  std::string value;
};

// Parent/children links. Children keep their order; both sides are kept in step by the world's
// set_parent and despawn.
struct Parent {
  Entity entity;
};
struct Children {
  std::vector<Entity> entities;
};

class World;

class StorageBase {
 public:
  virtual ~StorageBase() = default;
  virtual bool contains(uint32_t index) const = 0;
  virtual void erase(uint32_t index) = 0;
  virtual size_t size() const = 0;
  virtual const std::vector<uint32_t>& indices() const = 0;
};

// Sparse-set storage of one component type: a dense array of values with their entity indices and
// ticks, and a sparse table from entity index to dense slot.
template <class T>
class Storage final : public StorageBase {
 public:
  static constexpr uint32_t npos = UINT32_MAX;

  bool contains(uint32_t index) const override { return index < sparse_.size() && sparse_[index] != npos; }
  size_t size() const override { return values_.size(); }
  const std::vector<uint32_t>& indices() const override { return owners_; }

  T* get(uint32_t index) { return contains(index) ? &values_[sparse_[index]] : nullptr; }
  Tick added_tick(uint32_t index) const { return contains(index) ? added_[sparse_[index]] : 0; }
  Tick changed_tick(uint32_t index) const { return contains(index) ? changed_[sparse_[index]] : 0; }
  void mark_changed(uint32_t index, Tick tick) {
    if (contains(index)) changed_[sparse_[index]] = tick;
  }

  // Returns true when the component is new for this entity.
  bool put(uint32_t index, T&& value, Tick tick) {
    if (contains(index)) {
      values_[sparse_[index]] = std::move(value);
      changed_[sparse_[index]] = tick;
      return false;
    }
    if (index >= sparse_.size()) sparse_.resize(size_t(index) + 1, npos);
    sparse_[index] = uint32_t(values_.size());
    values_.push_back(std::move(value));
    owners_.push_back(index);
    added_.push_back(tick);
    changed_.push_back(tick);
    return true;
  }

  void erase(uint32_t index) override {
    if (!contains(index)) return;
    const uint32_t slot = sparse_[index];
    const uint32_t last = uint32_t(values_.size() - 1);
    if (slot != last) {
      values_[slot] = std::move(values_[last]);
      owners_[slot] = owners_[last];
      added_[slot] = added_[last];
      changed_[slot] = changed_[last];
      sparse_[owners_[slot]] = slot;
    }
    values_.pop_back();
    owners_.pop_back();
    added_.pop_back();
    changed_.pop_back();
    sparse_[index] = npos;
  }

 private:
  std::vector<uint32_t> sparse_;
  std::vector<T> values_;
  std::vector<uint32_t> owners_;
  std::vector<Tick> added_;
  std::vector<Tick> changed_;
};

template <class... Ts>
struct Without {};

template <class... Ts>
class Query;

class World {
 public:
  World() = default;
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // ---- ticks ----
  Tick change_tick() const { return tick_; }
  Tick increment_change_tick() { return ++tick_; }

  // ---- entities ----
  Entity spawn();
  template <class... Ts>
  Entity spawn_with(Ts&&... components) {
    Entity e = spawn();
    (insert(e, std::forward<Ts>(components)), ...);
    return e;
  }
  bool alive(Entity e) const {
    return !e.is_null() && e.index < slots_.size() && slots_[e.index].alive && slots_[e.index].generation == e.generation;
  }
  // Removes the entity and its components; it is detached from its parent. Its children are left
  // without a parent. Returns false when the entity was not alive.
  bool despawn(Entity e);
  // Removes the entity and all its descendants.
  void despawn_recursive(Entity e);
  size_t entity_count() const { return live_count_; }
  // Makes `child` the last child of `parent`, detaching it from any previous parent.
  void set_parent(Entity child, Entity parent);
  void remove_parent(Entity child);
  // The live entity with this index, if any (for storages that only know indices).
  Entity entity_at(uint32_t index) const {
    return index < slots_.size() && slots_[index].alive ? Entity{index, slots_[index].generation} : Entity::null();
  }

  // ---- components ----
  template <class T>
  std::decay_t<T>& insert(Entity e, T&& value) {
    using U = std::decay_t<T>;
    // A stale handle's slot may already belong to a newer entity, which would silently inherit the
    // component; refuse it in every build type.
    if (!alive(e)) throw std::logic_error("insert on an entity that is not alive");
    const bool added = storage<U>().put(e.index, U(std::forward<T>(value)), tick_);
    if (added) run_add_observers(type_id<U>(), e);
    return *storage<U>().get(e.index);
  }
  template <class T>
  bool remove(Entity e) {
    if (!alive(e)) return false;
    auto* s = find_storage<T>();
    if (!s || !s->contains(e.index)) return false;
    s->erase(e.index);
    return true;
  }
  template <class T>
  T* get(Entity e) {
    if (!alive(e)) return nullptr;
    auto* s = find_storage<T>();
    return s ? s->get(e.index) : nullptr;
  }
  template <class T>
  const T* get(Entity e) const {
    return const_cast<World*>(this)->get<T>(e);
  }
  template <class T>
  bool has(Entity e) const {
    return get<T>(e) != nullptr;
  }
  template <class T>
  void set_changed(Entity e) {
    if (!alive(e)) return;
    if (auto* s = find_storage<T>()) s->mark_changed(e.index, tick_);
  }
  // Writes the value and marks the change only when it differs from what is stored.
  template <class T>
  bool set_if_changed(Entity e, const T& value) {
    T* cur = get<T>(e);
    if (!cur) {
      insert(e, T(value));
      return true;
    }
    if (*cur == value) return false;
    *cur = value;
    set_changed<T>(e);
    return true;
  }
  template <class T>
  Tick added_tick(Entity e) const {
    auto* s = const_cast<World*>(this)->find_storage<T>();
    return alive(e) && s ? s->added_tick(e.index) : 0;
  }
  template <class T>
  Tick changed_tick(Entity e) const {
    auto* s = const_cast<World*>(this)->find_storage<T>();
    return alive(e) && s ? s->changed_tick(e.index) : 0;
  }

  template <class... Ts>
  Query<Ts...> query() {
    return Query<Ts...>(*this);
  }

  // ---- resources ----
  template <class T>
  T& insert_resource(T value) {
    auto& slot = resources_[type_id<T>()];
    slot.changed = tick_;
    if constexpr (std::is_move_assignable_v<T>) {
      // Replace in place, so references taken before the replacement stay valid.
      if (slot.value.has_value()) {
        T& current = *std::any_cast<std::shared_ptr<T>&>(slot.value);
        current = std::move(value);
        return current;
      }
    }
    if (!slot.value.has_value()) slot.added = tick_;
    slot.value = std::make_shared<T>(std::move(value));
    return *std::any_cast<std::shared_ptr<T>&>(slot.value);
  }
  // Inserts a default-constructed resource only when none exists.
  template <class T>
  T& init_resource() {
    if (T* r = resource<T>()) return *r;
    return insert_resource<T>(T{});
  }
  template <class T>
  T* resource() {
    auto it = resources_.find(type_id<T>());
    if (it == resources_.end() || !it->second.value.has_value()) return nullptr;
    return std::any_cast<std::shared_ptr<T>&>(it->second.value).get();
  }
  template <class T>
  const T* resource() const {
    return const_cast<World*>(this)->resource<T>();
  }
  template <class T>
  bool has_resource() const {
    return resource<T>() != nullptr;
  }
  template <class T>
  bool remove_resource() {
    return resources_.erase(type_id<T>()) > 0;
  }
  template <class T>
  void set_resource_changed() {
    auto it = resources_.find(type_id<T>());
    if (it != resources_.end()) it->second.changed = tick_;
  }
  template <class T>
  bool set_resource_if_changed(const T& value) {
    T* cur = resource<T>();
    if (!cur) {
      insert_resource<T>(value);
      return true;
    }
    if (*cur == value) return false;
    *cur = value;
    set_resource_changed<T>();
    return true;
  }
  template <class T>
  Tick resource_added_tick() const {
    auto it = resources_.find(type_id<T>());
    return it == resources_.end() ? 0 : it->second.added;
  }
  template <class T>
  Tick resource_changed_tick() const {
    auto it = resources_.find(type_id<T>());
    return it == resources_.end() ? 0 : it->second.changed;
  }

  // ---- observers ----
  using AddObserver = std::function<void(World&, Entity)>;
  // Runs `fn` whenever a component of type T is added to an entity that did not have one.
  template <class T>
  void observe_add(AddObserver fn) {
    add_observers_[type_id<T>()].push_back(std::move(fn));
  }
  // Named events with an entity as their target, such as "scene ready".
  void observe_event(const std::string& name, AddObserver fn) { event_observers_[name].push_back(std::move(fn)); }
  void trigger(const std::string& name, Entity target);

  // ---- storage access for queries ----
  template <class T>
  Storage<T>* find_storage() {
    const TypeId id = type_id<T>();
    return id < storages_.size() && storages_[id] ? static_cast<Storage<T>*>(storages_[id].get()) : nullptr;
  }
  template <class T>
  Storage<T>& storage() {
    const TypeId id = type_id<T>();
    if (id >= storages_.size()) storages_.resize(size_t(id) + 1);
    if (!storages_[id]) storages_[id] = std::make_unique<Storage<T>>();
    return *static_cast<Storage<T>*>(storages_[id].get());
  }

 private:
  struct Slot {
    uint32_t generation = 0;
    bool alive = false;
  };
  struct ResourceSlot {
    std::any value;  // std::shared_ptr<T>, so move-only resources work and addresses stay stable
    Tick added = 0;
    Tick changed = 0;
  };

  void run_add_observers(TypeId id, Entity e);

  Tick tick_ = 1;
  std::vector<Slot> slots_;
  std::vector<uint32_t> free_;
  size_t live_count_ = 0;
  std::vector<std::unique_ptr<StorageBase>> storages_;
  std::unordered_map<TypeId, ResourceSlot> resources_;
  std::unordered_map<TypeId, std::vector<AddObserver>> add_observers_;
  std::unordered_map<std::string, std::vector<AddObserver>> event_observers_;
};

// A query over entities that carry every component in Ts and none of the excluded ones. Optional
// components are read in the callback with World::get.
template <class... Ts>
class Query {
 public:
  explicit Query(World& world) : world_(world) {}

  template <class... Us>
  Query& without() {
    (excluded_.push_back(world_.find_storage<Us>()), ...);
    return *this;
  }

  // Calls fn(Entity, Ts&...) for each match. The set of entities is taken before the first call,
  // so the callback may insert or remove components on other entities.
  template <class Fn>
  void each(Fn&& fn) {
    for (Entity e : entities()) {
      auto ptrs = std::make_tuple(world_.get<Ts>(e)...);
      if (((std::get<Ts*>(ptrs) == nullptr) || ...)) continue;
      fn(e, *std::get<Ts*>(ptrs)...);
    }
  }

  std::vector<Entity> entities() {
    std::vector<Entity> out;
    const StorageBase* smallest = nullptr;
    const StorageBase* all[] = {world_.find_storage<Ts>()...};
    for (const StorageBase* s : all) {
      if (!s) return out;
      if (!smallest || s->size() < smallest->size()) smallest = s;
    }
    out.reserve(smallest->size());
    for (uint32_t index : smallest->indices()) {
      bool ok = true;
      for (const StorageBase* s : all) ok = ok && s->contains(index);
      for (const StorageBase* s : excluded_) ok = ok && !(s && s->contains(index));
      if (ok) out.push_back(world_.entity_at(index));
    }
    return out;
  }

  size_t count() { return entities().size(); }

  // The one matching entity, or nothing when there are none or several.
  std::optional<Entity> single() {
    auto es = entities();
    if (es.size() != 1) return std::nullopt;
    return es.front();
  }

 private:
  World& world_;
  std::vector<const StorageBase*> excluded_;
};

}  // namespace torvane::engine
