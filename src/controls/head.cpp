/*
 * Simulates the pilot's torso and neck as spring-dampers and stores the result in each aircraft's
 * PilotHead. Aircraft without a head get one from add_head, head_keys flips the shared
 * HeadSettings, and step_head hands the flight step's output to step_pilot_head. Within a step the
 * order matters: the seat acceleration gives the load factor and baseline, these drive the torso,
 * and the torso's acceleration then loads the neck. Each step builds on the state left by the last
 * one, so a bad value would persist if it were not reset.
 */
#include "controls/head.hpp"

#include "engine/log.hpp"
#include "engine/time.hpp"
#include "flight/flight.hpp"
#include "render/window.hpp"

#include <algorithm>
#include <cmath>

#include "world/geo.hpp"

namespace torvane::head {

namespace {

constexpr double kMaxAccel = 147.09975;  // 15 g, m/s²
constexpr double kMaxAngAccel = 50.0;    // rad/s²
constexpr double kBaselineLimit = 2.0;   // m/s²
constexpr double kBaselineTime = 5.0;    // s

// Torso oscillator of one axis: stiffness k = (2π f)², damping c = 2 ζ (2π f), end stops twenty times as
// stiff and twice as damped.
struct TorsoAxis {
  // Stiffness and damping are per unit of mass, so the spring terms come out directly as
  // accelerations. For 2.5 Hz and ratio 0.5, 2π f is 15.708, which gives k = 246.74, c = 15.708,
  // k_stop = 4934.8 and c_stop = 31.416.
  double k, c, k_stop, c_stop, upper, lower;
};
// Rows are x, y, z, matching the index into torso_offset. As z points down, the last row allows
// 0.06 m of sinking but only 0.03 m of rising before the stops engage.
constexpr TorsoAxis kTorso[3] = {
    {246.74011002723395, 15.707963267948966, 4934.802200544679, 31.41592653589793, 0.10, -0.03},   // 2.5 Hz, 0.5
    {127.91007303811807, 9.047786842338605, 2558.2014607623614, 18.09557368467721, 0.06, -0.06},   // 1.8 Hz, 0.4
    {799.437956488238, 19.792033717615695, 15988.75912976476, 39.58406743523139, 0.06, -0.03},     // 4.5 Hz, 0.35
};

constexpr double kHeadMass = 5.0;                     // kg
constexpr glm::dvec3 kHeadCentre{0.02, 0.0, -0.15};  // from the neck pivot, head axes, m
constexpr glm::dvec3 kInertia{0.12, 0.13, 0.03};      // about the neck, kg·m²

// A component that is not a number counts as zero; any other is limited to ±limit.
double limited(double v, double limit) { return std::isnan(v) ? 0.0 : std::clamp(v, -limit, limit); }
// Infinite values become zero here, whereas `limited` turns them into the limit.
double finite_or_zero(double v) { return std::isfinite(v) ? v : 0.0; }

bool finite(const glm::dvec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

bool finite(const PilotHead& h) {
  return finite(h.torso_offset) && finite(h.torso_velocity) && finite(h.head_angles) && finite(h.head_rates) &&
         std::isfinite(h.load_factor) && finite(h.accel_baseline);
}

// One neck axis: a centring spring-damper towards `target`, plus end stops beyond `lo` and `hi`.
void neck_axis(double& torque, double angle, double rate, double target, double k, double c, double k_stop,
               double c_stop, double lo, double hi) {
  // The muscle torque is subtracted from the load torque already in `torque`. The stops act on top
  // of the centring spring and only on the excess: at 0.6 rad with `hi` 0.5 and k_stop 525, they
  // add 52.5 N·m plus damping.
  torque -= k * (angle - target) + c * rate;
  if (angle > hi)
    torque -= k_stop * (angle - hi) + c_stop * rate;
  else if (angle < lo)
    torque -= k_stop * (angle - lo) + c_stop * rate;
}

}  // namespace

// Negative x is aft, negative y left and negative z up, so the C182 pilot sits 0.27 m left of the
// reference point and the Spitfire pilot on its centre line.
glm::dvec3 neck_pivot(std::uint8_t kind) {
  if (kind == 0) return {-0.19, -0.27, -0.40};  // C182
  return {-1.21, 0.0, -0.45};                   // Spitfire
}

glm::dquat head_rotation(double roll, double pitch, double yaw) {
  return glm::angleAxis(yaw, glm::dvec3(0.0, 0.0, 1.0)) * glm::angleAxis(pitch, glm::dvec3(0.0, 1.0, 0.0)) *
         glm::angleAxis(roll, glm::dvec3(1.0, 0.0, 0.0));
}

// A bank of 0.8 rad gives -0.2, while 2.0 rad would give -0.5 and is held at -0.35.
double reflex_roll_target(double bank, bool tilt_reflex) {
  if (!tilt_reflex || !std::isfinite(bank)) return 0.0;
  return std::clamp(-0.25 * bank, -0.35, 0.35);
}

void step_pilot_head(PilotHead& h, const HeadInputs& in, const HeadSettings& settings, double dt) {
  // Tested before the pause, so a paused aircraft's head is also put to rest when the simulation
  // is switched off.
  if (!settings.physics || in.awaiting_placement) {
    h = PilotHead{};
    return;
  }
  if (in.paused) return;

  // Blend weight of the slow average, about 0.00083 at 1/240 s. The cap at 1 makes a very long
  // step replace the average instead of overshooting it.
  const double a = std::min(dt / kBaselineTime, 1.0);
  const glm::dvec3 acc{limited(in.accel.x, kMaxAccel), limited(in.accel.y, kMaxAccel),
                       limited(in.accel.z, kMaxAccel)};
  const glm::dvec3 alpha{limited(in.ang_accel.x, kMaxAngAccel), limited(in.ang_accel.y, kMaxAngAccel),
                         limited(in.ang_accel.z, kMaxAngAccel)};
  const glm::dvec3& rates = in.state.body_rates;
  const glm::dvec3 omega{finite_or_zero(rates.x), finite_or_zero(rates.y), finite_or_zero(rates.z)};
  const glm::dvec3 r = neck_pivot(in.kind);

  // Acceleration at the seat, including the rotation of the aircraft about its reference point.
  const glm::dvec3 seat = acc + glm::cross(alpha, r) + glm::cross(omega, glm::cross(omega, r));
  // Specific force in level flight is about -9.80665 along z, so the quotient is +1.
  h.load_factor = seat.z / -kStandardGravity;
  // The samples are clamped before averaging, so a hard manoeuvre cannot pull the baseline past 2
  // m/s² and is still felt as a push on the torso.
  h.accel_baseline = h.accel_baseline * (1.0 - a) +
                     glm::dvec3(std::clamp(seat.x, -kBaselineLimit, kBaselineLimit),
                                std::clamp(seat.y, -kBaselineLimit, kBaselineLimit), 0.0) *
                         a;

  // Torso: spring, damper, end stops, driven by the seat acceleration beyond its slow average (beyond
  // 1 g vertically).
  const glm::dvec3 drive{seat.x - h.accel_baseline.x, seat.y - h.accel_baseline.y, seat.z + kStandardGravity};
  glm::dvec3 force;
  for (int i = 0; i < 3; ++i) {
    const TorsoAxis& ax = kTorso[i];
    const double p = h.torso_offset[i];
    const double v = h.torso_velocity[i];
    double f = -ax.k * p - ax.c * v;
    if (p > ax.upper)
      f -= ax.k_stop * (p - ax.upper) + ax.c_stop * v;
    else if (p < ax.lower)
      f -= ax.k_stop * (p - ax.lower) + ax.c_stop * v;
    // The torso is described relative to the seat, so it is pushed opposite to the seat's
    // acceleration. In steady level flight the drive is zero and the torso stays at its rest
    // position.
    f -= drive[i];
    force[i] = f;
  }
  // Velocity is updated first and the offset uses the new value. With the old velocity, the
  // integration would feed energy into the oscillator.
  h.torso_velocity += force * dt;
  h.torso_offset += h.torso_velocity * dt;

  // Neck: the torque the present loads add to that of the head at rest, against stiffening muscles.
  const glm::dvec3 angles = h.head_angles;
  const glm::dvec3 lever = head_rotation(angles.x, angles.y, angles.z) * kHeadCentre;
  // The neck pivot accelerates with the seat plus the torso's motion relative to it, hence the
  // sum.
  const glm::dvec3 load = -kHeadMass * (seat + force);
  const glm::dvec3 rest_load = -kHeadMass * glm::dvec3(h.accel_baseline.x, h.accel_baseline.y, -kStandardGravity);
  // Subtracting the torque of an upright head under its usual load means the muscles already carry
  // that weight. At 1 g with no tilt and a still torso the two products cancel, so the head does
  // not sag.
  glm::dvec3 torque = glm::cross(lever, load) - glm::cross(kHeadCentre, rest_load);

  // Each g above 1 adds 6 N·m/rad: at 4 g roll stiffness rises from 35 to 53. Below 1 g nothing is
  // taken away.
  const double stiffening = 6.0 * std::fmax(h.load_factor - 1.0, 0.0);
  double bank = 0.0;
  if (settings.tilt_reflex) bank = flight::attitude_from_state(in.state).roll * geo::rad_per_deg;
  const double target = reflex_roll_target(bank, settings.tilt_reflex);

  // Damping ratio 0.45 at any load; end stops fifteen times as stiff and three times as damped.
  const double k_roll = 35.0 + stiffening;
  const double c_roll = 0.9 * std::sqrt(kInertia.x * k_roll);
  neck_axis(torque.x, angles.x, h.head_rates.x, target, k_roll, c_roll, 15.0 * k_roll, 3.0 * c_roll, -0.5, 0.5);
  const double k_pitch = 40.0 + stiffening;
  const double c_pitch = 0.9 * std::sqrt(kInertia.y * k_pitch);
  neck_axis(torque.y, angles.y, h.head_rates.y, 0.0, k_pitch, c_pitch, 15.0 * k_pitch, 3.0 * c_pitch, -0.55, 0.6);
  // Yaw does not stiffen with load, so its constants are written out: 0.54 = 0.9 · √(0.03 · 12),
  // with stops of 15 · 12 and 3 · 0.54.
  neck_axis(torque.z, angles.z, h.head_rates.z, 0.0, 12.0, 0.54, 180.0, 1.62, -0.6, 0.6);

  // Head angles are relative to the aircraft, so its own angular acceleration is taken off.
  const glm::dvec3 head_accel = torque / kInertia - alpha;
  h.head_rates += head_accel * dt;
  h.head_angles += h.head_rates * dt;

  if (!finite(h)) h = PilotHead{};
}

std::vector<std::string> apply_head_keys(HeadSettings& settings, bool j_pressed, bool o_pressed) {
  std::vector<std::string> lines;
  if (j_pressed) {
    settings.physics = !settings.physics;
    lines.push_back(std::string("head simulation: ") + (settings.physics ? "on" : "off"));
  }
  if (o_pressed) {
    settings.tilt_reflex = !settings.tilt_reflex;
    lines.push_back(std::string("head-tilt reflex (OKCR): ") + (settings.tilt_reflex ? "on" : "off"));
  }
  return lines;
}

void add_head(engine::SystemContext& ctx) {
  ctx.world.query<flight::Aircraft>().without<PilotHead>().each(
      [&](engine::Entity e, flight::Aircraft&) { ctx.commands.insert(e, PilotHead{}); });
}

void head_keys(engine::SystemContext& ctx) {
  const auto* kb = ctx.world.resource<render::KeyboardInput>();
  auto* settings = ctx.world.resource<HeadSettings>();
  if (!kb || !settings) return;
  const bool j = kb->just_pressed(SDL_SCANCODE_J), o = kb->just_pressed(SDL_SCANCODE_O);
  // Leaving early keeps the settings from being marked as changed in frames without a toggle.
  if (!j && !o) return;
  for (const auto& line : apply_head_keys(*settings, j, o)) engine::logger("torvane::head")->info("{}", line);
  ctx.world.set_resource_changed<HeadSettings>();
}

void step_head(engine::SystemContext& ctx) {
  const auto* settings = ctx.world.resource<HeadSettings>();
  if (!settings) return;
  const double dt = ctx.world.resource<engine::Time>()->delta();
  ctx.world.query<flight::Aircraft, PilotHead>().each([&](engine::Entity, flight::Aircraft& a, PilotHead& head) {
    const HeadInputs in{uint8_t(a.kind), a.output.accel, a.output.ang_accel, a.state, a.paused, a.awaiting_placement};
    step_pilot_head(head, in, *settings, dt);
  });
}

void HeadPlugin::build(engine::App& app) {
  app.init_resource<HeadSettings>();
  app.add_system(engine::Label::Update, engine::system("torvane::head::add_head", add_head));
  app.add_system(engine::Label::Update, engine::system("torvane::head::head_keys", head_keys));
  // Running after the flight step lets the head use the accelerations of the same step rather than
  // the previous one.
  app.add_system(engine::Label::FixedUpdate,
                 engine::system("torvane::head::step_head", step_head).after("torvane::flight::step_flight"));
}

}  // namespace torvane::head
