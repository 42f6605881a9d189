// Engine core behaviour the rest of the simulator relies on: system ordering, run conditions, change
// detection, deferred commands, the frame clock and fixed-step loop, messages, exit, the entity
// hierarchy, observers and transform/visibility propagation.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/app.hpp"
#include "engine/transform.hpp"

namespace torvane::engine {
namespace {

// Equality is defined here and on Counter because both go through the set_if_changed family, which
// has to tell an equal value from a new one. Vel and Flag are only inserted or edited in place.
struct Pos {
  int v = 0;
  bool operator==(const Pos&) const = default;
};
struct Vel {
  int v = 0;
};
struct Counter {
  int v = 0;
  bool operator==(const Counter&) const = default;
};
struct Flag {
  bool on = false;
};
using Log = std::vector<std::string>;

// The name is captured by value because the system outlives this call. The log is captured by
// reference and must be alive whenever the system runs.
SystemConfig logged(const std::string& name, Log& log) {
  return system(name, [&log, name](SystemContext&) { log.push_back(name); });
}

// ---- ordering ----

TEST(ScheduleOrder, ConstraintsOnSystemsSetsAndChains) {
  struct Case {
    const char* what;
    std::function<void(Schedule&, Log&)> setup;
    Log expected;
  };
  const std::vector<Case> cases = {
      {"registration order when unconstrained",
       [](Schedule& s, Log& l) { s.add(logged("a", l)), s.add(logged("b", l)), s.add(logged("c", l)); },
       {"a", "b", "c"}},
      {"after a system name",
       [](Schedule& s, Log& l) { s.add(logged("a", l).after("c")), s.add(logged("b", l)), s.add(logged("c", l)); },
       {"b", "c", "a"}},
      {"before a system name",
       [](Schedule& s, Log& l) { s.add(logged("a", l)), s.add(logged("b", l)), s.add(logged("c", l).before("b")); },
       {"a", "c", "b"}},
      {"unknown names are ignored",
       [](Schedule& s, Log& l) { s.add(logged("a", l).after("nope")), s.add(logged("b", l).before("missing")); },
       {"a", "b"}},
      {"system after a set",
       [](Schedule& s, Log& l) {
         // The constraint names a set that has no members yet. Names are matched once the schedule
         // is ordered, so registration may come in any sequence.
         s.add(logged("a", l).after("physics"));
         s.add(logged("b", l).in_set("physics"));
         s.add(logged("c", l).in_set("physics"));
       },
       {"b", "c", "a"}},
      {"set before a system and after another set",
       [](Schedule& s, Log& l) {
         // Two set constraints meet here: input before a, and render after input. Neither relates
         // r to a.
         s.configure_set(set("input").before("a"));
         s.configure_set(set("render").after("input"));
         s.add(logged("r", l).in_set("render"));
         s.add(logged("a", l));
         s.add(logged("i", l).in_set("input"));
       },
       {"i", "r", "a"}},  // r and a are both free once i has run: registration order decides
      {"chain against registration order, mixed with after",
       [](Schedule& s, Log& l) {
         // The chain forces c, b, a. Once b has run, x and a are both free, and x goes first
         // because it was registered first.
         s.add(logged("x", l).after("b"));
         s.add_chain({logged("c", l), logged("b", l), logged("a", l)});
       },
       {"c", "b", "x", "a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    World world;
    Schedule schedule;
    Log log;
    c.setup(schedule, log);
    // The computed order is compared first, then the order in which the systems really ran, so the
    // two cannot drift apart.
    EXPECT_EQ(schedule.order(), c.expected);
    schedule.run(world);
    EXPECT_EQ(log, c.expected);
  }
}

TEST(ScheduleOrder, CyclesThrow) {
  // The three loops come from two system constraints, from a chain against a constraint, and from
  // a set against a constraint.
  const std::vector<std::function<void(Schedule&, Log&)>> cycles = {
      [](Schedule& s, Log& l) { s.add(logged("a", l).after("b")), s.add(logged("b", l).after("a")); },
      [](Schedule& s, Log& l) { s.add_chain({logged("a", l), logged("b", l).before("a")}); },
      [](Schedule& s, Log& l) {
        // Puts a, a member of x, before b, a member of y. The constraint on b asks for the
        // reverse, so the loop appears only when sets are expanded to their members.
        s.configure_set(set("x").before("y"));
        s.add(logged("a", l).in_set("x"));
        s.add(logged("b", l).in_set("y").before("a"));
      },
  };
  for (const auto& setup : cycles) {
    World world;
    Schedule schedule;
    Log log;
    setup(schedule, log);
    EXPECT_THROW(schedule.run(world), std::logic_error);
    // The cycle has to be found before the first system runs, otherwise the world would be left
    // partly updated.
    EXPECT_TRUE(log.empty());
  }
}

TEST(Schedule, RunConditionsOnSystemsAndSets) {
  World world;
  world.insert_resource(Flag{});
  world.insert_resource(Counter{});
  Schedule schedule;
  Log log;
  // Reads the resource without a null check, so Flag must be inserted before the first run.
  const Condition flag_on = [](SystemContext& ctx) { return ctx.world.resource<Flag>()->on; };
  schedule.configure_set(set("gated").run_if(flag_on));
  schedule.add(logged("always", log));
  schedule.add(logged("own", log).run_if(flag_on));
  // Conditions on one system are combined with "and": even when the flag is on, the second
  // condition still blocks it.
  schedule.add(logged("never", log).run_if(flag_on).run_if([](SystemContext&) { return false; }));
  // A skipped system keeps its last run, so it still sees what changed while it was skipped.
  schedule.add(system("in_set", [&](SystemContext& ctx) {
                 log.push_back(ctx.resource_changed<Counter>() ? "in_set+changed" : "in_set");
               }).in_set("gated"));
  // Registered last and unconstrained, so it runs after in_set. Its mark is therefore seen by
  // in_set one run later, which is why every later run reports a change.
  schedule.add(system("writer", [](SystemContext& ctx) {
    ++ctx.world.resource<Counter>()->v;
    ctx.world.set_resource_changed<Counter>();
  }));

  schedule.run(world);
  EXPECT_EQ(log, (Log{"always"}));
  log.clear();
  // Changed in place without a change mark, which is enough because the condition reads the value
  // itself.
  world.resource<Flag>()->on = true;
  schedule.run(world);
  EXPECT_EQ(log, (Log{"always", "own", "in_set+changed"}));
  log.clear();
  schedule.run(world);
  EXPECT_EQ(log, (Log{"always", "own", "in_set+changed"}));  // the writer ran after it last frame
}

// ---- change detection ----

struct Seen {
  bool added = false, changed = false, res_added = false, res_changed = false;
  bool operator==(const Seen&) const = default;
};

// Each case gives the flags the reader must see in its third run, after one write made late in the
// second.
TEST(ChangeDetection, WritesAfterTheReaderAreSeenOnceInTheNextRun) {
  struct Case {
    const char* what;
    std::function<void(World&, Entity)> write;
    Seen seen;
  };
  // The pointers from get and resource do not track writes, so an edit through them stays unseen
  // until it is marked. Removing and inserting again counts as added, while inserting over an
  // existing value counts only as changed.
  const std::vector<Case> cases = {
      {"mutable borrow without marking", [](World& w, Entity e) { w.get<Pos>(e)->v = 9, w.resource<Counter>()->v = 9; },
       {}},
      {"set_if_changed with the same value",
       [](World& w, Entity e) { w.set_if_changed(e, Pos{1}), w.set_resource_if_changed(Counter{1}); }, {}},
      {"set_if_changed with a new value",
       [](World& w, Entity e) { w.set_if_changed(e, Pos{2}), w.set_resource_if_changed(Counter{2}); },
       {false, true, false, true}},
      {"explicit marks",
       [](World& w, Entity e) { w.set_changed<Pos>(e), w.set_resource_changed<Counter>(); },
       {false, true, false, true}},
      {"replacing insert", [](World& w, Entity e) { w.insert(e, Pos{3}), w.insert_resource(Counter{3}); },
       {false, true, false, true}},
      {"remove and insert again",
       [](World& w, Entity e) { w.remove<Pos>(e), w.insert(e, Pos{4}), w.remove_resource<Counter>(), w.insert_resource(Counter{4}); },
       {true, true, true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    World world;
    const Entity e = world.spawn_with(Pos{1});
    world.insert_resource(Counter{1});
    std::vector<Seen> seen;
    Schedule schedule;
    schedule.add(system("reader", [&](SystemContext& ctx) {
      seen.push_back({ctx.added<Pos>(e), ctx.changed<Pos>(e), ctx.resource_added<Counter>(),
                      ctx.resource_changed<Counter>()});
    }));
    schedule.add(system("writer", [&](SystemContext& ctx) {
      // The local counter belongs to this system and starts at 0, so the comparison holds only in
      // the second run. The reader has already run by then and can see the write only in the
      // third.
      if (ctx.local<int>()++ == 1) c.write(ctx.world, e);
    }));
    for (int i = 0; i < 4; ++i) schedule.run(world);
    const Seen all{true, true, true, true};
    // In the first run everything is new to the reader. The empty second and fourth entries show
    // that a change is reported once and then forgotten.
    EXPECT_EQ(seen, (std::vector<Seen>{all, {}, c.seen, {}}));
  }
}

TEST(ChangeDetection, WritesFromFrameHooksReachEverySystem) {
  App app;
  // Advances the clock by a set amount per update instead of by real time, so the result does not
  // depend on the speed of the machine.
  app.insert_resource(TimeUpdateStrategy::fixed(16'666'667));
  std::vector<int> seen_pre, seen_last;
  app.init_resource<Counter>();
  auto probe = [](std::vector<int>& out) {
    return [&out](SystemContext& ctx) { out.push_back(ctx.resource_changed<Counter>()); };
  };
  app.add_system(Label::PreUpdate, system("pre", probe(seen_pre)));
  app.add_system(Label::Last, system("last", probe(seen_last)));
  int frame = 0;
  app.add_hook(Hook::AfterFrame, [&](App& a) {
    // Made after the second frame, outside every schedule. The write must count as newer than the
    // last system's run just before it, and still be seen by the first system of the third frame.
    if (frame++ == 1) a.world.set_resource_if_changed(Counter{5});
  });
  for (int i = 0; i < 4; ++i) app.update();
  EXPECT_EQ(seen_pre, (std::vector<int>{1, 0, 1, 0}));
  EXPECT_EQ(seen_last, (std::vector<int>{1, 0, 1, 0}));
}

// ---- commands ----

TEST(Commands, ChainedSuccessorSeesSpawnedEntity) {
  World world;
  Schedule schedule;
  Entity spawned;
  // These start as the opposite of what is expected, so the test also fails if the systems do not
  // run at all.
  bool reserved_alive = false, components_early = true;
  int seen_value = 0;
  bool seen_added = false;
  schedule.add_chain({
      system("spawn",
             [&](SystemContext& ctx) {
               // The handle is reserved at once and already counts as alive, but the components
               // arrive only when the commands are applied. The chain has that happen before the
               // next system runs, within the same schedule run.
               spawned = ctx.commands.spawn(Pos{7}, Vel{1});
               reserved_alive = ctx.world.alive(spawned);
               components_early = ctx.world.has<Pos>(spawned);
             }),
      system("read",
             [&](SystemContext& ctx) {
               ctx.world.query<Pos, Vel>().each([&](Entity e, Pos& p, Vel&) {
                 seen_value = p.v;
                 seen_added = ctx.added<Pos>(e) && e == spawned;
               });
             }),
  });
  schedule.run(world);
  EXPECT_TRUE(reserved_alive);
  EXPECT_FALSE(components_early);
  EXPECT_EQ(seen_value, 7);
  EXPECT_TRUE(seen_added);
}

TEST(Commands, PreUpdateSpawnIsVisibleToFixedUpdateInTheSameFrame) {
  App app;
  app.insert_resource(TimeUpdateStrategy::fixed(16'666'667));
  // Runs once in the frame, before the fixed loop. A step of 4'166'666 ns fits four times into
  // 16'666'667 ns, so the count is taken four times and is 1 each time.
  app.add_system(Label::PreUpdate, system("spawn", [](SystemContext& ctx) { ctx.commands.spawn(Pos{1}); }));
  std::vector<size_t> counts;
  app.add_system(Label::FixedUpdate,
                 system("count", [&](SystemContext& ctx) { counts.push_back(ctx.world.query<Pos>().count()); }));
  app.update();
  EXPECT_EQ(counts, (std::vector<size_t>{1, 1, 1, 1}));
}

// ---- clock and fixed-step loop ----

TEST(Clock, FixedStepsPerFrameAndTimeInsideAndOutsideTheFixedLoop) {
  struct Case {
    int64_t per_frame_ns;
    uint64_t steps_per_frame;
    int64_t frame_delta_ns;  // what Update sees, after the cap
  };
  // The steps follow from a step of 4'166'666 ns: 16'666'667 holds 4 with 3 ns left, the capped
  // 250'000'000 holds 60 with 40 ns left, and 8'333'334 holds 2 with 2 ns left. Even over 30
  // frames the remainders reach at most 1'200 ns, so no extra step appears.
  const Case cases[] = {{16'666'667, 4, 16'666'667}, {1'000'000'000, 60, 250'000'000}, {8'333'334, 2, 8'333'334}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.per_frame_ns);
    App app;
    app.insert_resource(TimeUpdateStrategy::fixed(c.per_frame_ns));
    // Copies are stored because the same Time resource shows the fixed clock inside the fixed loop
    // and the frame clock outside it.
    std::vector<Time> fixed_times, frame_times;
    std::vector<uint64_t> steps;
    app.add_system(Label::FixedUpdate,
                   system("fixed", [&](SystemContext& ctx) { fixed_times.push_back(*ctx.world.resource<Time>()); }));
    app.add_system(Label::Update, system("frame", [&](SystemContext& ctx) {
                     frame_times.push_back(*ctx.world.resource<Time>());
                     steps.push_back(ctx.world.resource<FixedTime>()->steps_this_frame);
                   }));
    const int frames = 30;
    for (int i = 0; i < frames; ++i) app.update();
    EXPECT_EQ(steps, std::vector<uint64_t>(frames, c.steps_per_frame));
    ASSERT_EQ(fixed_times.size(), frames * c.steps_per_frame);
    for (size_t i = 0; i < fixed_times.size(); ++i) {
      EXPECT_EQ(fixed_times[i].delta_ns, 4'166'666);
      // Fixed time grows by whole steps across frames; the remainder left in the accumulator is
      // not part of it.
      EXPECT_EQ(fixed_times[i].elapsed_ns, int64_t(i + 1) * 4'166'666);
    }
    for (int i = 0; i < frames; ++i) {
      EXPECT_EQ(frame_times[i].delta_ns, c.frame_delta_ns);
      // The elapsed time already includes the delta of the current frame, while the frame count
      // below starts at 0.
      EXPECT_EQ(frame_times[i].elapsed_ns, (i + 1) * c.frame_delta_ns);  // exact, no drift
      EXPECT_EQ(frame_times[i].frame_count, uint64_t(i));
    }
  }
}

TEST(Clock, WallClockStartsAtZeroAndNeverGoesBack) {
  // No update strategy is inserted, so real time drives the clock. The first frame has no earlier
  // one to measure from, hence its zero delta.
  App app;
  std::vector<Time> times;
  app.add_system(Label::Update, system("t", [&](SystemContext& ctx) { times.push_back(*ctx.world.resource<Time>()); }));
  for (int i = 0; i < 20; ++i) app.update();
  EXPECT_EQ(times.front().delta_ns, 0);
  EXPECT_EQ(times.front().elapsed_ns, 0);
  for (size_t i = 1; i < times.size(); ++i) {
    EXPECT_GE(times[i].delta_ns, 0);
    EXPECT_LE(times[i].delta_ns, kMaxFrameDeltaNs);
    EXPECT_EQ(times[i].elapsed_ns, times[i - 1].elapsed_ns + times[i].delta_ns);
  }
}

TEST(Clock, ASlowFrameIsCappedForTheSimulationButMeasuredInFull) {
  App app;
  std::vector<Time> times;
  app.add_system(Label::Update, system("t", [&](SystemContext& ctx) {
                   times.push_back(*ctx.world.resource<Time>());
                   // Sleeps during the second update, so the third is the one that measures the
                   // delay.
                   if (times.size() == 2) std::this_thread::sleep_for(std::chrono::milliseconds(400));
                 }));
  for (int i = 0; i < 3; ++i) app.update();
  EXPECT_EQ(times[0].wall_delta_ns, 0);
  EXPECT_EQ(times[2].delta_ns, kMaxFrameDeltaNs);  // what the fixed loop is fed
  EXPECT_GE(times[2].wall_delta_ns, 400'000'000);
  // The first wall delta is 0, so the sum of the other two is the whole measured time.
  EXPECT_EQ(times[2].wall_elapsed_ns, times[1].wall_delta_ns + times[2].wall_delta_ns);
  EXPECT_LT(times[2].elapsed_ns, times[2].wall_elapsed_ns);
}

TEST(Clock, ReplacingFixedTimeInsideTheFixedLoopTakesEffect) {
  App app;
  app.insert_resource(TimeUpdateStrategy::fixed(16'666'667));
  std::vector<int64_t> deltas;
  app.add_system(Label::FixedUpdate, system("retune", [&](SystemContext& ctx) {
                   deltas.push_back(ctx.world.resource<Time>()->delta_ns);
                   // The replacement is a deferred command, applied after this step. The first
                   // frame therefore has one old step, and the empty accumulator ends its loop.
                   // The second frame fits two steps of 8'333'333 ns into 16'666'667 ns.
                   if (ctx.local<int>()++ == 0) ctx.commands.insert_resource(FixedTime{.step_ns = 8'333'333});
                 }));
  app.update();  // the replacement starts with an empty accumulator
  app.update();
  EXPECT_EQ(deltas, (std::vector<int64_t>{4'166'666, 8'333'333, 8'333'333}));
}

// ---- exit ----

TEST(App, RunReturnsFirstExitCodeAfterFinishingThatFrame) {
  App app;
  app.insert_resource(TimeUpdateStrategy::fixed(16'666'667));
  int frames = 0, after_runs = 0, last_runs = 0, exit_hooks = 0;
  app.add_system(Label::Update, system("send", [&](SystemContext& ctx) {
                   // Both codes are sent in the same frame, and the first one, 3, decides the
                   // result.
                   if (++frames == 3) ctx.send(AppExit::error(3)), ctx.send(AppExit::error(5));
                 }));
  app.add_system(Label::Update, system("after_send", [&](SystemContext&) { ++after_runs; }).after("send"));
  app.add_system(Label::Last, system("last", [&](SystemContext& ctx) {
                   ++last_runs;
                   // A later success must not replace the error sent earlier in the frame. That
                   // last_runs reaches 3 shows that the frame was finished before the exit.
                   if (frames == 3) ctx.send(AppExit::success());
                 }));
  app.add_hook(Hook::Exit, [&](App&) { ++exit_hooks; });
  EXPECT_EQ(app.run(), 3);
  EXPECT_EQ(frames, 3);
  EXPECT_EQ(after_runs, 3);
  EXPECT_EQ(last_runs, 3);
  app.run_exit_hooks();
  // The count covers both run and the explicit call above: together they must run the hook exactly
  // once.
  EXPECT_EQ(exit_hooks, 1);
}

struct NamedPlugin {
  std::string name() const { return "test::named"; }
  void build(App&) {}
};

TEST(App, DuplicateOrLatePluginThrows) {
  App app;
  app.add_plugin(NamedPlugin{});
  EXPECT_THROW(app.add_plugin(NamedPlugin{}), std::logic_error);
  App late;
  // A single update is enough to close the app to further plugins, even to one it has not seen.
  late.update();
  EXPECT_THROW(late.add_plugin(NamedPlugin{}), std::logic_error);
}

// ---- messages ----

TEST(Messages, EachReaderSeesEveryMessageOnceWhateverTheOrder) {
  struct Case {
    Label writer, reader;
    bool reader_registered_first;
  };
  const Case cases[] = {{Label::Update, Label::Update, false},
                        {Label::Update, Label::Update, true},
                        {Label::PreUpdate, Label::Last, false},
                        {Label::Last, Label::PreUpdate, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.writer) << "->" << int(c.reader) << " " << c.reader_registered_first);
    App app;
    app.insert_resource(TimeUpdateStrategy::fixed(16'666'667));
    app.add_message<int>();
    std::vector<int> a, b;
    // Builds one system per output list. Both read the same messages, so reading by one must not
    // use them up for the other.
    auto reader = [](std::vector<int>& out) {
      return [&out](SystemContext& ctx) { ctx.read_messages<int>([&](int m) { out.push_back(m); }); };
    };
    auto add_readers = [&] {
      app.add_system(c.reader, system("read_a", reader(a)));
      app.add_system(c.reader, system("read_b", reader(b)));
    };
    if (c.reader_registered_first) add_readers();
    app.add_system(c.writer, system("write", [](SystemContext& ctx) {
                     const int frame = ctx.local<int>()++;
                     // After the quiet frame, a reader that lags behind must have received the
                     // messages of frame 1 exactly once, neither lost nor repeated.
                     if (frame != 2) ctx.send(frame * 10), ctx.send(frame * 10 + 1);  // a quiet frame in between
                   }));
    if (!c.reader_registered_first) add_readers();
    for (int i = 0; i < 6; ++i) app.update();
    const std::vector<int> sent{0, 1, 10, 11, 30, 31, 40, 41, 50, 51};
    // A reader that runs before the writer gets the last frame's messages one frame later.
    const bool lags = int(c.reader) < int(c.writer) || (c.reader == c.writer && c.reader_registered_first);
    // A lagging reader has not yet seen the last two messages, 50 and 51, when the updates stop.
    // The comparison of labels as integers above relies on their values following the order in
    // which they run.
    const std::vector<int> expected(sent.begin(), sent.end() - (lags ? 2 : 0));
    EXPECT_EQ(a, expected);
    EXPECT_EQ(b, expected);
  }
}

// ---- hierarchy ----

TEST(Hierarchy, RecursiveDespawnAndStaleHandles) {
  World world;
  const Entity root = world.spawn_with(Pos{0});
  const Entity child = world.spawn_with(Pos{1});
  const Entity grandchild = world.spawn_with(Pos{2});
  const Entity other = world.spawn_with(Pos{3});
  world.set_parent(child, root);
  world.set_parent(grandchild, child);
  world.set_parent(other, root);

  world.despawn(other);  // a plain despawn detaches it from its parent
  EXPECT_EQ(world.get<Children>(root)->entities, std::vector<Entity>{child});

  world.despawn_recursive(root);
  EXPECT_EQ(world.entity_count(), 0u);
  // Reading through a dead handle gives null, whereas inserting through one, further down, throws.
  for (Entity e : {root, child, grandchild, other}) {
    EXPECT_FALSE(world.alive(e));
    EXPECT_EQ(world.get<Pos>(e), nullptr);
  }
  // Slots are reused with a new generation; old handles must not reach the new entities.
  const Entity fresh = world.spawn();
  EXPECT_TRUE(world.alive(fresh));
  EXPECT_FALSE(world.alive(root) || world.alive(child) || world.alive(grandchild) || world.alive(other));
  for (Entity stale : {root, child, grandchild, other}) EXPECT_THROW(world.insert(stale, Vel{1}), std::logic_error);
  // The new entity may occupy one of the freed slots, so this shows that none of the rejected
  // inserts reached it.
  EXPECT_FALSE(world.has<Vel>(fresh));
  EXPECT_EQ(world.query<Pos>().count(), 0u);
}

TEST(Hierarchy, CommandDespawnIsRecursive) {
  World world;
  const Entity root = world.spawn();
  const Entity child = world.spawn_with(Pos{1});
  world.set_parent(child, root);
  Commands commands(world);
  // Only queued here, so the child is still alive on the next line. Applying it also removes the
  // descendants, which world.despawn does not promise: that call has a recursive variant of its
  // own.
  commands.despawn(root);
  EXPECT_TRUE(world.alive(child));
  commands.apply();
  EXPECT_FALSE(world.alive(child));
  EXPECT_EQ(world.entity_count(), 0u);
}

// ---- observers ----

TEST(Observers, AddRunsOnceOnFirstInsertAndEventsReachTheirObservers) {
  World world;
  std::vector<Entity> added;
  world.observe_add<Pos>([&](World& w, Entity e) {
    added.push_back(e);
    // Pos is already stored when the observer runs, so its value can be read and copied into Vel.
    w.insert(e, Vel{w.get<Pos>(e)->v});  // observers may edit the world
  });
  const Entity a = world.spawn();
  Pos& stored = world.insert(a, Pos{4});
  // The observer added another component during the insert. The returned reference must still
  // point to the stored Pos after that.
  EXPECT_EQ(stored.v, 4);
  world.insert(a, Pos{5});  // replacing is not adding
  Commands commands(world);
  const Entity b = commands.spawn(Pos{6});
  commands.apply();
  EXPECT_EQ(added, (std::vector<Entity>{a, b}));
  EXPECT_EQ(world.get<Vel>(b)->v, 6);

  std::vector<std::string> events;
  // Records whether the observer was handed the triggering entity, as 1 or 0. The prefixes show
  // that observers of one event run in the order they were registered.
  world.observe_event("scene_ready", [&](World&, Entity e) { events.push_back("first:" + std::to_string(e == a)); });
  world.observe_event("scene_ready", [&](World&, Entity e) { events.push_back("second:" + std::to_string(e == a)); });
  world.observe_event("other", [&](World&, Entity) { events.push_back("other"); });
  world.trigger("scene_ready", a);
  // An event without observers is not an error and leaves no trace.
  world.trigger("nobody_listens", a);
  EXPECT_EQ(events, (std::vector<std::string>{"first:1", "second:1"}));
}

// ---- move-only values ----

TEST(World, MoveOnlyComponentsAndResources) {
  using Box = std::unique_ptr<int>;
  World world;
  const Entity a = world.spawn_with(std::make_unique<int>(1));
  Commands commands(world);
  // The queue has to hold the value until it is applied and then move it into the world, because
  // it cannot be copied.
  const Entity b = commands.spawn(std::make_unique<int>(2));
  commands.insert(a, std::make_unique<int>(3));
  commands.insert_resource(std::make_unique<int>(4));
  commands.apply();
  int sum = 0;
  world.query<Box>().each([&](Entity, Box& box) { sum += *box; });
  // The queued insert replaced the 1 on the first entity with 3, and the second holds 2, which
  // gives 5.
  EXPECT_EQ(sum, 5);
  EXPECT_EQ(**world.get<Box>(b), 2);
  ASSERT_NE(world.resource<Box>(), nullptr);
  EXPECT_EQ(**world.resource<Box>(), 4);
  // Replacing a resource keeps references to it valid.
  Box* before = world.resource<Box>();
  world.insert_resource(std::make_unique<int>(8));
  EXPECT_EQ(world.resource<Box>(), before);
  EXPECT_EQ(**before, 8);
}

// ---- transforms and visibility ----

TEST(TransformPropagation, ThreeLevelHierarchy) {
  App app;
  app.add_plugin(TransformPlugin{});
  World& w = app.world;
  // Spawns the local values together with the global ones that propagation fills in, so that each
  // node has a place for its results.
  auto node = [&](Transform t, Visibility v) { return w.spawn_with(t, GlobalTransform{}, v, InheritedVisibility{}); };
  const Entity root = node({.translation = {1, 0, 0}, .scale = glm::vec3(2.0f)}, Visibility::Hidden);
  const Entity child =
      node({.translation = {0, 2, 0}, .rotation = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 0, 1))},
           Visibility::Inherited);
  const Entity grandchild = node({.translation = {3, 0, 0}}, Visibility::Inherited);
  const Entity shown = node({}, Visibility::Visible);
  w.set_parent(child, root);
  w.set_parent(grandchild, child);
  w.set_parent(shown, child);
  // A system in Update moves the root; propagation in PostUpdate must see it in the same frame.
  app.add_system(Label::Update, system("move", [root](SystemContext& ctx) {
                   // Written through the plain pointer without a change mark. Propagation has to
                   // pick it up all the same, or the expected z of 1 would be missing on every
                   // node.
                   ctx.world.get<Transform>(root)->translation.z += 1.0f;
                 }).before(kTransformPropagate));
  app.update();

  // GLM matrices are stored by column, so column 3 holds the translation.
  auto at = [&](Entity e) { return glm::vec3(w.get<GlobalTransform>(e)->matrix[3]); };
  auto near = [](glm::vec3 a, glm::vec3 b) { return glm::all(glm::lessThan(glm::abs(a - b), glm::vec3(1e-5f))); };
  EXPECT_TRUE(near(at(root), {1, 0, 1}));
  EXPECT_TRUE(near(at(child), {1, 4, 1}));        // scaled by the root
  // The local (3, 0, 0) turned by 90 degrees about z is (0, 3, 0). Adding the child's (0, 2, 0)
  // gives (0, 5, 0), the root's scale makes it (0, 10, 0), and its position (1, 0, 1) leads to (1,
  // 10, 1).
  EXPECT_TRUE(near(at(grandchild), {1, 10, 1}));  // rotated by the child, then scaled by the root
  auto visible = [&](Entity e) { return w.get<InheritedVisibility>(e)->visible; };
  EXPECT_FALSE(visible(root));
  EXPECT_FALSE(visible(child));
  EXPECT_FALSE(visible(grandchild));
  // Inherited follows the parent, so the hidden root hides two levels. An explicit Visible
  // overrides its ancestors, even though its parent is hidden.
  EXPECT_TRUE(visible(shown));

  *w.get<Visibility>(root) = Visibility::Visible;
  *w.get<Visibility>(child) = Visibility::Hidden;
  app.update();
  // With the values swapped, the child's own Hidden wins over its visible root and passes on to
  // the grandchild. The results of the first update must be replaced, not kept.
  EXPECT_TRUE(visible(root));
  EXPECT_FALSE(visible(child));
  EXPECT_FALSE(visible(grandchild));
  EXPECT_TRUE(visible(shown));
}

}  // namespace
}  // namespace torvane::engine
