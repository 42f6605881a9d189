// Propeller, control surfaces and yoke moving with the flight model and the pilot's controls.
#include <algorithm>
#include <cmath>

#include "aircraft/aircraft_model.hpp"
#include "aircraft/cockpit_fx.hpp"
#include "engine/time.hpp"
#include "flight/flight.hpp"
#include "render/material_extension.hpp"

namespace torvane::aircraft_model {

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kTwoPi = 6.28318531f;
constexpr float kRadPerDeg = 0.017453292f;

// Speeds are in rpm: idle, the rise over full throttle, the gain per m/s of airspeed, and the
// ceiling. gear is propeller turns per engine turn.
struct EngineConstants {
  float idle, throttle_range, windmill, maximum, gear;
};

constexpr EngineConstants engine_constants(flight::SelectedAircraft kind) {
  return kind == flight::SelectedAircraft::Spitfire ? EngineConstants{550.0f, 2700.0f, 12.0f, 2850.0f, 0.477f}
                                                    : EngineConstants{700.0f, 2000.0f, 14.0f, 2350.0f, 1.0f};
}

constexpr float kSpinUp = 60.0f;     // rad/s²
constexpr float kSpinDown = 25.0f;   // rad/s²
constexpr float kFilmRate = 40.0f * kPi;  // rad/s: 20 turns a second look still on film

// Remainder in [0, 2π).
float wrap_angle(float a) {
  float r = std::fmod(a, kTwoPi);
  if (r < 0.0f) r += kTwoPi;
  return r;
}

}  // namespace

float engine_rpm(flight::SelectedAircraft kind, double throttle, double airspeed) {
  const EngineConstants c = engine_constants(kind);
  const float t = float(throttle), v = float(airspeed);
  // With no throttle the air still turns the engine above 15 m/s: 700 + 14 * 20 = 980 rpm for the
  // Cessna at 20 m/s. At or below that speed it stands still.
  if (!(t > 0.0f) && !(airspeed > 15.0)) return 0.0f;
  return std::fmin(c.idle + c.throttle_range * t + c.windmill * std::fmax(v, 0.0f), c.maximum);
}

float propeller_target(flight::SelectedAircraft kind, double throttle, double airspeed) {
  return engine_constants(kind).gear * engine_rpm(kind, throttle, airspeed) * kTwoPi / 60.0f;
}

void step_propeller(PropSpin& spin, float target, float dt) {
  // dt must not be negative, because std::clamp needs -limit <= limit. Reaching 142 rad/s from
  // rest takes about 2.4 s, stopping from there about 5.7 s.
  const float limit = (target > spin.omega ? kSpinUp : kSpinDown) * dt;
  spin.omega += std::clamp(target - spin.omega, -limit, limit);
  spin.angle = std::fmod(spin.angle + spin.omega * dt, kTwoPi);
  // A camera at 20 pictures a second sees the speed only up to a whole number of turns per picture.
  const float n = std::round(spin.omega / kFilmRate);
  // At 142 rad/s n is 1 and the filmed blades turn at about 17 rad/s. At the Cessna's 246 rad/s n
  // is 2 and they creep backwards at about 5 rad/s, so the angle below needs wrap_angle rather
  // than a bare fmod.
  const float filmed_omega = spin.omega - kFilmRate * n;
  spin.filmed_angle = wrap_angle(spin.filmed_angle + filmed_omega * dt);
}

// 0 up to 4 rad/s, then rising to 1 at 8 rad/s.
float propeller_blur(float omega) { return std::clamp((omega - 4.0f) * 0.25f, 0.0f, 1.0f); }

glm::vec4 disc_blade(const PropSpin& spin, bool filmed) {
  const float blur = propeller_blur(spin.omega);
  if (filmed) return {spin.filmed_angle + kPi / 2.0f, spin.omega * 0.002f, spin.omega / 60.0f, 0.85f * blur};
  // spin.omega / 20 is the angle swept in a twentieth of a second, held at a full circle from
  // about 126 rad/s on.
  return {spin.angle + kPi / 2.0f, std::fmin(spin.omega / 20.0f, kTwoPi), 0.0f, blur};
}

PartPose part_pose(MovingPartKind kind, const flight::FlightControls& controls, float propeller_angle) {
  // Trim adds to the stick but cannot pass full deflection: 0.8 with 0.5 of trim gives 1.0, which
  // turns the elevator by -25 degrees and slides the yoke by 0.08.
  const float elevator = float(std::clamp(controls.elevator + controls.trim, -1.0, 1.0));
  const float push = 0.08f * elevator;
  switch (kind) {
    case MovingPartKind::Propeller: return {propeller_angle, 0.0f};
    case MovingPartKind::Elevator: return {-25.0f * kRadPerDeg * elevator, 0.0f};
    // Right rudder swings the trailing edge to the right (about the upward hinge axis, a negative turn
    // of the aft edge), as the flight model deflects it.
    case MovingPartKind::Rudder: return {20.0f * kRadPerDeg * float(controls.rudder), 0.0f};
    case MovingPartKind::YokeRoll: return {-45.0f * kRadPerDeg * float(controls.aileron), push};
    case MovingPartKind::YokePush: return {0.0f, push};
  }
  return {};
}

engine::Transform posed_transform(const MovingPart& part, PartPose pose) {
  // Worked from the rest transform, so turns do not add up over the frames. The offset from the
  // pivot is what turns: a part resting at the origin with its pivot at (1, 0, 0) lands at (1, -1,
  // 0) after 90 degrees about +Z.
  const glm::quat q = glm::angleAxis(pose.angle, part.axis);
  engine::Transform t = part.rest;
  t.rotation = q * part.rest.rotation;
  t.translation = part.pivot + q * (part.rest.translation - part.pivot) + pose.slide * part.slide;
  return t;
}

void animate_parts(engine::SystemContext& ctx) {
  engine::World& world = ctx.world;
  const auto aircraft = world.query<flight::Aircraft>().single();
  if (!aircraft) return;
  const flight::Aircraft& a = *world.get<flight::Aircraft>(*aircraft);
  const auto* time = world.resource<engine::Time>();
  const float dt = time ? float(time->delta()) : 0.0f;

  PropSpin& spin = world.init_resource<PropSpin>();
  // The spin is stepped before the disc and the parts read it, so both show the same moment.
  step_propeller(spin, propeller_target(a.kind, a.controls.throttle, a.output.airspeed), dt);
  const auto* fx = world.resource<cockpit_fx::CockpitFx>();
  const glm::vec4 blade = disc_blade(spin, fx ? fx->prop_filmed : true);
  world.query<PropDisc>().each([&](engine::Entity, PropDisc& disc) {
    if (!disc.material) return;
    auto ext = render::read_extension<cockpit_fx::PropDiscExt>(*disc.material);
    ext.blade = blade;
    render::write_extension(*disc.material, ext);
  });

  // From 8 rad/s on the modelled blades are hidden and the disc alone stands for them; below that
  // they follow their parent's visibility again.
  const bool blurred = propeller_blur(spin.omega) >= 1.0f;
  world.query<MovingPart, engine::Transform>().each([&](engine::Entity e, MovingPart& part, engine::Transform& t) {
    t = posed_transform(part, part_pose(part.kind, a.controls, spin.angle));
    world.set_changed<engine::Transform>(e);
    if (part.kind == MovingPartKind::Propeller)
      world.set_if_changed(e, blurred ? engine::Visibility::Hidden : engine::Visibility::Inherited);
  });
}

}  // namespace torvane::aircraft_model
