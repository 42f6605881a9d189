// Sound output: pull-based mono sample sources played on the audio device's own thread.
//
// An entity with an AudioPlayer is played from the frame after it appears: the player's factory
// builds a fresh source, and the device's thread then asks it for one 32-bit float sample at a time,
// 44,100 times a second, one channel. Sources never end; several are summed. The device (SDL's audio
// output) is opened with the first player; when it cannot be opened, one warning is logged and the
// program goes on silent. The sources live with the device and go when the app goes, after the device
// has stopped asking for samples.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/app.hpp"

namespace torvane::engine {

inline constexpr int kAudioSampleRate = 44'100;

// A never-ending mono source. next_sample runs on the audio thread: it must not block or allocate.
class SampleSource {
 public:
  virtual ~SampleSource() = default;
  virtual float next_sample() = 0;
};

// Component: plays what `make_source` builds.
struct AudioPlayer {
  std::function<std::unique_ptr<SampleSource>()> make_source;
};

// Marks a player whose source has been handed to the device (or that was dropped because there is no
// device).
struct AudioPlaying {};

// Adds the playback system (Last schedule).
class AudioPlugin {
 public:
  std::string name() const { return "torvane::engine::AudioPlugin"; }
  void build(App& app);
};

// Starts every AudioPlayer that is not yet playing.
void start_audio_players(SystemContext& ctx);

}  // namespace torvane::engine
