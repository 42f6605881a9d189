/*
 * Drives each frame through a fixed sequence of hooks and schedules that all work on the one
 * world. The clock is advanced first, its delta then feeds the fixed-step accumulator, and the
 * remaining schedules see the frame's own time again. Exit messages are read only at the very end,
 * so the frame that sends one is completed, after-frame hooks included, before run() stops and
 * calls the exit hooks.
 */
#include "engine/app.hpp"

#include <algorithm>
#include <stdexcept>

namespace torvane::engine {

// Each label gets its schedule here, so the `at` lookups below find one. The frame code
// dereferences the time resources without a null check, so they must stay in the world.
App::App() {
  for (Label l : {Label::Startup, Label::PreUpdate, Label::FixedUpdate, Label::Update, Label::PostUpdate, Label::Last})
    schedules_.emplace(l, Schedule());
  world.insert_resource(Time{});
  world.insert_resource(FixedTime{});
  world.insert_resource(TimeUpdateStrategy{});
  add_message<AppExit>();
}

// The name is recorded before the build starts, so a plugin that adds itself again from its own
// build throws. add_plugin raises `building_` only after this check; zero therefore means the call
// came from outside any build.
void App::check_can_add(const std::string& name) {
  if (started_) throw std::logic_error("plugin " + name + " added after the app started running");
  if (!plugins_.insert(name).second) throw std::logic_error("plugin " + name + " added twice");
  if (building_ == 0) plugin_order_.push_back(name);
}

App& App::add_system(Label label, SystemConfig config) {
  schedules_.at(label).add(std::move(config));
  return *this;
}

App& App::add_chain(Label label, std::vector<SystemConfig> configs) {
  schedules_.at(label).add_chain(std::move(configs));
  return *this;
}

App& App::configure_set(Label label, SetConfig config) {
  schedules_.at(label).configure_set(std::move(config));
  return *this;
}

// Hooks of a stage run in the order added. A hook must not add another to its own stage, because
// that vector is being iterated at the time.
App& App::add_hook(Hook stage, std::function<void(App&)> fn) {
  hooks_[stage].push_back(std::move(fn));
  return *this;
}

void App::advance_clock() {
  Time& time = *world.resource<Time>();
  const TimeUpdateStrategy& strategy = *world.resource<TimeUpdateStrategy>();
  const auto now = std::chrono::steady_clock::now();
  int64_t wall = 0;
  if (last_instant_) wall = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(now - *last_instant_).count());
  last_instant_ = now;  // the first frame has a delta of zero
  time.wall_delta_ns = wall;
  time.wall_elapsed_ns += wall;
  // With a fixed delta per frame, app time no longer depends on the machine's speed; the wall
  // fields keep measuring real time either way.
  const int64_t delta = strategy.kind == TimeUpdateStrategy::Kind::FixedPerFrame ? strategy.per_frame_ns : wall;
  // The upper limit also bounds how many fixed steps a long stall can cause. Time cut off here is
  // never made up, so elapsed_ns falls behind the wall clock.
  time.delta_ns = std::clamp<int64_t>(delta, 0, kMaxFrameDeltaNs);
  time.elapsed_ns += time.delta_ns;
}

// Runs as many whole steps as the accumulated time holds and carries the rest over: with a 10 ms
// step, 4 ms left over plus a 21 ms frame gives two steps and leaves 5 ms. A short frame may run
// none. step_ns must be positive or the loop would not end.
void App::run_fixed_loop() {
  // Taken by value because the loop overwrites the Time resource; the copy is put back at the end.
  const Time frame_time = *world.resource<Time>();
  world.resource<FixedTime>()->accumulated_ns += frame_time.delta_ns;
  world.resource<FixedTime>()->steps_this_frame = 0;
  // A fixed-step system may change or replace FixedTime, so it is re-read through the resource on
  // every step rather than held across the schedule run.
  for (;;) {
    FixedTime* fixed = world.resource<FixedTime>();
    if (fixed->accumulated_ns < fixed->step_ns) break;
    fixed->accumulated_ns -= fixed->step_ns;
    fixed->elapsed_ns += fixed->step_ns;
    ++fixed->steps_this_frame;
    // Inside the fixed loop the clock reports the fixed step.
    Time& time = *world.resource<Time>();
    time.delta_ns = fixed->step_ns;
    time.elapsed_ns = fixed->elapsed_ns;
    schedules_.at(Label::FixedUpdate).run(world);
  }
  *world.resource<Time>() = frame_time;
}

void App::update() {
  if (!started_) {
    // Set before Startup runs, so a startup system that tries to add a plugin gets the exception.
    started_ = true;
    schedules_.at(Label::Startup).run(world);
  }
  for (auto& fn : hooks_[Hook::BeforeFrame]) fn(*this);
  advance_clock();
  for (auto& fn : message_updaters_) fn(world);
  schedules_.at(Label::PreUpdate).run(world);
  run_fixed_loop();
  schedules_.at(Label::Update).run(world);
  schedules_.at(Label::PostUpdate).run(world);
  schedules_.at(Label::Last).run(world);
  for (auto& fn : hooks_[Hook::AfterFrame]) fn(*this);
  // Counted after the hooks, so everything within one frame sees the same number.
  ++world.resource<Time>()->frame_count;

  if (!exit_code_) {
    world.resource<Messages<AppExit>>()->read(exit_cursor_, [&](const AppExit& e) {
      // One read may deliver several messages; the check inside keeps the first code.
      if (!exit_code_) exit_code_ = e.code;
    });
  }
}

void App::run_exit_hooks() {
  if (exit_hooks_ran_) return;
  // Set before the hooks run, so a repeated call, even from within a hook, does nothing.
  exit_hooks_ran_ = true;
  for (auto& fn : hooks_[Hook::Exit]) fn(*this);
}

int App::run() {
  int code = 0;
  if (runner_) {
    // A custom runner must call update() itself, and its return value is used instead of the
    // stored exit code.
    code = runner_(*this);
  } else {
    while (!exit_code_) update();
    code = *exit_code_;
  }
  run_exit_hooks();
  return code;
}

}  // namespace torvane::engine
