// The pilot's torso and head riding on the aircraft: rest states, settling, gating, reflex, bad inputs.
#include <cmath>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

#include "controls/head.hpp"

namespace {

using namespace torvane;
using head::HeadInputs;
using head::HeadSettings;
using head::PilotHead;

constexpr double g = 9.80665;
constexpr double dt = 1.0 / 240.0;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kTorsoKx = 246.74011002723395;

enum class Kind : std::uint8_t { C182 = 0, Spitfire = 1 };

// Level, unaccelerated flight over a real place, optionally banked to the right by `bank_deg`.
HeadInputs level(Kind kind = Kind::C182, double bank_deg = 0.0) {
  HeadInputs in;
  in.kind = std::uint8_t(kind);
  in.accel = {0.0, 0.0, -g};
  in.state = flight::state_from_start({47.0, 8.0, 1200.0, 90.0, 60.0});
  in.state.attitude = in.state.attitude * glm::angleAxis(glm::radians(bank_deg), glm::dvec3(1.0, 0.0, 0.0));
  return in;
}

void run(PilotHead& h, const HeadInputs& in, double seconds, const HeadSettings& s = {}) {
  const int steps = int(std::lround(seconds / dt));
  for (int i = 0; i < steps; ++i) head::step_pilot_head(h, in, s, dt);
}

bool all_finite(const PilotHead& h) {
  const double* f = &h.torso_offset.x;
  for (int i = 0; i < 16; ++i)
    if (!std::isfinite(f[i])) return false;
  return true;
}

// Largest magnitude of the fields that are zero at rest (all but the load factor).
double motion(const PilotHead& h) {
  const double* f = &h.torso_offset.x;
  double m = 0.0;
  for (int i = 0; i < 16; ++i)
    if (i != 12) m = std::max(m, std::fabs(f[i]));
  return m;
}

// A head well away from rest, for the gating tests.
PilotHead disturbed() {
  PilotHead h;
  HeadInputs in = level();
  in.accel = {3.0, -2.0, -2.5 * g};
  in.ang_accel = {4.0, -3.0, 2.0};
  run(h, in, 0.3);
  return h;
}

TEST(PilotHead, GeometryHelpers) {
  EXPECT_EQ(head::neck_pivot(Kind::C182), glm::dvec3(-0.19, -0.27, -0.40));
  EXPECT_EQ(head::neck_pivot(Kind::Spitfire), glm::dvec3(-1.21, 0.0, -0.45));
  EXPECT_EQ(head::neck_pivot(std::uint8_t(7)), glm::dvec3(-1.21, 0.0, -0.45));  // any other kind

  const double q = std::numbers::pi / 2.0;
  auto near = [](glm::dvec3 a, glm::dvec3 b) { return glm::length(a - b) < 1e-12; };
  // Yaw turns the nose right, pitch raises it, roll lowers the right side.
  EXPECT_TRUE(near(head::head_rotation(0, 0, q) * glm::dvec3(1, 0, 0), {0, 1, 0}));
  EXPECT_TRUE(near(head::head_rotation(0, q, 0) * glm::dvec3(1, 0, 0), {0, 0, -1}));
  EXPECT_TRUE(near(head::head_rotation(q, 0, 0) * glm::dvec3(0, 1, 0), {0, 0, 1}));
  // Roll is applied first: the right ear goes down and stays down when the head then turns.
  EXPECT_TRUE(near(head::head_rotation(q, 0, q) * glm::dvec3(0, 1, 0), {0, 0, 1}));
}

TEST(PilotHead, LevelFlightFromRestStaysAtRest) {
  for (Kind kind : {Kind::C182, Kind::Spitfire}) {
    PilotHead h;
    run(h, level(kind), 2.0);
    EXPECT_EQ(h.load_factor, 1.0);
    EXPECT_LT(motion(h), 1e-12);
  }
}

TEST(PilotHead, SteadyPullSettlesTheTorsoDownward) {
  PilotHead h;
  HeadInputs in = level();
  in.accel.z = -2.0 * g;
  run(h, in, 5.0);
  EXPECT_NEAR(h.load_factor, 2.0, 1e-12);
  EXPECT_NEAR(h.torso_offset.z, (-19.6133 + 9.80665) / -799.437956488238, 1e-6);  // ≈ 0.0123 m
  EXPECT_NEAR(h.torso_offset.x, 0.0, 1e-9);
  EXPECT_NEAR(h.torso_offset.y, 0.0, 1e-9);
  // Under load the head bows forward until the stiffened neck (40 + 6 per g beyond 1) holds the extra
  // weight of the head's centre, 2 cm ahead of and 15 cm above the pivot.
  auto balance = [](double pitch) {
    const double lever_x = 0.02 * std::cos(pitch) - 0.15 * std::sin(pitch);
    return -10.0 * g * lever_x + 0.1 * g - 46.0 * pitch;
  };
  double lo = -0.5, hi = 0.0;
  for (int i = 0; i < 60; ++i) (balance(0.5 * (lo + hi)) > 0.0 ? lo : hi) = 0.5 * (lo + hi);
  EXPECT_LT(h.head_angles.y, -0.02);
  EXPECT_NEAR(h.head_angles.y, lo, 1e-7);
}

TEST(PilotHead, HeadLagsAYawAcceleration) {
  // On the Spitfire's centre line the sideways push of a yaw acceleration does not turn the neck, so the
  // head's first step relative to the aircraft is exactly the opposite rotation.
  PilotHead h;
  HeadInputs in = level(Kind::Spitfire);
  in.ang_accel = {0.0, 0.0, 10.0};
  head::step_pilot_head(h, in, {}, dt);
  EXPECT_NEAR(h.head_rates.z, -10.0 * dt, 1e-12);
  EXPECT_NEAR(h.head_angles.z, -10.0 * dt * dt, 1e-14);
}

TEST(PilotHead, ForwardAccelerationIsForgottenOverSeconds) {
  struct Case {
    double accel_x, seconds, baseline;  // baseline.x after `seconds`
  };
  // The baseline follows the seat acceleration with a 5 s time constant but never beyond 2 m/s².
  const Case cases[] = {
      {1.0, 0.5, 1.0 - std::pow(1.0 - dt / 5.0, 120)},
      {1.0, 60.0, 1.0 - std::pow(1.0 - dt / 5.0, 14400)},
      {3.0, 60.0, 2.0 * (1.0 - std::pow(1.0 - dt / 5.0, 14400))},
      {-3.0, 60.0, -2.0 * (1.0 - std::pow(1.0 - dt / 5.0, 14400))},
  };
  for (const Case& c : cases) {
    PilotHead h;
    HeadInputs in = level(Kind::Spitfire);
    in.accel.x = c.accel_x;
    run(h, in, c.seconds);
    EXPECT_NEAR(h.accel_baseline.x, c.baseline, 1e-9) << c.accel_x << " for " << c.seconds << " s";
    EXPECT_EQ(h.accel_baseline.z, 0.0);
    // The torso is pushed back by what the baseline has not yet absorbed.
    EXPECT_NEAR(h.torso_offset.x, -(c.accel_x - h.accel_baseline.x) / kTorsoKx, 1e-4 * std::fabs(c.accel_x))
        << c.accel_x << " for " << c.seconds << " s";
  }
}

TEST(PilotHead, RollRateAcceleratesAnOffCentreSeatOnly) {
  struct Case {
    Kind kind;
    double inward, below;  // lateral and vertical offsets of the neck pivot from the roll axis, m
  };
  const double p = 2.0;
  for (const Case& c : {Case{Kind::C182, 0.27, 0.40}, Case{Kind::Spitfire, 0.0, 0.45}}) {
    PilotHead h;
    HeadInputs in = level(c.kind);
    in.state.body_rates = {p, 0.0, 0.0};
    head::step_pilot_head(h, in, {}, dt);
    EXPECT_NEAR(h.accel_baseline.y, c.inward * p * p * (dt / 5.0), 1e-15);  // toward the centre line
    EXPECT_NEAR(h.load_factor, (-g + c.below * p * p) / -g, 1e-12);
  }
}

TEST(PilotHead, TiltReflexLeansAgainstTheBank) {
  struct Case {
    double bank_deg;
    bool on;
    double target;
  };
  const Case cases[] = {
      {40.0, true, -0.17453292519943295}, {-40.0, true, 0.17453292519943295}, {90.0, true, -0.35},
      {-120.0, true, 0.35},               {40.0, false, 0.0},                  {0.0, true, 0.0},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(head::reflex_roll_target(glm::radians(c.bank_deg), c.on), c.target, 1e-12) << c.bank_deg;
  EXPECT_EQ(head::reflex_roll_target(kNaN, true), 0.0);

  // Through the step: with the reflex the head settles rolled left in a right bank; without, it stays level.
  for (bool on : {true, false}) {
    PilotHead h;
    run(h, level(Kind::C182, 40.0), 5.0, HeadSettings{true, on});
    if (on) {
      EXPECT_LT(h.head_angles.x, -0.15);
      EXPECT_GT(h.head_angles.x, -0.5);
    } else {
      EXPECT_NEAR(h.head_angles.x, 0.0, 1e-12);
    }
  }
}

TEST(PilotHead, GatingBySwitchPlacementAndPause) {
  struct Case {
    const char* what;
    bool physics, awaiting, paused, at_rest;  // at_rest: all zero; otherwise unchanged
  };
  const Case cases[] = {
      {"physics off", false, false, false, true},
      {"physics off while paused", false, false, true, true},
      {"awaiting placement", true, true, false, true},
      {"awaiting placement while paused", true, true, true, true},
      {"paused", true, false, true, false},
  };
  const PilotHead start = disturbed();
  ASSERT_GT(motion(start), 1e-3);
  for (const Case& c : cases) {
    PilotHead h = start;
    HeadInputs in = level();
    in.accel = {5.0, 5.0, -3.0 * g};
    in.awaiting_placement = c.awaiting;
    in.paused = c.paused;
    run(h, in, 0.1, HeadSettings{c.physics, true});
    EXPECT_EQ(h, c.at_rest ? PilotHead{} : start) << c.what;
  }
}

TEST(PilotHead, ReturnsToRestAfterAStepInputIsRemoved) {
  for (Kind kind : {Kind::C182, Kind::Spitfire}) {
    PilotHead h;
    HeadInputs push = level(kind, 30.0);
    push.accel = {4.0, -3.0, -3.5 * g};
    push.ang_accel = {8.0, -6.0, 5.0};
    push.state.body_rates = {0.6, -0.3, 0.2};
    double peak = 0.0;
    for (int i = 0; i < 480; ++i) {
      head::step_pilot_head(h, push, {}, dt);
      ASSERT_TRUE(all_finite(h));
      peak = std::max(peak, motion(h));
    }
    EXPECT_GT(peak, 0.05);
    run(h, level(kind), 60.0);
    ASSERT_TRUE(all_finite(h));
    EXPECT_LT(motion(h), 1e-4);
    EXPECT_NEAR(h.load_factor, 1.0, 1e-12);
  }
}

TEST(PilotHead, BadInputsDoNotPoisonTheState) {
  struct Case {
    const char* what;
    void (*spoil)(HeadInputs&);
  };
  // Components that are not numbers count as zero, so each spoiled run matches the clean one.
  const Case cases[] = {
      {"accel x NaN", [](HeadInputs& in) { in.accel.x = kNaN; }},
      {"accel z NaN", [](HeadInputs& in) { in.accel.z = kNaN; }},
      {"angular accel NaN", [](HeadInputs& in) { in.ang_accel = {kNaN, kNaN, kNaN}; }},
      {"body rate NaN", [](HeadInputs& in) { in.state.body_rates.y = kNaN; }},
      {"body rate infinite", [](HeadInputs& in) { in.state.body_rates.x = kInf; }},
      {"attitude NaN", [](HeadInputs& in) { in.state.attitude = glm::dquat(kNaN, kNaN, kNaN, kNaN); }},
  };
  for (const Case& c : cases) {
    HeadInputs clean = level();
    clean.accel = {0.0, 1.0, 0.0};  // the spoiled components are zero in the clean run
    HeadInputs spoiled = clean;
    c.spoil(spoiled);
    PilotHead a = disturbed(), b = disturbed();
    run(a, clean, 1.0);
    run(b, spoiled, 1.0);
    ASSERT_TRUE(all_finite(b)) << c.what;
    EXPECT_LT(motion(PilotHead{a.torso_offset - b.torso_offset, a.torso_velocity - b.torso_velocity,
                               a.head_angles - b.head_angles, a.head_rates - b.head_rates, 0.0,
                               a.accel_baseline - b.accel_baseline}),
              1e-9)
        << c.what;
    EXPECT_NEAR(a.load_factor, b.load_factor, 1e-12) << c.what;
  }

  // Infinite accelerations are limited (15 g, 50 rad/s²), not dropped.
  PilotHead h;
  HeadInputs in = level();
  in.accel = {kInf, -kInf, kInf};
  in.ang_accel = {kInf, -kInf, kInf};
  head::step_pilot_head(h, in, {}, dt);
  ASSERT_TRUE(all_finite(h));
  // Seat: +15 g plus the limited angular acceleration acting on the C182 pivot (α × r)_z = -23 m/s².
  EXPECT_NEAR(h.load_factor, (147.09975 + 50.0 * -0.27 - 50.0 * 0.19) / -g, 1e-12);

  // Finite rates so large that the seat acceleration overflows: the head is reset to rest at once.
  h = disturbed();
  in = level();
  in.state.body_rates = {1e160, 0.0, 0.0};
  head::step_pilot_head(h, in, {}, dt);
  EXPECT_EQ(h, PilotHead{});
}

TEST(PilotHead, KeysToggleTheSwitches) {
  struct Case {
    bool j, o;
    HeadSettings after;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {false, false, {true, true}, {}},
      {true, false, {false, true}, {"head simulation: off"}},
      {false, true, {true, false}, {"head-tilt reflex (OKCR): off"}},
      {true, true, {false, false}, {"head simulation: off", "head-tilt reflex (OKCR): off"}},
  };
  for (const Case& c : cases) {
    HeadSettings s;
    EXPECT_EQ(head::apply_head_keys(s, c.j, c.o), c.lines);
    EXPECT_EQ(s.physics, c.after.physics);
    EXPECT_EQ(s.tilt_reflex, c.after.tilt_reflex);
  }
  HeadSettings s{false, false};
  EXPECT_EQ(head::apply_head_keys(s, true, true),
            (std::vector<std::string>{"head simulation: on", "head-tilt reflex (OKCR): on"}));
}

}  // namespace
