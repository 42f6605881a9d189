/*
 * Carries each aircraft from pilot input through the flight model to its world pose. Once a frame
 * read_controls turns the devices into control positions and handles resets and placement, then
 * sync_aircraft_transform copies the pose out, while step_flight advances the model in fixed
 * steps. They meet only in the Aircraft component: a crash reported by a step halts stepping until
 * read_controls resets the aircraft, and a reset halts it again until place_on_terrain finds good
 * enough terrain.
 */
#include "flight/flight.hpp"

#include <algorithm>
#include <cmath>

#include "engine/env.hpp"
#include "engine/log.hpp"
#include "engine/time.hpp"
#include "engine/transform.hpp"
#include "world/geo.hpp"
#include "render/gamepad.hpp"
#include "render/window.hpp"
#include "terrain/terrain.hpp"

namespace torvane::flight {

namespace {

constexpr const char* kTarget = "torvane::flight";
constexpr double kStickDeadZone = 0.05;
constexpr double kTriggerThreshold = 0.02;
// Control travel per second. At 8 a surface goes from centre to full in 0.125 s, so a stick is
// followed almost directly.
constexpr double kStickRate = 8.0;

// Rates are in control travel per second, where 1 is full deflection. An aileron key takes about
// 1.4 s from centre to full at 0.7 and about 0.7 s back at 1.5.
struct AxisRates {
  double toward;  // keyboard, moving away from centre toward the target
  double back;    // keyboard, returning or reversing
};
constexpr AxisRates kAileronRates{0.7, 1.5};
constexpr AxisRates kElevatorRates{0.25, 0.6};
constexpr AxisRates kRudderRates{0.8, 1.5};

// Lands exactly on the target once it is within one step, so it cannot overshoot. rate * dt must
// not be negative, because std::clamp needs its lower bound at or below the upper. From 0.1 toward
// 1.0 at rate 0.7, a step of 0.1 s gives 0.17.
double rate_limit(double current, double target, double rate, double dt) {
  return current + std::clamp(target - current, -rate * dt, rate * dt);
}

double key(bool held) { return held ? 1.0 : 0.0; }

// Moves one control surface toward its target at the rate its input calls for.
void drive_axis(double& current, double target, bool stick_driven, AxisRates rates, double dt) {
  double rate = kStickRate;
  if (!stick_driven) {
    // Zero is tested apart because its sign bit would make a negative target look like a reversal.
    // Moving from 0.4 toward -1 uses the back rate until the surface has crossed the centre, then
    // the slower one.
    const bool same_way = target != 0.0 && (current == 0.0 || std::signbit(current) == std::signbit(target));
    rate = same_way ? rates.toward : rates.back;
  }
  current = rate_limit(current, target, rate, dt);
}

KeyInput read_keys(const render::KeyboardInput& kb) {
  KeyInput k;
  k.left = kb.is_held(SDL_SCANCODE_LEFT);
  k.right = kb.is_held(SDL_SCANCODE_RIGHT);
  k.up = kb.is_held(SDL_SCANCODE_UP);
  k.down = kb.is_held(SDL_SCANCODE_DOWN);
  k.rudder_left = kb.is_held(SDL_SCANCODE_A);
  k.rudder_right = kb.is_held(SDL_SCANCODE_D);
  k.throttle_up = kb.is_held(SDL_SCANCODE_W);
  k.throttle_down = kb.is_held(SDL_SCANCODE_S);
  k.brakes = kb.is_held(SDL_SCANCODE_B);
  k.trim_up = kb.is_held(SDL_SCANCODE_LEFTBRACKET);
  k.trim_down = kb.is_held(SDL_SCANCODE_RIGHTBRACKET);
  k.shift = kb.is_held(SDL_SCANCODE_LSHIFT) || kb.is_held(SDL_SCANCODE_RSHIFT);
  // These three act once per press. Read as held keys, they would step the flaps or flip the pause
  // on every frame the key is down.
  k.flaps_pressed = kb.just_pressed(SDL_SCANCODE_F);
  k.pause_pressed = kb.just_pressed(SDL_SCANCODE_P);
  k.reset_pressed = kb.just_pressed(SDL_SCANCODE_R);
  return k;
}

// The first controller not bound as a joystick (or the first of all when nothing is bound).
std::optional<PadInput> read_pad(const render::Gamepads* pads, const joystick::JoyInput& joy) {
  if (!pads) return std::nullopt;
  for (const auto& p : pads->connected) {
    // Devices are matched by name, so a second controller with the same name as a bound one is
    // passed over too.
    if (!joy.devices.empty() && joy.devices.count(p.name)) continue;
    return PadInput{p.axis(SDL_CONTROLLER_AXIS_LEFTX), p.axis(SDL_CONTROLLER_AXIS_LEFTY),
                    p.axis(SDL_CONTROLLER_AXIS_RIGHTX), p.axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT),
                    p.axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT)};
  }
  return std::nullopt;
}

// The object is static, so the pointer read_controls takes to it stays valid after the call.
const joystick::JoyInput& empty_joy_input() {
  static const joystick::JoyInput none;
  return none;
}

}  // namespace

// Detents are in degrees and the speed in degrees per second: full Cessna flap takes about 8.6 s,
// full Spitfire flap about 1.4 s. A schedule needs at least one detent, since the highest index is
// its size minus one.
const FlapSchedule& flap_schedule(SelectedAircraft kind) {
  static const FlapSchedule cessna{{0.0, 10.0, 20.0, 30.0}, 3.5};
  static const FlapSchedule spitfire{{0.0, 85.0}, 60.0};
  return kind == SelectedAircraft::Spitfire ? spitfire : cessna;
}

// Updates the controls in place and flips the pause, but only reports a reset request, which the
// caller carries out. For the three surfaces a later device replaces the target of an earlier one.
// Key and trigger throttle changes add up instead.
bool apply_pilot_input(Aircraft& aircraft, const KeyInput& keys, const std::optional<PadInput>& pad,
                       const joystick::JoyInput& joy, double dt) {
  FlightControls& c = aircraft.controls;

  // Targets from the keys, then the game controller, then the joystick.
  double aileron = key(keys.right) - key(keys.left);
  // Keys ask for half the elevator travel at most, which takes 2 s from centre at the 0.25 rate.
  double elevator = (key(keys.down) - key(keys.up)) * 0.5;
  double rudder = key(keys.rudder_right) - key(keys.rudder_left);
  bool stick_aileron = false, stick_elevator = false, stick_rudder = false;
  double trigger_change = 0.0;
  bool triggers_active = false;
  if (pad) {
    // A non-finite reading counts as centred. Each control position is built on the previous one,
    // so a single NaN would otherwise stay in it for good.
    const auto finite = [](float v) { return std::isfinite(v) ? double(v) : 0.0; };
    const double lx = finite(pad->left_x), ly = finite(pad->left_y), rx = finite(pad->right_x);
    // Inside the dead zone the key target stands. Beyond it the raw value is used without
    // rescaling, so the target starts at just over 0.05.
    if (std::abs(lx) > kStickDeadZone) aileron = lx, stick_aileron = true;
    if (std::abs(ly) > kStickDeadZone) elevator = -ly, stick_elevator = true;
    if (std::abs(rx) > kStickDeadZone) rudder = rx, stick_rudder = true;
    const double lt = finite(pad->left_trigger), rt = finite(pad->right_trigger);
    if (lt > kTriggerThreshold || rt > kTriggerThreshold) {
      triggers_active = true;
      // A full right trigger opens the throttle from closed to full in 2 s, like the key. Both
      // triggers pulled equally cancel out.
      trigger_change = (rt - lt) * 0.5 * dt;
    }
  }
  auto joystick_override = [](const std::optional<double>& j, double& target, bool& stick) {
    // A joystick axis at exactly zero does not cancel a key or pad target, but a deflected one
    // replaces it. With a key asking for 1, an axis at 0 leaves 1 and an axis at 0.3 gives 0.3.
    if (j && std::isfinite(*j) && (target == 0.0 || *j != 0.0)) {
      target = *j;
      stick = true;
    }
  };
  joystick_override(joy.aileron, aileron, stick_aileron);
  joystick_override(joy.elevator, elevator, stick_elevator);
  joystick_override(joy.rudder, rudder, stick_rudder);

  drive_axis(c.aileron, aileron, stick_aileron, kAileronRates, dt);
  drive_axis(c.elevator, elevator, stick_elevator, kElevatorRates, dt);
  drive_axis(c.rudder, rudder, stick_rudder, kRudderRates, dt);

  if (keys.throttle_up) c.throttle = std::min(c.throttle + 0.5 * dt, 1.0);
  if (keys.throttle_down) c.throttle = std::max(c.throttle - 0.5 * dt, 0.0);
  if (triggers_active) c.throttle = std::clamp(c.throttle + trigger_change, 0.0, 1.0);
  // A joystick throttle is a lever position, not a change. It is applied last and overrides what
  // keys and triggers did this frame.
  if (joy.throttle && std::isfinite(*joy.throttle)) c.throttle = std::clamp(*joy.throttle, 0.0, 1.0);

  // Brakes are set afresh each frame and release when nothing asks for them. A held key or button
  // gives full braking even if the axis reads less.
  if (keys.brakes || joystick::held(joy, joystick::ButtonAction::Brakes)) c.brakes = 1.0;
  else if (joy.brake && std::isfinite(*joy.brake)) c.brakes = std::clamp(*joy.brake, 0.0, 1.0);
  else c.brakes = 0.0;

  // Trim stays where it is left, and takes 5 s from centre to either limit.
  if (keys.trim_up || joystick::held(joy, joystick::ButtonAction::TrimNoseUp)) c.trim = std::min(c.trim + 0.2 * dt, 1.0);
  if (keys.trim_down || joystick::held(joy, joystick::ButtonAction::TrimNoseDown))
    c.trim = std::max(c.trim - 0.2 * dt, -1.0);

  const FlapSchedule& flaps = flap_schedule(aircraft.kind);
  const uint64_t highest = flaps.detents.size() - 1;
  if (joystick::just_pressed(joy, joystick::ButtonAction::FlapsDown)) c.flap_detent = std::min(c.flap_detent + 1, highest);
  if (joystick::just_pressed(joy, joystick::ButtonAction::FlapsUp) && c.flap_detent > 0) --c.flap_detent;
  if (keys.flaps_pressed) {
    if (keys.shift) {
      if (c.flap_detent > 0) --c.flap_detent;
    } else {
      c.flap_detent = std::min(c.flap_detent + 1, highest);
    }
  }
  // Bounds the index before the lookup below: a detent of 3 fits the Cessna's four entries but not
  // the Spitfire's two.
  c.flap_detent = std::min(c.flap_detent, highest);
  // The detent changes at once, while the flap angle follows at the schedule's speed.
  c.flap_deg = rate_limit(c.flap_deg, flaps.detents[c.flap_detent], flaps.speed, dt);

  if (keys.pause_pressed || joystick::just_pressed(joy, joystick::ButtonAction::Pause)) aircraft.paused = !aircraft.paused;
  return keys.reset_pressed;
}

// Replacing the controls also returns trim, brakes and flaps to their defaults, and replacing the
// output drops the crash that would otherwise trigger another reset next frame. The kind and the
// pause flag are kept.
void reset_aircraft(Aircraft& aircraft, const StartPosition& start) {
  aircraft.state = initial_state(start, aircraft.kind);
  FlightControls& c = aircraft.controls;
  c = FlightControls{};
  c.throttle = initial_throttle(start);
  aircraft.output = FlightOutput{};
  aircraft.awaiting_placement = true;
}

// Returns false and changes nothing while the terrain is not ready, so the caller can try again
// each frame.
bool place_on_terrain(Aircraft& aircraft, const terrain::Terrain& terrain) {
  const geo::Geodetic g = geo::ecef_to_geodetic(aircraft.state.position);
  const std::optional<double> ground = terrain::terrain_height_at(terrain, g.lat_deg, g.lon_deg);
  const uint8_t zoom = terrain::finest_loaded_zoom(terrain, g.lat_deg, g.lon_deg);
  // Coarse tiles can be well off the true ground height, so finer ones are awaited unless the
  // aircraft is more than 5000 m up, where the error hardly matters.
  const bool ready = ground && (zoom >= 11 || g.height_m - *ground > 5000.0);
  if (!ready) return false;

  std::optional<double> target;
  if (glm::length(aircraft.state.velocity) >= 1.0) {
    // A flying start is moved only if it is less than 100 m above the ground: at 50 m it is raised
    // to 300 m, at 150 m it stays.
    if (g.height_m < *ground + 100.0) target = *ground + 300.0;
  } else {
    // A standing start is moved up or down until its wheels are 2 cm clear. With ground at 400 m
    // the Cessna goes to 401.375 m.
    target = *ground + standing_height(aircraft.kind) + 0.02;
  }
  if (target) {
    const double lat = g.lat_deg * geo::rad_per_deg, lon = g.lon_deg * geo::rad_per_deg;
    // Moving along the local vertical changes the height and keeps latitude and longitude. up_at
    // takes radians, while the geodetic position holds degrees.
    aircraft.state.position += geo::up_at(lat, lon) * (*target - g.height_m);
  }
  aircraft.awaiting_placement = false;
  return true;
}

engine::Entity build_aircraft_model(engine::Commands& commands, const StartPosition& start, SelectedAircraft kind) {
  Aircraft a;
  a.model = make_flight_model(kind);
  a.state = initial_state(start, kind);
  a.controls.throttle = initial_throttle(start);
  a.kind = kind;
  // The pose is read out here, before the aircraft is moved into the spawn call.
  const geo::GeoPos pos{a.state.position};
  const geo::GeoRot rot{a.state.attitude * model_axes};
  return commands.spawn(engine::Name{"aircraft"}, std::move(a), pos, rot, engine::Transform{},
                        engine::GlobalTransform{}, engine::Visibility::Inherited, engine::InheritedVisibility{});
}

void spawn_aircraft(engine::SystemContext& ctx) {
  const auto* start = ctx.world.resource<StartPosition>();
  const auto* selected = ctx.world.resource<SelectedAircraft>();
  if (!start || !selected) return;
  build_aircraft_model(ctx.commands, *start, *selected);
}

void respawn_on_change(engine::SystemContext& ctx) {
  // The first insertion is left to spawn_aircraft. Acting on it here as well could spawn the
  // aircraft twice.
  if (!ctx.resource_changed<SelectedAircraft>() || ctx.resource_added<SelectedAircraft>()) return;
  const SelectedAircraft selected = *ctx.world.resource<SelectedAircraft>();
  const StartPosition start = *ctx.world.resource<StartPosition>();
  ctx.world.query<Aircraft>().each([&](engine::Entity e, Aircraft& a) {
    // Selecting the kind already flying leaves that flight alone. A different kind begins again at
    // the start position, not where the old aircraft was.
    if (a.kind == selected) return;
    ctx.commands.despawn(e);
    build_aircraft_model(ctx.commands, start, selected);
    engine::logger(kTarget)->info("aircraft: {}", display_name(selected));
  });
}

void read_controls(engine::SystemContext& ctx) {
  auto only = ctx.world.query<Aircraft>().single();
  if (!only) return;
  Aircraft& aircraft = *ctx.world.get<Aircraft>(*only);
  const double dt = ctx.world.resource<engine::Time>()->delta();
  const auto* kb = ctx.world.resource<render::KeyboardInput>();
  const joystick::JoyInput* joy = ctx.world.resource<joystick::JoyInput>();
  if (!joy) joy = &empty_joy_input();

  const KeyInput keys = kb ? read_keys(*kb) : KeyInput{};
  const bool reset_pressed = apply_pilot_input(aircraft, keys, read_pad(ctx.world.resource<render::Gamepads>(), *joy), *joy, dt);

  if (reset_pressed || aircraft.output.crashed) {
    // Logged before the reset, which clears the crash flag.
    if (aircraft.output.crashed) engine::logger(kTarget)->warn("crashed, resetting");
    if (const auto* start = ctx.world.resource<StartPosition>()) reset_aircraft(aircraft, *start);
  }
  // Comes after the reset so that a reset aircraft can be placed within the same frame.
  if (aircraft.awaiting_placement) {
    if (const auto* terrain = ctx.world.resource<terrain::Terrain>()) place_on_terrain(aircraft, *terrain);
  }
}

void sync_aircraft_transform(engine::SystemContext& ctx) {
  ctx.world.query<Aircraft, geo::GeoPos, geo::GeoRot>().each(
      [](engine::Entity, Aircraft& a, geo::GeoPos& pos, geo::GeoRot& rot) {
        pos.ecef = a.state.position;
        // model_axes is on the right because it turns the model into body axes first, and the
        // attitude then turns those into the world.
        rot.q = a.state.attitude * model_axes;
      });
}

void step_flight(engine::SystemContext& ctx) {
  const double dt = ctx.world.resource<engine::Time>()->delta();
  const terrain::Terrain* terrain = ctx.world.resource<terrain::Terrain>();
  const TerrainHeightFn ground = [terrain](double lat, double lon) -> std::optional<double> {
    // Without terrain the model gets no ground height, rather than a height of zero.
    return terrain ? terrain::terrain_height_at(*terrain, lat, lon) : std::nullopt;
  };
  ctx.world.query<Aircraft>().each([&](engine::Entity, Aircraft& a) {
    // A crash stays on record until the control reader has reset the aircraft.
    if (a.paused || a.awaiting_placement || a.output.crashed || !a.model) return;
    a.output = a.model->step(a.state, a.controls, ground, dt);
  });
}

SelectedAircraft selected_from_env() {
  const auto v = engine::env_var("TORVANE_AIRCRAFT");
  // The match is exact and case-sensitive. An unset variable or other spelling selects the Cessna.
  return v && *v == "spitfire" ? SelectedAircraft::Spitfire : SelectedAircraft::C182;
}

void FlightPlugin::build(engine::App& app) {
  app.world.resource<engine::FixedTime>()->set_step_seconds(1.0 / 240.0);
  // Inserted before the startup systems run, because spawn_aircraft does nothing without a
  // selection.
  app.insert_resource(selected_from_env());
  app.add_system(engine::Label::Startup, engine::system("torvane::flight::spawn_aircraft", spawn_aircraft));
  app.add_system(engine::Label::PreUpdate, engine::system("torvane::flight::respawn_on_change", respawn_on_change));
  // Chained so that the pose copied out includes a reset or placement made in the same frame.
  app.add_chain(engine::Label::Update, {engine::system("torvane::flight::read_controls", read_controls),
                                        engine::system("torvane::flight::sync_aircraft_transform", sync_aircraft_transform)});
  app.add_system(engine::Label::FixedUpdate, engine::system("torvane::flight::step_flight", step_flight));
}

}  // namespace torvane::flight
