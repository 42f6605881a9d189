// The aircraft's sound, all synthesised: engine firing pulses and shaft hum, propeller load, airflow,
// ground rumble and the Cessna's stall horn, heard from outside or, darker and muffled, from the
// cockpit. One never-ending mono source at 44,100 samples a second runs on the audio thread; each frame
// `update_sound` reduces the aircraft and the camera to eight numbers in a shared block of atomically
// stored floats, and the generator reads that block and nothing else.
#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/app.hpp"
#include "engine/audio.hpp"

namespace torvane::sound {

// The eight parameters, each a float's bit pattern in a 32-bit atomic word (relaxed loads and stores).
class SynthParams {
 public:
  enum Slot : size_t {
    kRpm = 0,
    kThrottle = 1,
    kAirspeed = 2,
    kStallWarning = 3,
    kGroundSpeed = 4,
    kCockpitView = 5,
    kGain = 6,
    kPulsesPerRev = 7,
  };
  static constexpr size_t kSlots = 8;

  float load(size_t slot) const { return std::bit_cast<float>(words_[slot].load(std::memory_order_relaxed)); }
  void store(size_t slot, float value) { words_[slot].store(std::bit_cast<uint32_t>(value), std::memory_order_relaxed); }

 private:
  std::array<std::atomic<uint32_t>, kSlots> words_{};  // all 0.0
};

// Resource.
struct SoundSettings {
  std::shared_ptr<SynthParams> synth_params;
  float volume = 0.6f;
  bool muted = false;  // starts as TORVANE_MUTE is set (any value); M toggles it
};

// The generator, owned by the audio thread.
class Synth final : public engine::SampleSource {
 public:
  explicit Synth(std::shared_ptr<SynthParams> params) : params_(std::move(params)) {}
  float next_sample() override;

 private:
  std::shared_ptr<SynthParams> params_;
  float rpm_ = 0.0f, throttle_ = 0.0f, airspeed_ = 0.0f, stall_warning_ = 0.0f, ground_speed_ = 0.0f,
        cockpit_view_ = 1.0f, gain_ = 0.0f;
  float fire_phase_ = 0.0f, shaft_phase_ = 0.0f, horn_phase_ = 0.0f, pulse_gain_ = 1.0f;
  uint32_t noise_state_ = 0x12345678u;
  uint32_t sample_index_ = 0;
  float wind_lp1_ = 0.0f, wind_lp2_ = 0.0f, rumble_lp_ = 0.0f, engine_noise_lp_ = 0.0f, cabin_lp1_ = 0.0f,
        cabin_lp2_ = 0.0f, dc_lp_ = 0.0f;
};

// Writes the block from the aircraft and the camera; M toggles the mute switch (logged as "sound
// muted" or "sound on"). The gain follows the mute switch in every frame; the other slots only when
// exactly one aircraft exists.
void update_sound(engine::SystemContext& ctx);

// Spawns the "aircraft sound" player entity.
void start_sound(engine::SystemContext& ctx);

// Inserts SoundSettings with a zeroed block, starts the player at start-up and updates the block every
// frame.
class SoundPlugin {
 public:
  std::string name() const { return "torvane::sound::SoundPlugin"; }
  void build(engine::App& app);
};

}  // namespace torvane::sound
