// Systems and schedules. A system is a named function of a SystemContext; a schedule orders its
// systems by their before/after constraints (on system names or set names) and by chains, keeping
// the order of registration where nothing else decides, and applies each system's commands as soon
// as it returns.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "engine/commands.hpp"
#include "engine/messages.hpp"
#include "engine/world.hpp"

namespace torvane::engine {

// What a running system sees: the world, its command buffer, the tick of its previous run (for change
// detection) and its own local state.
class SystemContext {
 public:
  SystemContext(World& world, Commands& commands, Tick last_run,
                std::unordered_map<std::type_index, std::shared_ptr<void>>& locals)
      : world(world), commands(commands), last_run(last_run), locals_(locals) {}

  World& world;
  Commands& commands;
  const Tick last_run;  // 0 before the first run, so everything counts as added and changed then

  // State owned by this system, value-initialised on first use and kept for the life of the app.
  template <class T>
  T& local() {
    auto& slot = locals_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return *static_cast<T*>(slot.get());
  }

  template <class T>
  bool added(Entity e) const {
    return world.added_tick<T>(e) > last_run;
  }
  template <class T>
  bool changed(Entity e) const {
    return world.changed_tick<T>(e) > last_run;
  }
  template <class T>
  bool resource_added() const {
    return world.has_resource<T>() && world.resource_added_tick<T>() > last_run;
  }
  template <class T>
  bool resource_changed() const {
    return world.has_resource<T>() && world.resource_changed_tick<T>() > last_run;
  }

  // Messages of type T this system has not yet read.
  template <class T, class Fn>
  void read_messages(Fn&& fn) {
    auto& cursor = local<MessageCursor<T>>().next;
    if (auto* queue = world.resource<Messages<T>>()) queue->read(cursor, fn);
  }
  template <class T>
  void send(T message) {
    if (auto* queue = world.resource<Messages<T>>()) queue->send(std::move(message));
  }

 private:
  template <class T>
  struct MessageCursor {
    uint64_t next = 0;
  };
  std::unordered_map<std::type_index, std::shared_ptr<void>>& locals_;
};

using SystemFn = std::function<void(SystemContext&)>;
using Condition = std::function<bool(SystemContext&)>;

struct SystemConfig {
  std::string name;
  SystemFn fn;
  std::vector<std::string> before_names, after_names, sets;
  std::vector<Condition> conditions;

  SystemConfig& before(std::string n) { before_names.push_back(std::move(n)); return *this; }
  SystemConfig& after(std::string n) { after_names.push_back(std::move(n)); return *this; }
  SystemConfig& in_set(std::string s) { sets.push_back(std::move(s)); return *this; }
  SystemConfig& run_if(Condition c) { conditions.push_back(std::move(c)); return *this; }
};

inline SystemConfig system(std::string name, SystemFn fn) { return SystemConfig{std::move(name), std::move(fn), {}, {}, {}, {}}; }

// Ordering and run conditions shared by every system of a named set.
struct SetConfig {
  std::string name;
  std::vector<std::string> before_names, after_names;
  std::vector<Condition> conditions;

  SetConfig& before(std::string n) { before_names.push_back(std::move(n)); return *this; }
  SetConfig& after(std::string n) { after_names.push_back(std::move(n)); return *this; }
  SetConfig& run_if(Condition c) { conditions.push_back(std::move(c)); return *this; }
};
inline SetConfig set(std::string name) { return SetConfig{std::move(name), {}, {}, {}}; }

class Schedule {
 public:
  explicit Schedule(std::string name = {}) : name_(std::move(name)) {}

  void add(SystemConfig config);
  // Adds the systems so that each runs after the one before it.
  void add_chain(std::vector<SystemConfig> configs);
  void configure_set(SetConfig config);
  bool contains(const std::string& system_name) const;
  size_t size() const { return systems_.size(); }

  // Runs every system once, in order. Throws std::logic_error when the constraints form a cycle.
  void run(World& world);
  // The system names in run order (for tests and diagnostics).
  std::vector<std::string> order();

 private:
  struct Node {
    SystemConfig config;
    Tick last_run = 0;
    std::unordered_map<std::type_index, std::shared_ptr<void>> locals;
  };
  void build();

  std::string name_;
  std::vector<std::unique_ptr<Node>> systems_;
  std::vector<std::pair<size_t, size_t>> chain_edges_;  // (first, then)
  std::unordered_map<std::string, SetConfig> sets_;
  std::vector<size_t> order_;
  bool dirty_ = true;
};

}  // namespace torvane::engine
