/*
 * Mixes sample sources into one mono stream on SDL's audio thread. A system finds players not yet
 * marked as playing, opens the device when the first one turns up, hands over the source each one
 * builds and marks the entity. The source list is the only state shared with the audio thread: the
 * main thread adds to it under the device lock, and the callback walks it for each sample.
 */
#include "engine/audio.hpp"

#include <SDL.h>

#include <vector>

#include "engine/log.hpp"

namespace torvane::engine {

namespace {

constexpr const char* kTarget = "torvane::engine::audio";

// The open device and the sources it sums (a resource). The callback reads `sources` on the audio
// thread; they are changed only with the device locked.
class AudioOutput {
 public:
  // Either failure leaves `device_` at 0 and the object usable but silent. It is still stored as
  // the resource, so opening is not tried again.
  AudioOutput() {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      logger(kTarget)->warn("no sound: the audio system does not start ({})", SDL_GetError());
      return;
    }
    initialised_ = true;
    // Held on the heap because its address goes to the callback as userdata. The AudioOutput
    // object is moved into the world afterwards, and the list must not move with it.
    sources_ = std::make_unique<std::vector<std::unique_ptr<SampleSource>>>();
    SDL_AudioSpec want{}, have{};
    want.freq = kAudioSampleRate;
    want.format = AUDIO_F32SYS;
    want.channels = 1;
    // 1024 samples at 44,100 a second is about 23 ms of sound per callback.
    want.samples = 1024;
    want.callback = &AudioOutput::fill;
    want.userdata = sources_.get();
    // No changes allowed: SDL converts to whatever the device really takes.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) {
      logger(kTarget)->warn("no sound: the audio device does not open ({})", SDL_GetError());
      return;
    }
    // SDL opens devices paused, so the callback starts only here; it writes silence until a source
    // is added.
    SDL_PauseAudioDevice(device_, 0);
  }
  // Clearing the handle and the flag in the moved-from object keeps its destructor from closing
  // the device that now belongs to the new one.
  AudioOutput(AudioOutput&& other) noexcept
      : sources_(std::move(other.sources_)), device_(std::exchange(other.device_, 0)),
        initialised_(std::exchange(other.initialised_, false)) {}
  AudioOutput& operator=(AudioOutput&&) = delete;
  ~AudioOutput() {
    if (device_ != 0) SDL_CloseAudioDevice(device_);  // the thread stops before the sources go
    if (initialised_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  bool open() const { return device_ != 0; }
  void play(std::unique_ptr<SampleSource> source) {
    if (!open() || !source) return;
    // push_back may reallocate the list, so the callback must not be walking it meanwhile; SDL
    // keeps the callback out while the lock is held.
    SDL_LockAudioDevice(device_);
    sources_->push_back(std::move(source));
    SDL_UnlockAudioDevice(device_);
  }

 private:
  // Writes the whole buffer, with zeros when there are no sources. The sum is neither scaled nor
  // limited: two sources at 0.4 give 0.8.
  static void fill(void* userdata, Uint8* stream, int bytes) {
    auto& sources = *static_cast<std::vector<std::unique_ptr<SampleSource>>*>(userdata);
    float* out = reinterpret_cast<float*>(stream);
    const int count = bytes / int(sizeof(float));
    for (int i = 0; i < count; ++i) {
      float sum = 0.0f;
      for (auto& s : sources) sum += s->next_sample();
      out[i] = sum;
    }
  }

  std::unique_ptr<std::vector<std::unique_ptr<SampleSource>>> sources_;
  SDL_AudioDeviceID device_ = 0;
  bool initialised_ = false;
};

}  // namespace

void start_audio_players(SystemContext& ctx) {
  World& world = ctx.world;
  // Collected into a list first, because marking entities in the loop changes what this query
  // matches.
  const auto waiting = world.query<AudioPlayer>().without<AudioPlaying>().entities();
  if (waiting.empty()) return;
  AudioOutput* output = world.resource<AudioOutput>();
  if (!output) output = &world.insert_resource(AudioOutput{});
  for (Entity e : waiting) {
    const AudioPlayer& player = *world.get<AudioPlayer>(e);
    // The source is built on this thread, outside the device lock. The player reference is not
    // used after the insert below, which changes the same entity.
    if (player.make_source) output->play(player.make_source());
    world.insert(e, AudioPlaying{});
  }
}

void AudioPlugin::build(App& app) {
  app.add_system(Label::Last, system("torvane::engine::start_audio_players", start_audio_players));
}

}  // namespace torvane::engine
