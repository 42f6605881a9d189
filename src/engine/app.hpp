// The application: the world, the schedules, the plugins that fill them, and the frame loop.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/schedule.hpp"
#include "engine/time.hpp"
#include "engine/world.hpp"

namespace torvane::engine {

enum class Label { Startup, PreUpdate, FixedUpdate, Update, PostUpdate, Last };

// The name of the transform-propagation set in PostUpdate; systems that write transforms order
// themselves before it.
inline constexpr const char* kTransformPropagate = "transform_propagate";

// Ends the frame loop after the frame in which it is sent.
struct AppExit {
  int code = 0;
  static AppExit success() { return {0}; }
  static AppExit error(int code = 1) { return {code == 0 ? 1 : code}; }
};

class App;

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  virtual void build(App& app) = 0;
};

// Stages of a frame outside the schedules, for the window and the renderer.
enum class Hook {
  BeforeFrame,  // before the clock advances: event pumping
  AfterFrame,   // after the Last schedule: rendering and presentation
  Exit,         // once, when the loop has ended: flushing pending work
};

class App {
 public:
  App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  World world;

  // Builds the plugin at once. Adding a plugin with the same name twice, or once the app has started
  // running, is a programming error and throws std::logic_error.
  template <class P>
  App& add_plugin(P plugin) {
    check_can_add(plugin.name());
    ++building_;
    plugin.build(*this);
    --building_;
    return *this;
  }
  bool has_plugin(const std::string& name) const { return plugins_.count(name) > 0; }
  // The names of the plugins the application added itself (not those a plugin's build added), in order.
  const std::vector<std::string>& plugin_order() const { return plugin_order_; }

  template <class T>
  App& insert_resource(T value) {
    world.insert_resource<T>(std::move(value));
    return *this;
  }
  template <class T>
  App& init_resource() {
    world.init_resource<T>();
    return *this;
  }
  // Registers a message type: its queue becomes a resource, updated once per frame.
  template <class T>
  App& add_message() {
    if (!world.has_resource<Messages<T>>()) {
      world.insert_resource(Messages<T>{});
      message_updaters_.push_back([](World& w) { w.resource<Messages<T>>()->update(); });
    }
    return *this;
  }

  App& add_system(Label label, SystemConfig config);
  App& add_chain(Label label, std::vector<SystemConfig> configs);
  App& configure_set(Label label, SetConfig config);
  Schedule& schedule(Label label) { return schedules_.at(label); }

  App& add_hook(Hook stage, std::function<void(App&)> fn);
  // Replaces the default loop (run frames until an exit message arrives).
  void set_runner(std::function<int(App&)> runner) { runner_ = std::move(runner); }

  // Runs the app until it exits; returns the exit code of the first exit message.
  int run();
  // One frame: Startup on the first call, then the clock, PreUpdate, the fixed loop, Update,
  // PostUpdate, Last and the after-frame hooks.
  void update();
  // The exit code once an exit message has been sent.
  std::optional<int> exit_code() const { return exit_code_; }
  void run_exit_hooks();

 private:
  void check_can_add(const std::string& name);
  void advance_clock();
  void run_fixed_loop();

  std::map<Label, Schedule> schedules_;
  std::set<std::string> plugins_;
  std::vector<std::string> plugin_order_;
  int building_ = 0;  // plugin builds under way
  std::vector<std::function<void(World&)>> message_updaters_;
  std::map<Hook, std::vector<std::function<void(App&)>>> hooks_;
  std::function<int(App&)> runner_;
  bool started_ = false;
  bool exit_hooks_ran_ = false;
  std::optional<int> exit_code_;
  std::optional<std::chrono::steady_clock::time_point> last_instant_;
  uint64_t exit_cursor_ = 0;
};

}  // namespace torvane::engine
