// The synthesised aircraft sound: the generator alone, the block the game side writes, and the real
// generator played through SDL's disk audio driver and analysed.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "aircraft/sound.hpp"
#include "flight/flight.hpp"
#include "log_capture.hpp"
#include "render/window.hpp"
#include "run_program.hpp"
#include "spectrum.hpp"
#include "views/camera.hpp"

using namespace torvane;
using namespace torvane::sound;
using flight::SelectedAircraft;
using P = SynthParams;

namespace {

// Follows aircraft state to audible sound in stages. A Synth reads its drive values from a
// SynthParams block; in the app, SoundPlugin fills that block on update from the aircraft and
// camera that place() spawns. The recording tests run the whole path into a raw file, whose
// spectrum or level is then measured. SDL picks its driver from process-wide environment
// variables, so they are set before the app exists and cleared once it is gone.
constexpr double kRate = 44100.0;

// The block is shared, so a test can keep its pointer and change a slot while a Synth is playing
// from it.
std::shared_ptr<SynthParams> block(std::initializer_list<std::pair<P::Slot, float>> values) {
  auto p = std::make_shared<SynthParams>();
  for (auto [slot, v] : values) p->store(slot, v);
  return p;
}

// Advances the generator it is given, so successive calls on one Synth return consecutive
// stretches of the same sound.
std::vector<float> play(Synth& s, size_t n) {
  std::vector<float> out(n);
  for (float& v : out) v = s.next_sample();
  return out;
}

// Sound that nobody hears: SDL's dummy driver, for the tests that only look at the block.
struct SilentAudio {
  // Must be constructed before the App; being declared first, it is also destroyed last, after the
  // app has gone.
  SilentAudio() { setenv("SDL_AUDIODRIVER", "dummy", 1); }
  ~SilentAudio() { unsetenv("SDL_AUDIODRIVER"); }
};

// Covers the samples from `from` up to but not including `to`. An empty range gives 0/0, a NaN,
// which fails any EXPECT_LT or EXPECT_GT.
double rms(const std::vector<float>& x, size_t from, size_t to) {
  double sum = 0.0;
  for (size_t i = from; i < to; ++i) sum += double(x[i]) * x[i];
  return std::sqrt(sum / double(to - from));
}

// What the world looks like to the sound for one recording.
struct Scene {
  // The tests fill these by position, so their order matters: {C182, 0.0, 12.0, 0.3, true} is
  // closed throttle, 12 m/s, alpha 0.3, on the ground.
  SelectedAircraft kind = SelectedAircraft::C182;
  double throttle = 0.0, airspeed = 0.0, alpha = 0.0;
  bool on_ground = false;
  camera::CameraMode camera = camera::CameraMode::Chase;
};

// Spawns a new aircraft and a new camera on each call, so calling it twice leaves two of both in
// the world.
void place(engine::World& w, const Scene& s) {
  flight::Aircraft a;
  a.kind = s.kind;
  a.controls.throttle = s.throttle;
  a.output.airspeed = s.airspeed;
  a.output.alpha = s.alpha;
  a.output.on_ground = s.on_ground;
  w.spawn_with(std::move(a));
  camera::SimCamera cam;
  cam.mode = s.camera;
  w.spawn_with(std::move(cam));
}

// Plays the real generator through SDL's disk driver for `seconds` of sound and returns the samples.
std::vector<float> record(const Scene& scene, double seconds, const std::function<void(engine::App&)>& adjust = {}) {
  const auto file = test::fresh_dir("sound") / "out.raw";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", "5", 1);  // faster than real time; the block does not change meanwhile
  // In bytes, at one float per sample: 1.5 s is 66,150 samples, or 264,600 bytes.
  const size_t wanted = size_t(seconds * kRate) * sizeof(float);
  {
    // The inner scope destroys the app before the variables are cleared and the file is read, so
    // nothing is still playing into it.
    engine::App app;
    app.add_plugin(SoundPlugin{});
    // Runs after the plugin has created its resources and before the first update, so a change
    // made here holds from the first frame.
    if (adjust) adjust(app);
    place(app.world, scene);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
      app.update();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while ((!std::filesystem::exists(file) || std::filesystem::file_size(file) < wanted) &&
             std::chrono::steady_clock::now() < give_up);
  }
  unsetenv("SDL_AUDIODRIVER");
  unsetenv("SDL_DISKAUDIOFILE");
  unsetenv("SDL_DISKAUDIODELAY");
  // Integer division drops a partly written last sample. If the file was never created, file_size
  // throws and the test fails.
  std::vector<float> samples(std::filesystem::file_size(file) / sizeof(float));
  std::ifstream(file, std::ios::binary).read(reinterpret_cast<char*>(samples.data()), std::streamsize(samples.size() * sizeof(float)));
  // Cuts off what was written beyond the requested length; a short recording stays short, so
  // callers that need a minimum check the size.
  samples.resize(std::min(samples.size(), wanted / sizeof(float)));
  std::filesystem::remove_all(file.parent_path());
  return samples;
}

}  // namespace

TEST(Synth, BoundedRepeatableAndSilentWithoutDrive) {
  const auto loud = block({{P::kRpm, 2850}, {P::kThrottle, 1}, {P::kAirspeed, 200}, {P::kStallWarning, 1},
                           {P::kGroundSpeed, 100}, {P::kGain, 1}, {P::kPulsesPerRev, 6}});
  // Both generators read the same block but play one after the other, so equal output also shows
  // that playing leaves no trace in the block.
  Synth a(loud), b(loud);
  const auto first = play(a, 44100), again = play(b, 44100);
  EXPECT_EQ(first, again) << "the same block gives the same sound";
  for (float v : first) ASSERT_LE(std::abs(v), 0.9f);
  // Measures the second half second, leaving out the start-up.
  EXPECT_GT(rms(first, 22050, 44100), 0.1);

  // No engine, no wind, no rolling, no horn: nothing at all, even with the gain up.
  Synth quiet(block({{P::kGain, 0.6f}, {P::kPulsesPerRev, 3}}));
  for (float v : play(quiet, 20000)) ASSERT_EQ(v, 0.0f);

  // Pulses per revolution that are not above 0 count as 3.
  const auto with = [](float pulses) {
    Synth s(block({{P::kRpm, 2000}, {P::kThrottle, 0.5f}, {P::kGain, 0.6f}, {P::kPulsesPerRev, pulses}}));
    return play(s, 5000);
  };
  EXPECT_EQ(with(0.0f), with(3.0f));
  EXPECT_EQ(with(-2.0f), with(3.0f));
  // Guards the two checks above: they would also pass if the pulse count had no effect at all.
  EXPECT_NE(with(6.0f), with(3.0f));
}

TEST(Synth, MutingFadesOutAndBackIn) {
  auto p = block({{P::kRpm, 2000}, {P::kThrottle, 0.7f}, {P::kAirspeed, 40}, {P::kGain, 0.6f}, {P::kPulsesPerRev, 3}});
  Synth s(p);
  const auto on = play(s, 44100);
  p->store(P::kGain, 0.0f);
  const auto off = play(s, 44100);
  p->store(P::kGain, 0.6f);
  const auto back = play(s, 44100);
  const double level = rms(on, 22050, 44100);
  const double fading = rms(off, 4410, 8820);  // 0.1 to 0.2 s after muting
  // With a 144 ms time constant the level falls to about 0.50 after 0.1 s and 0.25 after 0.2 s,
  // well between the two limits.
  EXPECT_LT(fading, 0.7 * level) << "fading";
  EXPECT_GT(fading, 0.1 * level) << "not cut";
  // From 0.75 s on, at most exp(-0.75 / 0.144), about 0.0055, of the level is left.
  EXPECT_LT(rms(off, 33075, 44100), 0.01 * level) << "silent after a second (time constant about 144 ms)";
  // After half a second the fade-in is within about 3% of full level; the rest of the 15% leaves
  // room for variation in the sound itself.
  EXPECT_NEAR(rms(back, 22050, 44100) / level, 1.0, 0.15);
}

TEST(SoundBlock, FollowsTheAircraftAndTheCamera) {
  const SilentAudio silent;
  struct Case {
    const char* what;
    Scene scene;
    double ground_speed;  // of the ECEF velocity
    float rpm, horn, rolling, cockpit, pulses;
  };
  // The standing Cessna rows fit 700 + 2000 * throttle: 0.5 gives 1,700 and 1e-6 gives 700.002.
  // Full throttle would give 2,700, so the second row meets the 2,350 cap. Its 50 m/s also leaves
  // the rolling slot at 0, because the aircraft is in the air.
  const Case cases[] = {
      {"Cessna, half throttle, standing", {SelectedAircraft::C182, 0.5, 0.0, 0.0, true}, 3.0, 1700, 0, 3, 0, 3},
      {"Cessna, full throttle at 50 m/s: capped", {SelectedAircraft::C182, 1.0, 50.0}, 50.0, 2350, 0, 0, 0, 3},
      {"Spitfire at 100 m/s, full throttle", {SelectedAircraft::Spitfire, 1.0, 100.0}, 0.0, 2850, 0, 0, 0, 6},
      {"closed throttle at 15 m/s: engine off", {SelectedAircraft::C182, 0.0, 15.0}, 0.0, 0, 0, 0, 0, 3},
      {"a tiny throttle starts the engine at idle", {SelectedAircraft::C182, 1e-6, 0.0}, 0.0, 700.002f, 0, 0, 0, 3},
      {"Cessna stalling: the horn", {SelectedAircraft::C182, 0.0, 12.0, 0.3}, 0.0, 0, 1, 0, 0, 3},
      {"Cessna at a high angle on the ground: no horn", {SelectedAircraft::C182, 0.0, 12.0, 0.3, true}, 0.0, 0, 0, 0, 0, 3},
      {"the Spitfire has no horn", {SelectedAircraft::Spitfire, 0.0, 12.0, 0.3}, 0.0, 0, 0, 0, 0, 6},
      {"from the cockpit", {SelectedAircraft::C182, 0.0, 0.0, 0.0, false, camera::CameraMode::Cockpit}, 0.0, 0, 0, 0, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    engine::App app;
    app.add_plugin(SoundPlugin{});
    place(app.world, c.scene);
    // place() leaves the velocity alone, so the ground speed is set here, before the update that
    // writes the block.
    app.world.query<flight::Aircraft>().each([&](engine::Entity, flight::Aircraft& a) { a.state.velocity = {c.ground_speed, 0, 0}; });
    app.update();
    const SynthParams& p = *app.world.resource<SoundSettings>()->synth_params;
    EXPECT_NEAR(p.load(P::kRpm), c.rpm, 0.01f);
    EXPECT_EQ(p.load(P::kThrottle), float(c.scene.throttle));
    EXPECT_EQ(p.load(P::kAirspeed), float(c.scene.airspeed));
    EXPECT_EQ(p.load(P::kStallWarning), c.horn);
    EXPECT_EQ(p.load(P::kGroundSpeed), c.rolling);
    EXPECT_EQ(p.load(P::kCockpitView), c.cockpit);
    EXPECT_EQ(p.load(P::kGain), 0.6f);
    EXPECT_EQ(p.load(P::kPulsesPerRev), c.pulses);
  }
}

TEST(SoundBlock, MuteKeyAndStartUp) {
  const SilentAudio silent;
  setenv("TORVANE_MUTE", "", 1);
  engine::App app;
  app.add_plugin(SoundPlugin{});
  // Cleared before the checks: the variable has done its work once the plugin is added, and later
  // tests must not start muted.
  unsetenv("TORVANE_MUTE");
  test::LogCapture log({"torvane::sound"});
  engine::World& w = app.world;
  EXPECT_TRUE(w.resource<SoundSettings>()->muted) << "TORVANE_MUTE set, even empty";
  // Refers to the live block, so the checks below see what each update has just written.
  const SynthParams& p = *w.resource<SoundSettings>()->synth_params;
  for (size_t slot = 0; slot < P::kSlots; ++slot) EXPECT_EQ(p.load(slot), 0.0f) << "zeros before the first frame";
  place(w, {SelectedAircraft::C182, 1.0});
  const auto press_m = [&] {
    auto& keys = w.init_resource<render::KeyboardInput>();
    keys.pressed.set(SDL_SCANCODE_M);
    app.update();
    // Released after the frame, so the next update does not take it for another press and toggle
    // the sound back.
    keys.pressed.reset();
  };
  app.update();
  EXPECT_EQ(p.load(P::kGain), 0.0f);
  EXPECT_EQ(w.query<engine::AudioPlayer>().count(), 1u) << "the one player entity";
  press_m();
  // The toggle takes effect in the same frame as the key press: one update both flips the mute and
  // writes the new gain.
  EXPECT_EQ(p.load(P::kGain), 0.6f);

  // With two aircraft the slots keep their values, but M is still heard.
  place(w, {SelectedAircraft::Spitfire, 0.0});
  press_m();
  EXPECT_EQ(p.load(P::kGain), 0.0f);
  EXPECT_EQ(p.load(P::kPulsesPerRev), 3.0f) << "still the Cessna's";
  // Starting muted logs nothing; the two lines come from the two presses, in order.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"info|sound on", "info|sound muted"}));
}

TEST(SoundOutput, FiringFrequencyHornMufflingAndMuteAsHeard) {
  const auto spectrum = [](const std::vector<float>& x) { return test::Spectrum(x, 32768, kRate); };
  // Full throttle standing: 2,350 rpm with 3 pulses a turn, 2,850 rpm with 6.
  const auto cessna = record({SelectedAircraft::C182, 1.0, 0.0, 0.0, true}, 1.5);
  ASSERT_GE(cessna.size(), 60000u);
  // Three pulses a turn at 2,350 rpm is 117.5 per second; the 1.5% tolerance allows about 1.8 Hz
  // either way.
  EXPECT_NEAR(spectrum(cessna).peak(60, 1000), 3 * 2350 / 60.0, 117.5 * 0.015);
  const auto spitfire = record({SelectedAircraft::Spitfire, 1.0, 0.0, 0.0, true}, 1.5);
  EXPECT_NEAR(spectrum(spitfire).peak(60, 1000), 6 * 2850 / 60.0, 285.0 * 0.015);

  // A stalling Cessna with the engine off: the horn at 1,600 Hz.
  const auto horn = record({SelectedAircraft::C182, 0.0, 12.0, 0.3}, 1.5);
  EXPECT_NEAR(spectrum(horn).peak(800, 4000), 1600.0, 4.0);

  // The same flight heard from the cockpit: much less of the high band.
  const auto share_high = [&](const std::vector<float>& x) {
    const test::Spectrum s = spectrum(x);
    // A ratio within one recording, so a difference in overall loudness between the two views
    // cancels out.
    return s.energy(3000, 12000) / s.energy(20, 12000);
  };
  const Scene cruise{SelectedAircraft::C182, 0.7, 45.0};
  Scene inside = cruise;
  inside.camera = camera::CameraMode::Cockpit;
  EXPECT_LT(share_high(record(inside, 1.5)), 0.2 * share_high(record(cruise, 1.5)));

  // Muted from the start: silence.
  const auto muted = record(cruise, 1.0, [](engine::App& app) { app.world.resource<SoundSettings>()->muted = true; });
  EXPECT_LT(rms(muted, 0, muted.size()), 1e-6);
}

TEST(SoundOutput, NoDeviceMeansOneWarningAndSilence) {
  setenv("SDL_AUDIODRIVER", "no_such_driver", 1);
  // Starts capturing before the plugin is added, so the warning is caught whether it comes then or
  // on a later update.
  test::LogCapture log({"torvane::engine::audio"});
  {
    engine::App app;
    app.add_plugin(SoundPlugin{});
    place(app.world, {SelectedAircraft::C182, 1.0});
    // Several frames, so a warning repeated on each update would push the count above one.
    for (int i = 0; i < 5; ++i) app.update();
  }
  unsetenv("SDL_AUDIODRIVER");
  EXPECT_EQ(log.count("no sound:"), 1u) << log.text();
}
