// The flight model: atmosphere, aerodynamics and propulsion, wheels and crashes, the integrator, its
// robustness against bad input, and loose checks against published performance of the two aircraft.
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "flight/aircraft_defs.hpp"
#include "flight/flight_aero.hpp"
#include "flight/flight_ground.hpp"
#include "flight/flight_model.hpp"
#include "flight/flight_motion.hpp"
#include "flight/flight_state.hpp"
#include "world/geo.hpp"

namespace {

using namespace torvane::flight;

// The tests write durations as step counts of this size, so 240 * 10 steps are ten seconds.
// Changing it without those counts changes how long each run lasts.
constexpr double dt = 1.0 / 240.0;
constexpr double g0 = 9.80665;
constexpr double knot = 0.514444;  // m/s
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The fields are latitude, longitude, altitude, heading and speed, in degrees, metres and m/s.
// Tests copy it and change one field; a speed of zero turns it into a standing start, which also
// changes attitude and throttle in initial_state and initial_throttle.
const StartPosition default_start{47.2602, 11.43, 2000.0, 262.0, 50.0};

// The same height comes back for every position. A NaN height is handed on as a present value,
// which differs from returning no value, and NoGroundKnownMeansNoContact needs both forms.
TerrainHeightFn flat_ground(double height) {
  return [height](double, double) { return std::optional<double>(height); };
}

// Multiplying on the right turns the aircraft about its own y axis and not a world axis. With x
// forward and z down, a positive theta moves the nose from +x towards -z, so it means nose up. The
// dquat arguments start with w, the cosine of the half angle.
glm::dquat pitched(glm::dquat q, double theta) {
  return q * glm::dquat(std::cos(0.5 * theta), 0.0, std::sin(0.5 * theta), 0.0);
}
// This is the same construction about the body x axis: a positive phi moves the right wing from +y
// towards +z, which is down.
glm::dquat rolled(glm::dquat q, double phi) {
  return q * glm::dquat(std::cos(0.5 * phi), std::sin(0.5 * phi), 0.0, 0.0);
}

// The third column of the east-north-up basis is the local vertical. It is recomputed from the
// position, because up in Earth-centred axes differs from place to place.
glm::dvec3 up_at(const FlightState& s) { return glm::dmat3(torvane::geo::enu_matrix_at(s.position))[2]; }
double height_of(const FlightState& s) { return torvane::geo::ecef_to_geodetic(s.position).height_m; }

// All thirteen numbers of the state are checked, since one NaN in any of them would spread to the
// others in later steps.
bool finite_state(const FlightState& s) {
  const double v[] = {s.attitude.x, s.attitude.y, s.attitude.z, s.attitude.w, s.position.x, s.position.y,
                      s.position.z, s.velocity.x, s.velocity.y, s.velocity.z, s.body_rates.x, s.body_rates.y,
                      s.body_rates.z};
  for (double x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

// Comparing bytes and not values lets a state holding NaN equal its own copy, which == would deny.
// It is also stricter than ==, because 0.0 and -0.0 count as different and padding bytes would be
// compared too.
bool same_bits(const FlightState& a, const FlightState& b) { return std::memcmp(&a, &b, sizeof(FlightState)) == 0; }

// A body that feels nothing but gravity: no wing, no propeller, no wheels below it.
AeroParams inert_body() {
  // Mass and inertia stay real, so the integrator divides by sensible numbers while the loads
  // vanish. Both power_max and static_thrust are cleared because thrust is bounded by each of them
  // separately.
  AeroParams p = aircraft_params(SelectedAircraft::C182);
  p.wing_area = 0.0;
  p.power_max = 0.0;
  p.static_thrust = 0.0;
  return p;
}

// ---- atmosphere and tables ----

TEST(FlightAtmosphere, TableLookupClampsAndInterpolates) {
  // The segments have unequal widths and slopes of opposite sign, so a lookup that assumed even
  // spacing would fail. At x = 2.0, halfway from 1 to 3, the value is 3.0 + 0.5 * (-1.0 - 3.0) =
  // 1.0.
  const Table t = {{0.0, 1.0}, {1.0, 3.0}, {3.0, -1.0}};
  // A table with one row has no segment to interpolate in, so its value must hold on both sides.
  const Table one = {{2.0, 7.0}};
  struct Case {
    const Table* table;
    double x, y;
  } cases[] = {
      {&t, -5.0, 1.0}, {&t, 0.0, 1.0}, {&t, 0.25, 1.5}, {&t, 1.0, 3.0},  {&t, 2.0, 1.0},
      {&t, 3.0, -1.0}, {&t, 9.0, -1.0}, {&one, -1.0, 7.0}, {&one, 5.0, 7.0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(table_lookup(*c.table, c.x), c.y) << "x = " << c.x;
}

TEST(FlightAtmosphere, DensityLayers) {
  EXPECT_DOUBLE_EQ(isa_density(0.0), 1.225);
  // Height has a lower limit: the density stops growing somewhere at or above -500 m. The next
  // check shows that this limit lies below sea level, as the density there still exceeds 1.225.
  EXPECT_DOUBLE_EQ(isa_density(-2000.0), isa_density(-500.0));
  EXPECT_GT(isa_density(-500.0), 1.225);
  // The two layers meet at 11 km within a tenth of a percent; above, the exponential layer applies.
  EXPECT_NEAR(isa_density(10999.999), isa_density(11000.0), 0.001 * 0.3639);
  EXPECT_DOUBLE_EQ(isa_density(11000.0), 0.3639);
  // The upper layer falls by a factor e for every 6341.6 m, and 17341.6 is 11000 + 6341.6, exactly
  // one such height above the boundary.
  EXPECT_NEAR(isa_density(17341.6), 0.3639 / std::numbers::e, 1e-12);
  EXPECT_NEAR(isa_density(5000.0), 0.7364, 0.001);  // standard atmosphere table
}

TEST(FlightPropulsion, EnginePowerWithAltitude) {
  const AeroParams cessna = aircraft_params(SelectedAircraft::C182);
  const AeroParams spitfire = aircraft_params(SelectedAircraft::Spitfire);
  // This is the density ratio at 5000 m, down to which the supercharged engine holds full power.
  // Below it the altitude law runs on sigma / sigma_c, so half of sigma_c gives 1.132 * 0.5 -
  // 0.132 = 0.434. The other engine applies the law to sigma itself and reaches zero at 0.132 /
  // 1.132, about 0.117.
  const double sigma_c = isa_density(5000.0) / 1.225;
  struct Case {
    const AeroParams* params;
    double sigma, factor;
  } cases[] = {
      {&cessna, 1.0, 1.0},
      {&cessna, 0.132 / 1.132, 0.0},
      {&cessna, 0.05, 0.0},  // never negative
      {&spitfire, 1.0, 1.0},
      {&spitfire, sigma_c, 1.0},
      {&spitfire, 0.5 * sigma_c, 1.132 * 0.5 - 0.132},
  };
  for (const Case& c : cases) EXPECT_NEAR(power_factor(*c.params, c.sigma), c.factor, 1e-12) << c.sigma;
}

TEST(FlightPropulsion, ThrustLimits) {
  const AeroParams p = aircraft_params(SelectedAircraft::C182);
  EXPECT_EQ(propeller_thrust(p, 1.0, 0.0, 1.0, 1.0), 0.0);               // no efficiency standing still
  EXPECT_EQ(propeller_thrust(p, 0.0, 40.0, 1.0, 1.0), 0.0);              // closed throttle
  // At 10 m/s the efficiency formula used below gives about 0.30, and 171500 * 0.30 / 10 is over
  // 5100 N, so the ceiling of 3800 N decides.
  EXPECT_DOUBLE_EQ(propeller_thrust(p, 1.0, 10.0, 1.0, 1.0), 3800.0);    // static ceiling at low speed
  EXPECT_DOUBLE_EQ(propeller_thrust(p, 5.0, 10.0, 1.0, 1.0), 3800.0);    // throttle clamped to 1
  // Efficiency rises towards 0.82 as speed grows. At 60 m/s it is about 0.77, which makes the
  // expected half-throttle thrust about 1095 N, well below the static ceiling, so this case tests
  // the power formula itself.
  const double eta = 0.82 * (1.0 - std::exp(-60.0 / 22.0));
  EXPECT_DOUBLE_EQ(propeller_thrust(p, 0.5, 60.0, 1.0, 1.0), 0.5 * 171500.0 * eta / 60.0);
}

// ---- aerodynamics ----

struct AeroFixture : ::testing::Test {
  // Loads on an aircraft at sea level at `speed` and angle of attack `alpha`, wings level, no rates.
  static AeroLoads loads(SelectedAircraft kind, double speed, double alpha, FlightControls c = {},
                         double height_above_ground = 1e9) {
    // Calling aero_loads directly keeps gravity, wheels and integration out of the result. The air
    // data must be derived from the same body velocity, or the angles and the force directions
    // would disagree.
    AeroInput in;
    // Body z points down, so a positive alpha gives a positive z component: the aircraft sinks
    // relative to its own nose and meets the air from below.
    in.body_velocity = speed * glm::dvec3(std::cos(alpha), 0.0, std::sin(alpha));
    in.air = air_data(in.body_velocity);
    // The huge default height keeps ground effect out unless a test asks for it.
    in.height_above_ground = height_above_ground;
    return aero_loads(aircraft_params(kind), c, in);
  }
  // Lift coefficient seen in the force at right angles to the flow (no thrust, no elevator).
  static double lift_coefficient(SelectedAircraft kind, double alpha, FlightControls c = {}, double hag = 1e9) {
    const double speed = 50.0;
    const AeroLoads l = loads(kind, speed, alpha, c, hag);
    // This direction is perpendicular to the velocity (cos alpha, 0, sin alpha), so drag drops out
    // of the dot product and only lift remains.
    const glm::dvec3 lift_dir(std::sin(alpha), 0.0, -std::cos(alpha));
    const AeroParams p = aircraft_params(kind);
    // Dividing by dynamic pressure times wing area removes speed and size, which is why the 50 m/s
    // chosen above does not matter to the expected values.
    return glm::dot(l.force, lift_dir) / (0.5 * 1.225 * speed * speed * p.wing_area);
  }
};

TEST_F(AeroFixture, LiftFromTableUpToHalfRadianThenFlatPlate) {
  // This offset sits just past the switch at 0.5 rad. The table still gives 0.85 at exactly 0.5,
  // while 0.9 * sin(2 alpha) gives about 0.757 right after it, so the curve has a step there. The
  // offset itself shifts the lift by about 1e-9, far below the tolerance.
  const double eps = 1e-9;
  struct Case {
    SelectedAircraft kind;
    double alpha, cl;
  } cases[] = {
      {SelectedAircraft::Spitfire, 0.0, 0.15},
      {SelectedAircraft::Spitfire, 0.5, 0.85},
      {SelectedAircraft::Spitfire, 0.5 + eps, 0.9 * std::sin(1.0)},
      {SelectedAircraft::Spitfire, -0.5, -0.7},
      {SelectedAircraft::Spitfire, -0.5 - eps, -0.9 * std::sin(1.0)},
      {SelectedAircraft::C182, 0.305, 1.78},
      {SelectedAircraft::C182, 1.2, 0.9 * std::sin(2.4)},
  };
  for (const Case& c : cases) EXPECT_NEAR(lift_coefficient(c.kind, c.alpha), c.cl, 1e-6) << c.alpha;
}

TEST_F(AeroFixture, FlapsClampToTheirTableAndGroundEffectRaisesLift) {
  const auto with_flaps = [](double deg) {
    FlightControls c;
    c.flap_deg = deg;
    return c;
  };
  const double alpha = 0.1;
  const auto cl = [&](double flaps) { return lift_coefficient(SelectedAircraft::C182, alpha, with_flaps(flaps)); };
  // Exact equality is intended: a setting beyond the table must be clamped before use and then
  // follow the same arithmetic, not merely come close.
  EXPECT_EQ(cl(40.0), cl(30.0));
  EXPECT_EQ(cl(-10.0), cl(0.0));
  EXPECT_NEAR(cl(30.0) - cl(0.0), 0.45, 1e-9);

  // This is the reference for the ground effect checks. The effect has to be gone entirely at a
  // height of one span, hence the exact comparison, and it reaches its full 15 percent at height
  // zero.
  const double free_air = lift_coefficient(SelectedAircraft::C182, alpha, {}, 1e9);
  EXPECT_EQ(lift_coefficient(SelectedAircraft::C182, alpha, {}, 10.91), free_air);  // one span up: none
  EXPECT_NEAR(lift_coefficient(SelectedAircraft::C182, alpha, {}, 0.0) / free_air, 1.15, 1e-9);
}

// Each control, deflected alone in cruise, turns the aircraft the way its sign says.
TEST(FlightControlSense, ControlsTurnTheRightWay) {
  struct Case {
    const char* name;
    // A pointer to member lets one loop deflect any control by name while the others keep their
    // defaults.
    double FlightControls::*field;
    int axis;  // of ang_accel: 0 roll right, 1 nose up, 2 nose right
  } cases[] = {
      {"aileron", &FlightControls::aileron, 0},
      {"elevator", &FlightControls::elevator, 1},
      {"trim", &FlightControls::trim, 1},
      {"rudder", &FlightControls::rudder, 2},
  };
  for (SelectedAircraft kind : {SelectedAircraft::C182, SelectedAircraft::Spitfire}) {
    for (const Case& c : cases) {
      // Each probe builds a new state and a new model, so no earlier angle of attack adds a rate
      // term and the deflection is the only difference between two calls.
      const auto ang_accel = [&](double deflection) {
        FlightState s = initial_state(default_start, kind);
        FlightControls controls;
        controls.throttle = 0.75;
        controls.*c.field = deflection;
        return make_flight_model(kind)->step(s, controls, {}, dt).ang_accel[c.axis];
      };
      // The comparison is with the centred control and not with zero, because the aircraft need
      // not be in balance with its controls centred, least of all in pitch.
      EXPECT_GT(ang_accel(0.5), ang_accel(0.0)) << c.name << " " << display_name(kind);
      EXPECT_LT(ang_accel(-0.5), ang_accel(0.0)) << c.name << " " << display_name(kind);
    }
  }
}

TEST(FlightStep, AtRestOnlyGravityActs) {
  for (SelectedAircraft kind : {SelectedAircraft::C182, SelectedAircraft::Spitfire}) {
    StartPosition start = default_start;
    start.speed = 0.0;
    FlightState s = initial_state(start, kind);
    FlightControls c;
    // Full throttle and full deflections are set on purpose: with no airflow, neither the surfaces
    // nor the propeller may produce any load.
    c.throttle = 1.0;
    c.aileron = 1.0;
    c.rudder = -1.0;
    const FlightOutput out = make_flight_model(kind)->step(s, c, {}, dt);
    EXPECT_EQ(out.airspeed, 0.0);
    // A sideslip angle found by dividing by airspeed would be NaN here, and this comparison would
    // then fail.
    EXPECT_EQ(out.beta, 0.0);
    EXPECT_NEAR(glm::length(out.accel), 0.0, 1e-9);  // free fall: the accelerometer reads nothing
    EXPECT_EQ(out.ang_accel, glm::dvec3(0.0));
    EXPECT_FALSE(out.on_ground);
    // No terrain function was passed, so the height above ground is unknown. It is reported as NaN
    // and not as zero, which would look like contact.
    EXPECT_TRUE(std::isnan(out.agl));
  }
}

// Below 10 m/s the angle-of-attack rate is not used, but the angle is still remembered.
TEST(FlightStep, AngleOfAttackRateUsesTheStepBeforeEvenAtLowSpeed) {
  // The velocity stays level while the attitude is pitched, so the pitch angle equals the angle of
  // attack.
  const auto state_at = [](double speed, double alpha) {
    StartPosition start = default_start;
    start.speed = speed;
    FlightState s = state_from_start(start);
    s.attitude = pitched(s.attitude, alpha);
    return s;
  };
  // With no argument the model has no earlier step and therefore no rate, which gives the
  // baseline. Otherwise a slow step comes first and leaves its angle behind for the fast one.
  const auto pitch_accel = [&](std::optional<double> slow_alpha) {
    AeroModel model(aircraft_params(SelectedAircraft::C182));
    if (slow_alpha) {
      FlightState slow = state_at(5.0, *slow_alpha);
      model.step(slow, {}, {}, dt);
      // The angle kept is the one from the start of the step. Gravity alone adds about 0.04 m/s of
      // sink in a step, which at 5 m/s would move the angle by some 0.008 rad and fail this check.
      EXPECT_NEAR(*model.prev_alpha(), *slow_alpha, 1e-9);
    }
    FlightState fast = state_at(40.0, 0.05);
    return model.step(fast, {}, {}, dt).ang_accel.y;
  };
  EXPECT_NEAR(pitch_accel(0.05), pitch_accel(std::nullopt), 1e-9);  // same angle: no rate
  // Going from 0 to 0.05 rad within one step is a rate of 12 rad/s, enough to show clearly in the
  // pitching moment.
  EXPECT_GT(std::fabs(pitch_accel(0.0) - pitch_accel(std::nullopt)), 0.1);
}

// ---- ground contact and crashes, in a plain frame: identity attitude, ground up = -z ----

struct GearFixture : ::testing::Test {
  // The plane passes through the origin with its normal along -z. With an identity attitude the
  // body axes match the world axes, so a wheel's depth is its body z less the height of the centre
  // of gravity.
  GroundPlane ground{glm::dvec3(0.0), glm::dvec3(0.0, 0.0, -1.0)};
  AeroParams cessna = aircraft_params(SelectedAircraft::C182);

  // The Cessna with its centre of gravity `cg_height` above the plane, level.
  static FlightState at(double cg_height, glm::dvec3 velocity = glm::dvec3(0.0)) {
    FlightState s;
    s.position = {0.0, 0.0, -cg_height};
    s.velocity = velocity;
    return s;
  }
};

TEST_F(GearFixture, WheelOnThePlaneIsFree) {
  // Contact starts only at a depth greater than zero. The main wheels hang 1.355 m below the
  // centre of gravity, so one millimetre lower is enough to touch.
  const GearContact touching = gear_contact(cessna, ground, at(1.355), {});  // main wheels exactly on it
  EXPECT_FALSE(touching.on_ground);
  EXPECT_EQ(touching.force, glm::dvec3(0.0));
  EXPECT_TRUE(gear_contact(cessna, ground, at(1.354), {}).on_ground);
}

TEST_F(GearFixture, PenetrationIsCappedAtHalfAMetre) {
  // The smallest depth is 0.56 so that the nose wheel, at 0.505, is past the cap as well. All
  // three wheels then push with 45000 N, however deep the aircraft sits.
  for (double main_depth : {0.56, 1.0, 5.0}) {  // the nose wheel is 0.055 m less deep
    const GearContact c = gear_contact(cessna, ground, at(1.355 - main_depth), {});
    EXPECT_NEAR(c.force.z, -3 * 45000.0, 1e-6) << main_depth;
    EXPECT_NEAR(glm::length(glm::dvec3(c.force.x, c.force.y, 0.0)), 0.0, 1e-9);  // at rest: no friction
  }
}

TEST_F(GearFixture, WheelsNeverPullDown) {
  // The main wheels are 1 cm in, but the damping from rising at 10 m/s outweighs the spring, and
  // the load is held at zero. Friction goes with the load, so the forward and sideways speed must
  // leave no force either. The wheels still count as on the ground.
  const GearContact c = gear_contact(cessna, ground, at(1.345, {3.0, 1.0, -10.0}), {});  // rising fast
  EXPECT_TRUE(c.on_ground);
  EXPECT_EQ(c.force, glm::dvec3(0.0));
}

TEST_F(GearFixture, BrakesActOnTheMainWheelsOnly) {
  AeroParams steer_only = cessna;  // only the steerable wheel reaches the ground
  // Entry 0 is the steerable wheel and entries 1 and 2 are the main wheels; the order matters.
  // With the centre of gravity at 1.3 m, a point at 1.4 is 0.1 m in and one at 1.0 hangs 0.3 m
  // clear.
  steer_only.gear_points = {glm::dvec3(0.0, 0.0, 1.4), glm::dvec3(0.0, -1.0, 1.0), glm::dvec3(0.0, 1.0, 1.0)};
  AeroParams mains_only = cessna;
  mains_only.gear_points = {glm::dvec3(0.0, 0.0, 1.0), glm::dvec3(0.0, -1.0, 1.4), glm::dvec3(0.0, 1.0, 1.4)};
  struct Case {
    const AeroParams* params;
    double brakes, mu;
  } cases[] = {
      {&steer_only, 0.0, 0.02}, {&steer_only, 1.0, 0.02}, {&mains_only, 0.0, 0.02}, {&mains_only, 1.0, 0.52},
      {&mains_only, 0.5, 0.27},
  };
  // The expected friction is 0.02 for rolling plus 0.5 times the brake setting on the main wheels:
  // half brakes give 0.02 + 0.25 = 0.27.
  for (const Case& c : cases) {
    FlightControls controls;
    controls.brakes = c.brakes;
    // Rolling forward at 20 m/s: tanh(40) is 1 to the last bit.
    const GearContact g = gear_contact(*c.params, ground, at(1.3, {20.0, 0.0, 0.0}), controls);
    ASSERT_TRUE(g.on_ground);
    // Drag and support both point along negative axes here. Their ratio is the friction
    // coefficient whatever the load, so spring and damper values do not enter.
    EXPECT_NEAR(-g.force.x / -g.force.z, c.mu, 1e-12) << c.brakes;
  }
}

TEST_F(GearFixture, SinkRateAndAirframeContactCrash) {
  const glm::dvec3 down(0.0, 0.0, 1.0);
  // The last argument tells the check whether a wheel touches, and sink rate counts only when it
  // does. The limit lies between 5.9 and 6.1 m/s.
  EXPECT_TRUE(crash_detected(cessna, ground, at(1.3, 6.1 * down), true));
  EXPECT_FALSE(crash_detected(cessna, ground, at(1.3, 5.9 * down), true));
  EXPECT_FALSE(crash_detected(cessna, ground, at(3.0, 20.0 * down), false));  // wheels free: sink is fine
  // The attitude is level despite the name; the nose point is 5 cm into the plane. With no
  // velocity and the wheels flagged as free, only contact of the airframe can cause this crash.
  FlightState nose_down = at(0.8);  // nose point 0.85 below the centre of gravity
  EXPECT_TRUE(crash_detected(cessna, ground, nose_down, false));
}

// ---- the whole step over the ellipsoid ----

// A wing tip below the ground crashes even with all wheels free.
TEST(FlightStep, WingTipStrikeCrashesWithWheelsFree) {
  for (SelectedAircraft kind : {SelectedAircraft::C182, SelectedAircraft::Spitfire}) {
    const AeroParams p = aircraft_params(kind);
    FlightState s = initial_state(default_start, kind);
    s.attitude = rolled(s.attitude, 1.3);  // right wing down, steeply
    const glm::dvec3 up = up_at(s);
    // Depth is how far a body point lies below the centre of gravity along the local vertical; a
    // negative value means above it.
    const auto depth = [&](glm::dvec3 body_point) { return -glm::dot(s.attitude * body_point, up); };
    double tip = 0.0, wheels = -1e9;
    for (glm::dvec3 point : p.structure_points) tip = std::max(tip, depth(point));
    for (glm::dvec3 point : p.gear_points) wheels = std::max(wheels, depth(point));
    // This guards the setup: the tip must be at least 10 cm lower than the lowest wheel, so that
    // ground 5 cm above the tip still leaves the wheels 5 cm clear. Changed aircraft geometry
    // would stop the test here and not give a misleading result.
    ASSERT_LT(wheels, tip - 0.1);
    const double ground = height_of(s) - tip + 0.05;
    const FlightOutput out = make_flight_model(kind)->step(s, {}, flat_ground(ground), dt);
    EXPECT_FALSE(out.on_ground) << display_name(kind);
    EXPECT_TRUE(out.crashed) << display_name(kind);
  }
}

TEST(FlightStep, TouchdownSinkRateDecidesTheCrash) {
  struct Case {
    double sink;
    bool crashed;
  } cases[] = {{5.9, false}, {6.1, true}};
  for (const Case& c : cases) {
    StartPosition start = default_start;
    start.speed = 30.0;
    FlightState s = initial_state(start, SelectedAircraft::C182);
    // The start velocity is level, so what is subtracted along the vertical is the whole sink
    // rate, and the 30 m/s of forward speed must not count towards it.
    s.velocity -= c.sink * up_at(s);
    const double ground = height_of(s) - 1.355 + 0.01;  // main wheels 1 cm in
    const FlightOutput out = make_flight_model(SelectedAircraft::C182)->step(s, {}, flat_ground(ground), dt);
    EXPECT_TRUE(out.on_ground);
    EXPECT_EQ(out.crashed, c.crashed) << c.sink;
  }
}

TEST(FlightStep, NoGroundKnownMeansNoContact) {
  StartPosition start = default_start;
  // If missing or NaN ground were taken as height zero, the aircraft would be 300 m under it and
  // crash, so this altitude exposes such a default.
  start.alt = -300.0;  // below the ellipsoid, where any ground would be far above
  start.speed = 0.0;
  const TerrainHeightFn nothing = [](double, double) { return std::optional<double>(); };
  const TerrainHeightFn not_a_number = flat_ground(nan);
  for (const TerrainHeightFn* terrain : {&nothing, &not_a_number}) {
    FlightState s = initial_state(start, SelectedAircraft::C182);
    const FlightOutput out = make_flight_model(SelectedAircraft::C182)->step(s, {}, *terrain, dt);
    EXPECT_FALSE(out.on_ground);
    EXPECT_FALSE(out.crashed);
    EXPECT_TRUE(std::isnan(out.agl));
  }
}

TEST(FlightStep, TerrainIsAskedOnceAtTheAircraft) {
  FlightState s = initial_state(default_start, SelectedAircraft::C182);
  std::vector<std::pair<double, double>> calls;
  const TerrainHeightFn record = [&](double lat, double lon) {
    calls.emplace_back(lat, lon);
    return std::optional<double>(600.0);
  };
  const FlightOutput out = make_flight_model(SelectedAircraft::C182)->step(s, {}, record, dt);
  // The lookup must use the position before the step: at 50 m/s one step covers about 0.2 m, some
  // 2.7e-6 degrees of longitude here, far more than the tolerance allows.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NEAR(calls[0].first, default_start.lat, 1e-9);
  EXPECT_NEAR(calls[0].second, default_start.lon, 1e-9);
  EXPECT_NEAR(out.agl, 1400.0, 1e-6);
}

// Both aircraft stand on their wheels: after settling the wheels carry the weight, the attitude is the
// ground attitude and the centre of gravity sits at the standing height less the spring sag.
TEST(FlightStep, WheelsCarryTheWeightAtRest) {
  struct Case {
    SelectedAircraft kind;
    double pitch_deg;
  } cases[] = {{SelectedAircraft::C182, 0.0}, {SelectedAircraft::Spitfire, 13.1}};
  for (const Case& c : cases) {
    const double ground = 574.0;
    // A speed of zero makes initial_state choose the standing attitude. The extra 2 cm lets the
    // aircraft drop onto its wheels, so contact and settling are exercised as well.
    StartPosition start{47.2602, 11.43, ground + standing_height(c.kind) + 0.02, 262.0, 0.0};
    FlightState s = initial_state(start, c.kind);
    auto model = make_flight_model(c.kind);
    FlightControls controls;
    controls.brakes = 1.0;
    FlightOutput out;
    for (int i = 0; i < 240 * 10; ++i) out = model->step(s, controls, flat_ground(ground), dt);
    SCOPED_TRACE(std::string(display_name(c.kind)));
    EXPECT_TRUE(out.on_ground);
    EXPECT_FALSE(out.crashed);
    EXPECT_LT(glm::length(s.velocity), 0.01);
    // An accelerometer at rest on the ground reads one g upwards, against nothing in free fall, so
    // this shows that the wheels hold up the full weight.
    EXPECT_NEAR(glm::length(out.accel), g0, 0.01);
    const Attitude a = attitude_from_state(s);
    // A whole degree is allowed because the wheels carry different loads and their springs sag by
    // different amounts, which tilts the aircraft slightly.
    EXPECT_NEAR(a.pitch, c.pitch_deg, 1.0);
    EXPECT_NEAR(a.roll, 0.0, 0.01);
    EXPECT_NEAR(a.heading, 262.0, 0.01);
    EXPECT_GT(out.agl, standing_height(c.kind) - 0.35);
    EXPECT_LT(out.agl, standing_height(c.kind));
  }
}

// On the ground, right rudder steers the nose right: the nose wheel turns right, the tail wheel left.
TEST(FlightStep, RudderSteersOnTheGround) {
  for (SelectedAircraft kind : {SelectedAircraft::C182, SelectedAircraft::Spitfire}) {
    for (double rudder : {-1.0, 1.0}) {
      const double ground = 574.0;
      StartPosition start{47.2602, 11.43, ground + standing_height(kind), 262.0, 0.0};
      FlightState s = initial_state(start, kind);
      // The speed is added by hand. Asking for it in the start position would give a flying start,
      // level and, for the tail-wheel type, raised to 100 m/s, in place of the ground attitude.
      s.velocity = 6.0 * (s.attitude * glm::dvec3(1.0, 0.0, 0.0));
      auto model = make_flight_model(kind);
      FlightControls controls;
      controls.rudder = rudder;
      for (int i = 0; i < 240 * 2; ++i) model->step(s, controls, flat_ground(ground), dt);
      // A plain difference is enough, as a heading of 262 leaves 98 degrees before it would wrap
      // to zero on the right.
      const double turned = attitude_from_state(s).heading - 262.0;
      // The product is positive when the turn has the sign of the rudder, so one check covers both
      // directions and asks for at least 2 degrees.
      EXPECT_GT(turned * rudder, 2.0) << display_name(kind) << " rudder " << rudder;
    }
  }
}

// ---- integration ----

// With no aerodynamics, semi-implicit Euler gives v_n = v0 + n a dt and x_n = x0 + n v0 dt + a dt² n(n+1)/2.
TEST(FlightIntegration, FreeFallMatchesTheClosedForm) {
  AeroModel model(inert_body());
  StartPosition start = default_start;
  start.speed = 0.0;
  FlightState s = initial_state(start, SelectedAircraft::C182);
  const glm::dvec3 p0 = s.position;
  // One fixed vertical serves the whole fall: the body drops along it from rest, so the direction
  // of gravity does not change on the way.
  const glm::dvec3 up = up_at(s);
  const int n = 240 * 5;
  FlightOutput out;
  for (int i = 0; i < n; ++i) out = model.step(s, {}, {}, dt);
  EXPECT_NEAR(glm::distance(s.velocity, -g0 * n * dt * up), 0.0, 1e-9);
  // After 5 s this is about 122.69 m of fall, while the continuous g t² / 2 gives 122.58. The
  // tolerance is far smaller than that gap, so updating position before velocity, or changing to
  // another integration scheme, fails here.
  const glm::dvec3 expected = p0 - g0 * dt * dt * 0.5 * n * (n + 1) * up;
  EXPECT_NEAR(glm::distance(s.position, expected), 0.0, 1e-6);
  EXPECT_NEAR(glm::length(out.accel), 0.0, 1e-9);
}

// A constant moment about one principal axis from rest: the rate grows linearly and the attitude turns
// about that axis by the sum of the new rates times dt.
TEST(FlightIntegration, SpinUpMatchesTheClosedForm) {
  const AeroParams p = aircraft_params(SelectedAircraft::Spitfire);
  const glm::dvec3 axes[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const double inertia[] = {p.ixx, p.iyy, p.izz};
  for (int k = 0; k < 3; ++k) {
    FlightState s;
    const double moment = 1000.0;
    const int n = 240;
    glm::dvec3 ang_accel(0.0);
    // With rotation about a single principal axis the gyroscopic coupling is zero, which is what
    // makes the closed form hold.
    for (int i = 0; i < n; ++i) ang_accel = integrate_motion(s, p, glm::dvec3(0.0), moment * axes[k], dt);
    const double rate_accel = moment / inertia[k];
    EXPECT_NEAR(glm::distance(ang_accel, rate_accel * axes[k]), 0.0, 1e-12);
    EXPECT_NEAR(glm::distance(s.body_rates, rate_accel * n * dt * axes[k]), 0.0, 1e-12);
    const double angle = rate_accel * dt * dt * 0.5 * n * (n + 1);
    const glm::dquat expected(std::cos(0.5 * angle), std::sin(0.5 * angle) * axes[k]);
    // A quaternion and its negative describe the same rotation, so the absolute value of the dot
    // product is compared with 1.
    EXPECT_NEAR(std::fabs(glm::dot(s.attitude, expected)), 1.0, 1e-12) << k;
  }
}

TEST(FlightIntegration, ZeroRatesOnlyRenormaliseTheAttitude) {
  FlightState s;
  // The scale of 1.001 stands for accumulated rounding drift. With zero rates the step has to
  // bring the length back to 1 without turning anything, so the unused components stay exactly
  // zero.
  s.attitude = glm::dquat(0.6, 0.0, 0.8, 0.0) * 1.001;
  integrate_motion(s, aircraft_params(SelectedAircraft::C182), glm::dvec3(0.0), glm::dvec3(0.0), dt);
  EXPECT_NEAR(s.attitude.w, 0.6, 1e-15);
  EXPECT_NEAR(s.attitude.y, 0.8, 1e-15);
  EXPECT_EQ(s.attitude.x, 0.0);
  EXPECT_EQ(s.attitude.z, 0.0);
}

// ---- crash latch and bad input ----

TEST(FlightStep, CrashLatchesUntilTheStateIsReplaced) {
  auto model = make_flight_model(SelectedAircraft::C182);
  StartPosition start = default_start;
  start.speed = 30.0;
  FlightState s = initial_state(start, SelectedAircraft::C182);
  s.velocity -= 8.0 * up_at(s);
  // The wheels are 5.5 cm in while sinking at 8 m/s, above the crash limit.
  const TerrainHeightFn ground = flat_ground(height_of(s) - 1.3);
  const FlightOutput crash = model->step(s, {}, ground, dt);
  ASSERT_TRUE(crash.crashed);
  // The crashing step may still move the state, so the copy is taken after it. From then on the
  // state has to stay frozen to the last bit.
  const FlightState after_crash = s;
  for (int i = 0; i < 3; ++i) {
    const FlightOutput again = model->step(s, {}, ground, dt);
    EXPECT_TRUE(again.crashed);
    EXPECT_TRUE(same_bits(s, after_crash));
  }
  // No call tells the model about the reset; handing it a different state is enough to end the
  // latch. The ground is unchanged, so the wheels still touch, but level flight has no sink and
  // causes no new crash.
  s = initial_state(default_start, SelectedAircraft::C182);  // a reset
  const FlightOutput flying = model->step(s, {}, ground, dt);
  EXPECT_FALSE(flying.crashed);
  // Checking for movement matters, because a model that cleared the flag but stayed frozen would
  // pass the line above.
  EXPECT_FALSE(same_bits(s, initial_state(default_start, SelectedAircraft::C182)));
}

// Controls out of range act as the nearest valid position; a non-finite one as centred (or closed).
TEST(FlightRobustness, BadControlsActAsValidOnes) {
  struct Case {
    const char* name;
    double FlightControls::*field;
    // Finite values go to the nearest limit, whereas infinities count as non-finite: 7.0 on the
    // rudder acts as 1.0, but inf acts as 0.0.
    double bad, equivalent;
  } cases[] = {
      {"aileron", &FlightControls::aileron, 1e300, 1.0},    {"aileron", &FlightControls::aileron, nan, 0.0},
      {"elevator", &FlightControls::elevator, -inf, 0.0},  {"elevator", &FlightControls::elevator, nan, 0.0},
      {"rudder", &FlightControls::rudder, 7.0, 1.0},        {"rudder", &FlightControls::rudder, inf, 0.0},
      {"throttle", &FlightControls::throttle, 1e300, 1.0},  {"throttle", &FlightControls::throttle, nan, 0.0},
      {"brakes", &FlightControls::brakes, 1e9, 1.0},        {"brakes", &FlightControls::brakes, -3.0, 0.0},
      {"trim", &FlightControls::trim, -1e300, -1.0},        {"trim", &FlightControls::trim, nan, 0.0},
      {"flap_deg", &FlightControls::flap_deg, 1e300, 30.0}, {"flap_deg", &FlightControls::flap_deg, nan, 0.0},
  };
  const double ground = 574.0;
  // The wheels start 1 cm in, so that the brakes have an effect and their cases are not passed
  // trivially.
  const StartPosition rolling{47.2602, 11.43, ground + 1.355 - 0.01, 262.0, 20.0};  // wheels in touch
  for (const Case& c : cases) {
    const auto run = [&](double value) {
      FlightState s = initial_state(rolling, SelectedAircraft::C182);
      auto model = make_flight_model(SelectedAircraft::C182);
      FlightControls controls;
      controls.throttle = 0.5;
      // This comes after the throttle default so that the throttle cases can overwrite it.
      controls.*c.field = value;
      for (int i = 0; i < 10; ++i) EXPECT_FALSE(model->step(s, controls, flat_ground(ground), dt).diverged);
      return s;
    };
    const FlightState bad = run(c.bad);
    EXPECT_TRUE(finite_state(bad)) << c.name << " = " << c.bad;
    // Identical bits after ten steps mean the bad value was replaced before any arithmetic used
    // it.
    EXPECT_TRUE(same_bits(bad, run(c.equivalent))) << c.name << " = " << c.bad;
  }
}

// A state that is, or would become, non-finite or absurd is reported and left as it was.
TEST(FlightRobustness, BadStatesAreReportedNotStepped) {
  const FlightState good = initial_state(default_start, SelectedAircraft::C182);
  struct Case {
    const char* name;
    std::function<void(FlightState&)> spoil;
    // Most cases spoil the state and keep the normal step; the last ones leave the state good and
    // spoil the step length instead.
    double step = dt;
  } cases[] = {
      {"position nan", [](FlightState& s) { s.position.x = nan; }},
      {"velocity inf", [](FlightState& s) { s.velocity.z = inf; }},
      {"rates nan", [](FlightState& s) { s.body_rates.y = nan; }},
      {"attitude zero", [](FlightState& s) { s.attitude = glm::dquat(0.0, 0.0, 0.0, 0.0); }},
      {"attitude nan", [](FlightState& s) { s.attitude.w = nan; }},
      {"position far out", [](FlightState& s) { s.position *= 1e10; }},
      {"speed absurd", [](FlightState& s) { s.velocity *= 1e6; }},
      {"speed that overflows the step", [](FlightState& s) { s.velocity *= 1900.0; }},
      {"rates absurd", [](FlightState& s) { s.body_rates = glm::dvec3(1e200); }},
      {"dt nan", [](FlightState&) {}, nan},
      {"dt negative", [](FlightState&) {}, -dt},
      {"dt zero", [](FlightState&) {}, 0.0},
      {"dt huge", [](FlightState&) {}, 1e12},
  };
  for (const Case& c : cases) {
    FlightState s = good;
    c.spoil(s);
    // The copy is taken after spoiling, because a rejected state must be handed back as it came,
    // not repaired. The comparison has to be by bytes, since several cases contain NaN.
    const FlightState before = s;
    auto model = make_flight_model(SelectedAircraft::C182);
    const FlightOutput out = model->step(s, {}, flat_ground(600.0), c.step);
    EXPECT_TRUE(out.diverged) << c.name;
    EXPECT_TRUE(out.crashed) << c.name;
    EXPECT_TRUE(same_bits(s, before)) << c.name;
    // The output must be finite even when the input state is not, so callers can use these numbers
    // without checking the flag first.
    EXPECT_TRUE(std::isfinite(out.airspeed) && std::isfinite(glm::length(out.accel))) << c.name;
  }
  // The model still flies a good state afterwards.
  auto model = make_flight_model(SelectedAircraft::C182);
  // The same model object gets the bad state and then the good one, which shows that a reported
  // divergence leaves nothing behind in the model.
  FlightState bad = good;
  bad.position.x = nan;
  model->step(bad, {}, {}, dt);
  FlightState s = good;
  EXPECT_FALSE(model->step(s, {}, {}, dt).diverged);
  EXPECT_TRUE(finite_state(s));
}

// ---- start state ----

TEST(AircraftStart, InitialStateAndThrottle) {
  struct Case {
    SelectedAircraft kind;
    // The border between standing and flying is 1.0 m/s. At 0.99 the throttle is closed and the
    // tail-wheel type sits at 13.1 degrees; from 1.0 both start level at 0.75 throttle, and that
    // type is raised to at least 100 m/s.
    double speed, expected_speed, pitch_deg, throttle;
  } cases[] = {
      {SelectedAircraft::C182, 0.99, 0.99, 0.0, 0.0},   {SelectedAircraft::Spitfire, 0.99, 0.99, 13.1, 0.0},
      {SelectedAircraft::C182, 1.0, 1.0, 0.0, 0.75},    {SelectedAircraft::Spitfire, 1.0, 100.0, 0.0, 0.75},
      {SelectedAircraft::Spitfire, 50.0, 100.0, 0.0, 0.75}, {SelectedAircraft::Spitfire, 150.0, 150.0, 0.0, 0.75},
      {SelectedAircraft::C182, 40.0, 40.0, 0.0, 0.75},
  };
  for (const Case& c : cases) {
    StartPosition start = default_start;
    start.speed = c.speed;
    const FlightState s = initial_state(start, c.kind);
    const FlightState level = state_from_start(start);
    const std::string label = std::string(display_name(c.kind)) + " at " + std::to_string(c.speed);
    EXPECT_EQ(s.position, level.position) << label;
    // Scaling the level velocity checks speed and direction together: a start at 50 m/s raised to
    // 100 must be exactly twice the plain start velocity.
    EXPECT_NEAR(glm::distance(s.velocity, c.expected_speed / c.speed * level.velocity), 0.0, 1e-9) << label;
    const Attitude a = attitude_from_state(s);
    EXPECT_NEAR(a.pitch, c.pitch_deg, 1e-9) << label;
    EXPECT_NEAR(a.heading, default_start.heading, 1e-9) << label;
    EXPECT_EQ(initial_throttle(start), c.throttle) << label;
  }
}

TEST(AircraftStart, ModelAxesTurnRenderAxesIntoBodyAxes) {
  // The three checks fix the mapping completely: render right becomes body y, render up becomes
  // body -z, and render -z, the viewing direction, becomes body x, the nose.
  EXPECT_NEAR(glm::distance(model_axes * glm::dvec3(1, 0, 0), glm::dvec3(0, 1, 0)), 0.0, 1e-15);
  EXPECT_NEAR(glm::distance(model_axes * glm::dvec3(0, 1, 0), glm::dvec3(0, 0, -1)), 0.0, 1e-15);
  EXPECT_NEAR(glm::distance(model_axes * glm::dvec3(0, 0, -1), glm::dvec3(1, 0, 0)), 0.0, 1e-15);
}

// ---- flying ----

// From the default start, hands off at the start throttle, either aircraft keeps flying for three minutes.
TEST(FlightHandsOff, KeepsFlyingForThreeMinutes) {
  for (SelectedAircraft kind : {SelectedAircraft::C182, SelectedAircraft::Spitfire}) {
    FlightState s = initial_state(default_start, kind);
    auto model = make_flight_model(kind);
    FlightControls controls;
    controls.throttle = initial_throttle(default_start);
    const double ground = 574.0;
    double lowest = 1e9;
    for (int i = 0; i < 240 * 180; ++i) {
      const FlightOutput out = model->step(s, controls, flat_ground(ground), dt);
      // The first bad step ends the test, so the message names the step where things went wrong
      // and not the end of a run of 43200 steps.
      ASSERT_FALSE(out.crashed || out.diverged || out.stall) << display_name(kind) << " at step " << i;
      lowest = std::min(lowest, out.agl);
    }
    EXPECT_TRUE(finite_state(s));
    // The start is 2000 - 574 = 1426 m above this ground, so either aircraft may lose about 426 m
    // over its slow pitch oscillations but not descend steadily.
    EXPECT_GT(lowest, 1000.0) << display_name(kind);
    const Attitude a = attitude_from_state(s);
    EXPECT_NEAR(a.roll, 0.0, 5.0) << display_name(kind);
  }
}

// ---- performance against published figures (loose: the model is its own, not a calibration) ----

// Steady straight flight probed with single steps of a fresh model: for a speed, the angle of attack and
// elevator that balance weight and pitching moment, and what is left over along the path.
class Performance {
 public:
  // Height, throttle and flaps stay fixed for the object's life, so the searches below vary only
  // speed, angle of attack and elevator.
  Performance(AeroParams params, double height, double throttle, double flaps)
      : params_(std::move(params)), height_(height), throttle_(throttle), flaps_(flaps) {}

  struct Balance {
    // These are accelerations: forward along the path, upwards at right angles to it, and nose-up
    // in pitch. Gravity is included, so a normal value of zero means that lift and weight balance.
    double along = 0.0, normal = 0.0, pitch_accel = 0.0;
  };

  Balance probe(double speed, double alpha, double elevator) const {
    FlightState s = state_from_start({47.2602, 11.43, height_, 262.0, speed});
    const glm::dquat level = s.attitude;
    const glm::dvec3 v0 = s.velocity;
    // Only the attitude is pitched; the velocity stays horizontal. The path is therefore level by
    // construction, and alpha is both pitch and angle of attack.
    s.attitude = pitched(level, alpha);
    AeroModel model(params_);
    FlightControls c;
    c.elevator = elevator;
    c.throttle = throttle_;
    c.flap_deg = flaps_;
    const FlightOutput out = model.step(s, c, {}, dt);
    // The change in velocity is used because the accel output leaves gravity out, as the free-fall
    // tests show.
    const glm::dvec3 a = (s.velocity - v0) / dt;
    return {glm::dot(a, level * glm::dvec3(1, 0, 0)), glm::dot(a, level * glm::dvec3(0, 0, -1)), out.ang_accel.y};
  }

  // Elevator for zero pitching moment, or nothing when it is beyond the stops.
  std::optional<double> elevator_for(double speed, double alpha) const {
    double lo = -1.0, hi = 1.0;
    // The search needs a change of sign between the stops, and it relies on pitch acceleration
    // growing with elevator. Forty halvings then narrow the range of 2 to about 2e-12.
    if (probe(speed, alpha, lo).pitch_accel > 0.0 || probe(speed, alpha, hi).pitch_accel < 0.0) return {};
    for (int i = 0; i < 40; ++i) {
      const double mid = 0.5 * (lo + hi);
      (probe(speed, alpha, mid).pitch_accel < 0.0 ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
  }

  double trimmed_normal(double speed, double alpha) const {
    const std::optional<double> e = elevator_for(speed, alpha);
    // An angle that cannot be trimmed counts as far too little lift, so the search in level_flight
    // moves to larger angles and returns nothing if the stall angle cannot be trimmed either.
    return e ? probe(speed, alpha, *e).normal : -1e9;
  }

  // Steady straight and level flight without stalling (alpha at most the stall angle), or nothing.
  std::optional<Balance> level_flight(double speed) const {
    double lo = -0.1, hi = params_.alpha_stall_pos;
    if (trimmed_normal(speed, hi) < 0.0) return {};
    for (int i = 0; i < 40; ++i) {
      const double mid = 0.5 * (lo + hi);
      (trimmed_normal(speed, mid) < 0.0 ? lo : hi) = mid;
    }
    // The upper end is returned because it has passed the test at every stage. Its trimmed normal
    // was not negative, so an elevator setting exists and the dereference is valid; the lower end
    // gives no such guarantee.
    return probe(speed, hi, *elevator_for(speed, hi));
  }

  double stall_speed() const {
    // The upper limit must be a speed at which level flight is possible, since the search never
    // tests it. It returns the lowest speed found to work, to within 1e-7 m/s.
    double lo = 10.0, hi = 60.0;
    for (int i = 0; i < 30; ++i) {
      const double mid = 0.5 * (lo + hi);
      (level_flight(mid) ? hi : lo) = mid;
    }
    return hi;
  }

  // The caller must bracket the answer: surplus thrust at lo and none at hi. A speed without level
  // flight counts as too fast, so lo has to lie above the stall. Each search runs up to about
  // 54000 model steps because the three bisections are nested.
  double max_level_speed(double lo, double hi) const {
    for (int i = 0; i < 30; ++i) {
      const double mid = 0.5 * (lo + hi);
      const std::optional<Balance> b = level_flight(mid);
      (b && b->along > 0.0 ? lo : hi) = mid;
    }
    return lo;
  }

  // Best rate of climb from the excess power in level flight, m/s.
  double best_climb() const {
    double best = 0.0;
    for (double speed = 30.0; speed <= 60.0; speed += 1.0) {
      // Excess force times speed over weight is the climb rate, and mass cancels: 1.2 m/s² to
      // spare at 40 m/s gives 40 * 1.2 / 9.80665, about 4.9 m/s. Speeds without level flight are
      // skipped.
      if (const std::optional<Balance> b = level_flight(speed)) best = std::max(best, speed * b->along / g0);
    }
    return best;
  }

 private:
  AeroParams params_;
  double height_, throttle_, flaps_;
};

// The published Cessna 182 figures are for about 1400 kg; the shipped loading is 1300 kg.
AeroParams cessna_at_published_weight() {
  AeroParams p = aircraft_params(SelectedAircraft::C182);
  // Only the mass changes; the moments of inertia stay as shipped.
  p.mass = 1400.0;
  return p;
}

// Ground roll of a Cessna 182 with 20° flaps at full throttle from standstill on sea-level ground:
// rotate at 25 m/s (about 49 kt) toward 8° nose up; the roll ends where the wheels leave for good.
double takeoff_ground_roll() {
  const double ground = 0.0;
  FlightState s = initial_state({47.2602, 11.43, ground + 1.355 + 0.02, 262.0, 0.0}, SelectedAircraft::C182);
  const glm::dvec3 start = s.position;
  AeroModel model(cessna_at_published_weight());
  FlightControls c;
  c.throttle = 1.0;
  c.flap_deg = 20.0;
  FlightOutput out;
  // This turns true at the first wheel contact. The run starts 2 cm above the standing height, and
  // without the flag that short drop would be recorded as the take-off.
  bool rolled = false;
  int airborne_steps = 0;
  double roll = 0.0;
  for (int i = 0; i < 240 * 60 && airborne_steps < 240 * 3; ++i) {
    const double pitch = attitude_from_state(s).pitch;
    // The elevator follows the pitch error in degrees, damped by the pitch rate in rad/s. At 6
    // degrees and 0.05 rad/s it is 0.3 * 2 - 2 * 0.05 = 0.5. The airspeed comes from the previous
    // step, so the first step uses a centred elevator.
    c.elevator = out.airspeed > 25.0 ? std::clamp(0.3 * (8.0 - pitch) - 2.0 * s.body_rates.y, -1.0, 1.0) : 0.0;
    out = model.step(s, c, flat_ground(ground), dt);
    // A roll of zero lies outside the accepted range, so a crash fails the comparison in the
    // performance test.
    if (out.crashed) return 0.0;
    if (out.on_ground) {
      rolled = true;
      // Touching again restarts the count, so after a hop the next lift-off overwrites the
      // recorded distance. Only three seconds without contact end the run early.
      airborne_steps = 0;
    } else if (rolled && airborne_steps++ == 0) {
      roll = glm::distance(s.position, start);
    }
  }
  return roll;
}

TEST(FlightPerformance, NearPublishedFigures) {
  const AeroParams cessna = cessna_at_published_weight();
  const AeroParams spitfire = aircraft_params(SelectedAircraft::Spitfire);
  struct Case {
    const char* name;
    double published;
    // The computation is wrapped in a function so that it runs inside the loop. Each one converts
    // to the unit in its name: a climb of 4.572 m/s, for example, divided by 0.3048 and times 60
    // is 900 ft/min.
    std::function<double()> model;
  } cases[] = {
      {"Cessna 182 clean stall, kt", 54.0, [&] { return Performance(cessna, 0.0, 0.0, 0.0).stall_speed() / knot; }},
      {"Cessna 182 full-flap stall, kt", 49.0, [&] { return Performance(cessna, 0.0, 0.0, 30.0).stall_speed() / knot; }},
      {"Cessna 182 maximum level speed at sea level, kt", 150.0,
       [&] { return Performance(cessna, 0.0, 1.0, 0.0).max_level_speed(40.0, 100.0) / knot; }},
      {"Cessna 182 sea-level climb, ft/min", 900.0,
       [&] { return Performance(cessna, 0.0, 1.0, 0.0).best_climb() / 0.3048 * 60.0; }},
      {"Cessna 182 take-off ground roll with 20 degrees of flap, m", 240.0, [] { return takeoff_ground_roll(); }},
      {"Spitfire Mk II maximum speed at 5200 m, m/s", 158.0,
       [&] { return Performance(spitfire, 5200.0, 1.0, 0.0).max_level_speed(100.0, 220.0); }},
  };
  for (const Case& c : cases) {
    const double value = c.model();
    RecordProperty(c.name, std::to_string(value));
    // The margin is 15 percent of the figure itself: a stall speed of 54 kt accepts 45.9 to 62.1.
    EXPECT_NEAR(value, c.published, 0.15 * c.published) << c.name;
  }
}

}  // namespace
