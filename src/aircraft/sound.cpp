/*
 * Builds the engine, propeller, wind, rumble and horn sound one sample at a time and steers it
 * from the simulation. SoundPlugin::build creates the shared parameter block, start_sound hands it
 * to the player's generator, and update_sound writes it each frame. Synth::next_sample eases its
 * own copies towards the block's values, so frame-rate steps do not reach the ear as clicks. The
 * slots are stored one by one, so the generator may briefly see a new value beside an old one.
 * SoundSettings must exist before start_sound runs, or no player is spawned.
 */
#include "aircraft/sound.hpp"

#include <SDL.h>

#include <cmath>

#include <glm/glm.hpp>

#include "aircraft/aircraft_model.hpp"
#include "engine/env.hpp"
#include "engine/log.hpp"
#include "flight/flight.hpp"
#include "render/window.hpp"
#include "views/camera.hpp"

namespace torvane::sound {

namespace {

constexpr const char* kTarget = "torvane::sound";
constexpr float kTwoPi = 6.2831853f;
constexpr float kSampleRate = 44100.0f;

// One step of a one-pole low-pass at f Hz.
float low_pass(float& state, float input, float f) {
  // The factor lies between 0 and 1 for a positive f: 900 Hz gives about 0.12, so the state moves
  // 12% of the way to the input at each sample.
  state += (input - state) * (1.0f - std::exp(-kTwoPi * f / kSampleRate));
  return state;
}

// The state must not be zero, since zero would map to itself for ever. A nonzero state never
// becomes zero.
uint32_t xorshift(uint32_t& x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

// The range includes 1.0, because the largest integers round up to 2^32 as floats.
float unit(uint32_t x) { return float(x) / 4294967296.0f; }

float fraction(float x) { return x - std::trunc(x); }

}  // namespace

float Synth::next_sample() {
  SynthParams& p = *params_;
  // 1. Parameters, eased every 64 samples.
  if (sample_index_ % 64 == 0) {
    // 64 samples last about 1.45 ms. A factor of 0.02 closes most of a gap in some 70 ms, and the
    // gain's 0.01 takes about twice that, so muting fades out.
    rpm_ += (p.load(SynthParams::kRpm) - rpm_) * 0.02f;
    throttle_ += (p.load(SynthParams::kThrottle) - throttle_) * 0.03f;
    airspeed_ += (p.load(SynthParams::kAirspeed) - airspeed_) * 0.02f;
    stall_warning_ += (p.load(SynthParams::kStallWarning) - stall_warning_) * 0.1f;
    ground_speed_ += (p.load(SynthParams::kGroundSpeed) - ground_speed_) * 0.05f;
    cockpit_view_ += (p.load(SynthParams::kCockpitView) - cockpit_view_) * 0.01f;
    gain_ += (p.load(SynthParams::kGain) - gain_) * 0.01f;
  }
  ++sample_index_;
  // 2. White noise, one value for every use in this sample.
  const float n = 2.0f * unit(xorshift(noise_state_)) - 1.0f;
  // 3. Firing pulses, each a little stronger or weaker than the last.
  const float pulses = p.load(SynthParams::kPulsesPerRev);
  // The block starts zeroed, so until an aircraft has been seen the count falls back to 3.
  const float per_rev = pulses > 0.0f ? pulses : 3.0f;
  // At 2400 rpm with 3 pulses per turn this makes 120 pulses a second, one every 367.5 samples.
  // The step stays far below 1, so a single subtraction is enough to wrap.
  fire_phase_ += per_rev * (rpm_ / 60.0f) / kSampleRate;
  if (fire_phase_ >= 1.0f) {
    fire_phase_ -= 1.0f;
    pulse_gain_ = 0.85f + 0.3f * unit(xorshift(noise_state_));
  }
  // 4. Shaft.
  shaft_phase_ = fraction(shaft_phase_ + (rpm_ / 60.0f) / kSampleRate);
  // 5. Exhaust noise.
  const float u = 0.5f + 0.5f * throttle_;
  const float e = low_pass(engine_noise_lp_, n, 900.0f + 1500.0f * u);
  // 6. Engine and propeller.
  float engine = 0.0f, prop = 0.0f;
  if (rpm_ > 50.0f) {
    const float phi = fire_phase_;
    const float h = 0.6f * std::sin(kTwoPi * phi) + 0.3f * std::sin(2.0f * kTwoPi * phi) + 0.15f * std::sin(3.0f * kTwoPi * phi);
    // The pulse starts at full strength and has decayed to about 0.001 when the phase wraps, which
    // hides the change of pulse_gain_ there.
    engine = (1.6f * e + 0.7f * h) * std::exp(-7.0f * phi) * pulse_gain_ * u + 0.15f * u * std::sin(kTwoPi * shaft_phase_);
    const float load = std::fmin(rpm_ / 2400.0f, 1.2f) * throttle_;
    prop = (0.25f * std::sin(kTwoPi * phi) + 0.1f * std::sin(2.0f * kTwoPi * phi)) * load +
           0.18f * n * load * (0.5f + 0.5f * std::sin(kTwoPi * phi));
  }
  // 7. Airflow.
  const float v = std::fmax(airspeed_ / 50.0f, 0.0f);
  low_pass(wind_lp1_, n, 300.0f + 900.0f * v);
  low_pass(wind_lp2_, wind_lp1_, 400.0f + 1500.0f * v);
  // Grows with the square of the airspeed and levels off at 100 m/s, where v * v reaches 4.
  const float air = wind_lp2_ * std::fmin(v * v, 4.0f) * 1.2f;
  // 8. Ground rumble (70 Hz low-pass).
  rumble_lp_ += (n - rumble_lp_) * 0.009923756f;
  const float rumble = rumble_lp_ * std::fmin(ground_speed_ / 20.0f, 1.5f) * 2.5f;
  // 9. Stall horn: a 1,600 Hz square wave.
  horn_phase_ = fraction(horn_phase_ + 0.03628118f);
  const float horn = stall_warning_ * (horn_phase_ < 0.5f ? 0.12f : -0.12f);
  // 10. Outside or in the cockpit.
  const float outside = 0.8f * engine + prop + 0.8f * air + rumble;
  const float inside = engine + 0.5f * prop + 0.5f * air + 1.2f * rumble;
  const float mix = outside + (inside - outside) * cockpit_view_;
  // 11. The cabin darkens the sound inside.
  const float f = 9000.0f - 7200.0f * cockpit_view_;
  low_pass(cabin_lp1_, mix, f);
  low_pass(cabin_lp2_, cabin_lp1_, 1.5f * f);
  // 12, 13. The horn after the cabin filter; DC blocker (20 Hz) and a soft limit.
  const float y = cabin_lp2_ + horn;
  // dc_lp_ follows the slow average of y, and subtracting it leaves the signal centred on zero.
  // The factor is low_pass's own, worked out for 20 Hz.
  dc_lp_ += (y - dc_lp_) * 0.0028454661f;
  return 0.9f * std::tanh((y - dc_lp_) * gain_);
}

void update_sound(engine::SystemContext& ctx) {
  engine::World& world = ctx.world;
  SoundSettings* settings = world.resource<SoundSettings>();
  if (!settings || !settings->synth_params) return;
  const auto* keys = world.resource<render::KeyboardInput>();
  if (keys && keys->just_pressed(SDL_SCANCODE_M)) {
    settings->muted = !settings->muted;
    world.set_resource_changed<SoundSettings>();
    engine::logger(kTarget)->info("sound {}", settings->muted ? "muted" : "on");
  }
  SynthParams& p = *settings->synth_params;
  // The gain follows the mute switch whatever the aircraft, so M is heard even between aircraft.
  p.store(SynthParams::kGain, settings->muted ? 0.0f : settings->volume);

  const auto aircraft = world.query<flight::Aircraft>().single();
  // The other slots keep their last values here, so the sound carries on unchanged until an
  // aircraft is back.
  if (!aircraft) return;
  const flight::Aircraft& a = *world.get<flight::Aircraft>(*aircraft);
  const bool cessna = a.kind == flight::SelectedAircraft::C182;
  p.store(SynthParams::kRpm, aircraft_model::engine_rpm(a.kind, a.controls.throttle, a.output.airspeed));
  p.store(SynthParams::kThrottle, float(a.controls.throttle));
  p.store(SynthParams::kAirspeed, float(a.output.airspeed));
  const bool horn = cessna && !a.output.on_ground && a.output.alpha > 0.24 && a.output.airspeed > 10.0;
  p.store(SynthParams::kStallWarning, horn ? 1.0f : 0.0f);
  // Zero in the air, so the rumble fades out after lift-off.
  p.store(SynthParams::kGroundSpeed, a.output.on_ground ? float(glm::length(a.state.velocity)) : 0.0f);
  const auto cam = world.query<camera::SimCamera>().single();
  const bool cockpit = cam && world.get<camera::SimCamera>(*cam)->mode == camera::CameraMode::Cockpit;
  p.store(SynthParams::kCockpitView, cockpit ? 1.0f : 0.0f);
  p.store(SynthParams::kPulsesPerRev, cessna ? 3.0f : 6.0f);
}

void start_sound(engine::SystemContext& ctx) {
  const SoundSettings* settings = ctx.world.resource<SoundSettings>();
  if (!settings) return;
  std::shared_ptr<SynthParams> params = settings->synth_params;
  // The lambda holds its own shared pointer, so the block lives as long as the player can still
  // make a generator from it.
  ctx.commands.spawn(engine::Name{"aircraft sound"},
                     engine::AudioPlayer{[params] { return std::make_unique<Synth>(params); }});
}

void SoundPlugin::build(engine::App& app) {
  if (!app.has_plugin(engine::AudioPlugin{}.name())) app.add_plugin(engine::AudioPlugin{});
  app.insert_resource(SoundSettings{std::make_shared<SynthParams>(), 0.6f, engine::env_set("TORVANE_MUTE")});
  app.add_system(engine::Label::Startup, engine::system("torvane::sound::start_sound", start_sound));
  app.add_system(engine::Label::Update, engine::system("torvane::sound::update_sound", update_sound));
}

}  // namespace torvane::sound
