/*
 * Turns registered systems and their ordering rules into one run order and executes it.
 * Registration only records data and sets dirty_; the next order() or run() then calls build(),
 * which resolves names to indices into systems_, collects edges and sorts them topologically.
 * run() walks the result, giving each system a new tick, checking its conditions and applying its
 * commands before the next one starts.
 */
#include "engine/schedule.hpp"

#include <queue>
#include <stdexcept>
#include <unordered_set>

namespace torvane::engine {

void Schedule::add(SystemConfig config) {
  systems_.push_back(std::make_unique<Node>(Node{std::move(config), 0, {}}));
  dirty_ = true;
}

void Schedule::add_chain(std::vector<SystemConfig> configs) {
  for (size_t i = 0; i < configs.size(); ++i) {
    add(std::move(configs[i]));
    // add() appends, so the new system is at size() - 1 and its predecessor just before it. Three
    // systems chained in an empty schedule give the edges (0, 1) and (1, 2). The indices stay
    // valid because systems are never removed.
    if (i > 0) chain_edges_.emplace_back(systems_.size() - 2, systems_.size() - 1);
  }
}

void Schedule::configure_set(SetConfig config) {
  // Repeated calls for the same set accumulate constraints and conditions; nothing is replaced.
  auto& existing = sets_[config.name];
  existing.name = config.name;
  for (auto& n : config.before_names) existing.before_names.push_back(std::move(n));
  for (auto& n : config.after_names) existing.after_names.push_back(std::move(n));
  for (auto& c : config.conditions) existing.conditions.push_back(std::move(c));
  dirty_ = true;
}

bool Schedule::contains(const std::string& system_name) const {
  for (const auto& n : systems_) {
    if (n->config.name == system_name) return true;
  }
  return false;
}

void Schedule::build() {
  const size_t n = systems_.size();
  // Every name (system or set) resolves to the systems it stands for. Unknown names are ignored, so
  // a plugin may order itself against one that is not part of this build.
  std::unordered_map<std::string, std::vector<size_t>> members;
  for (size_t i = 0; i < n; ++i) {
    members[systems_[i]->config.name].push_back(i);
    for (const auto& s : systems_[i]->config.sets) members[s].push_back(i);
  }
  std::vector<std::unordered_set<size_t>> succ(n);
  std::vector<size_t> indegree(n, 0);
  auto edge = [&](size_t a, size_t b) {
    // A repeated edge must count once, because the sort lowers indegree once per entry in succ; a
    // double count would never reach zero and would look like a cycle. Self-edges arise when a
    // system is ordered against a set it belongs to, and are dropped.
    if (a != b && succ[a].insert(b).second) ++indegree[b];
  };
  auto resolve = [&](const std::string& name) -> const std::vector<size_t>& {
    static const std::vector<size_t> none;
    auto it = members.find(name);
    return it == members.end() ? none : it->second;
  };
  auto constrain = [&](const std::vector<size_t>& subjects, const std::vector<std::string>& before,
                       const std::vector<std::string>& after) {
    for (size_t s : subjects) {
      for (const auto& b : before)
        for (size_t t : resolve(b)) edge(s, t);
      for (const auto& a : after)
        for (size_t t : resolve(a)) edge(t, s);
    }
  };
  for (size_t i = 0; i < n; ++i) constrain({i}, systems_[i]->config.before_names, systems_[i]->config.after_names);
  for (const auto& [name, cfg] : sets_) constrain(resolve(name), cfg.before_names, cfg.after_names);
  for (auto [a, b] : chain_edges_) edge(a, b);

  // Kahn's algorithm, always taking the earliest-registered ready system.
  std::priority_queue<size_t, std::vector<size_t>, std::greater<>> ready;
  for (size_t i = 0; i < n; ++i)
    if (indegree[i] == 0) ready.push(i);
  order_.clear();
  while (!ready.empty()) {
    size_t i = ready.top();
    ready.pop();
    order_.push_back(i);
    for (size_t j : succ[i])
      if (--indegree[j] == 0) ready.push(j);
  }
  // Systems on a cycle, or behind one, never reach indegree zero and are missing from order_.
  // Throwing before dirty_ is cleared makes the next call build again instead of running a partial
  // order.
  if (order_.size() != n) throw std::logic_error("schedule " + name_ + ": system ordering has a cycle");
  dirty_ = false;
}

std::vector<std::string> Schedule::order() {
  if (dirty_) build();
  std::vector<std::string> names;
  for (size_t i : order_) names.push_back(systems_[i]->config.name);
  return names;
}

void Schedule::run(World& world) {
  if (dirty_) build();
  Commands commands(world);
  for (size_t i : order_) {
    Node& node = *systems_[i];
    const Tick this_run = world.increment_change_tick();
    SystemContext ctx(world, commands, node.last_run, node.locals);
    bool runs = true;
    // The && stops calling conditions after the first false one. The system's own come first, then
    // those of its sets.
    for (const auto& c : node.config.conditions) runs = runs && c(ctx);
    for (const auto& s : node.config.sets) {
      auto it = sets_.find(s);
      if (it == sets_.end()) continue;
      for (const auto& c : it->second.conditions) runs = runs && c(ctx);
    }
    if (runs) {
      node.config.fn(ctx);
      // A skipped system keeps its old last_run, so changes made meanwhile still count as new when
      // it next runs.
      node.last_run = this_run;
    }
    // Applied even after a skip, since conditions receive the same context and may have queued
    // commands.
    commands.apply();
    // Writes made between systems (frame hooks, the clock, tests) must be newer than every system's
    // last run, including the one that just ran.
    world.increment_change_tick();
  }
}

}  // namespace torvane::engine
