// The camera look's settings, profiles, exposure keys, metering masks and what apply_profile puts on
// the simulator camera (no window: the look pass itself is tested with the renderer).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "aircraft/cockpit_fx.hpp"
#include "engine/app.hpp"
#include "log_capture.hpp"
#include "render/camera.hpp"
#include "render/window.hpp"
#include "views/camera.hpp"
#include "views/camera_look.hpp"
#include "world/geo.hpp"
#include "world/sky.hpp"

using namespace torvane;
using namespace torvane::camera_look;

namespace {

// Holds environment variables for one test scope. The destructor unsets the names it was given and
// does not bring back earlier values. Declare it before the app, so that the variables are in
// place while the app starts and go away after it.
struct Env {
  std::vector<std::string> names;
  void set(const char* name, const char* value) {
    ::setenv(name, value, 1);
    names.emplace_back(name);
  }
  ~Env() {
    for (const auto& n : names) ::unsetenv(n.c_str());
  }
};

// A small app with the look plugin, the resources the tests read or drive, and one simulator
// camera that carries a tone mapping and a chromatic aberration component. The vignette, grading,
// look and exposure components that the tests read are not spawned here; they have to come from
// the plugin's systems.
struct LookApp {
  engine::App app;
  engine::Entity camera;

  LookApp() {
    app.insert_resource(cockpit_fx::CockpitFx{});
    app.insert_resource(render::KeyboardInput{});
    app.add_plugin(CameraLookPlugin{});
    camera = app.world.spawn_with(camera::SimCamera{}, render::Tonemapping::AcesFitted, render::ChromaticAberration{});
  }
  CameraSettings& settings() { return *app.world.resource<CameraSettings>(); }
  template <class T>
  T* get() {
    return app.world.get<T>(camera);
  }
  // Marks the key as pressed until the next update(). Two calls before one update() put both keys
  // into the same frame.
  void press(SDL_Scancode key) { app.world.resource<render::KeyboardInput>()->pressed.set(size_t(key)); }
  void update() {
    app.update();
    // Cleared after the frame has run, so a press counts for one frame; left set, it would be seen
    // again by the next update().
    app.world.resource<render::KeyboardInput>()->pressed.reset();
  }
};

}  // namespace

// Each row starts a fresh app under its own environment. The first four columns are the inputs,
// the rest is what settings and components must hold after start-up. A bad word falls back alone:
// in the third-last row "nan" gives compensation 0 while the other values come from the defaults.
TEST(CameraLook, FirstFrameAppliesTheProfileAndTheStartSettings) {
  struct Case {
    const char *look, *tonemap, *exposure, *ev;
    LookProfile profile;
    ExposureMode mode;
    MeteringMode metering;
    float vignette, aberration, grain, sharpening, adaptation, manual_ev100, compensation;
    ToneCurve curve;
    bool lens;
  } cases[] = {
      {nullptr, nullptr, nullptr, nullptr, LookProfile::ActionCam, ExposureMode::Auto, MeteringMode::Average, 0.25f, 0.004f,
       0.012f, 0.45f, 3.0f, 13.0f, 0.0f, ToneCurve::Aces, true},
      {"film", "agx", "daylight", "x", LookProfile::FilmCamera, ExposureMode::Daylight, MeteringMode::CentreWeighted, 0.35f,
       0.003f, 0.045f, 0.0f, 1.0f, 13.0f, 0.0f, ToneCurve::Agx, false},
      {"eye", "tony", "12.5", "5", LookProfile::Eye, ExposureMode::Manual, MeteringMode::Average, 0.0f, 0.0f, 0.0f, 0.0f,
       1.0f, 12.5f, 5.0f, ToneCurve::Tony, false},
      {"phone", "reinhard_lum", "auto", "-1.5", LookProfile::Phone, ExposureMode::Auto, MeteringMode::CentreWeighted, 0.1f,
       0.0015f, 0.008f, 0.7f, 2.0f, 13.0f, -1.5f, ToneCurve::ReinhardLuminance, false},
      // Words are exact: a capital, a blank, "inf" and "nan" all fall back.
      {"Eye", "ACES", "AUTO", "nan", LookProfile::ActionCam, ExposureMode::Auto, MeteringMode::Average, 0.25f, 0.004f, 0.012f,
       0.45f, 3.0f, 13.0f, 0.0f, ToneCurve::Aces, true},
      {" eye", "filmic", "inf", "1e39", LookProfile::ActionCam, ExposureMode::Auto, MeteringMode::Average, 0.25f, 0.004f,
       0.012f, 0.45f, 3.0f, 13.0f, 0.0f, ToneCurve::Filmic, true},
      {"film", "boring", " 12", "", LookProfile::FilmCamera, ExposureMode::Daylight, MeteringMode::CentreWeighted, 0.35f,
       0.003f, 0.045f, 0.0f, 1.0f, 13.0f, 0.0f, ToneCurve::SomewhatBoring, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.look ? c.look : "(unset)");
    Env env;
    // A null pointer leaves the variable unset, which differs from an empty string: the last row
    // sets TORVANE_EV to "" and still expects 0.
    if (c.look) env.set("TORVANE_LOOK", c.look);
    if (c.tonemap) env.set("TORVANE_TONEMAP", c.tonemap);
    if (c.exposure) env.set("TORVANE_EXPOSURE", c.exposure);
    if (c.ev) env.set("TORVANE_EV", c.ev);
    LookApp a;
    a.update();
    a.update();  // the automatic exposure is inserted through the command queue
    const CameraSettings& s = a.settings();
    EXPECT_EQ(s.profile, c.profile);
    EXPECT_EQ(s.applied_profile, uint8_t(c.profile));
    EXPECT_EQ(s.exposure_mode, c.mode);
    EXPECT_EQ(s.metering, c.metering);
    EXPECT_EQ(s.tone_mapping, c.curve);
    EXPECT_FLOAT_EQ(s.manual_ev100, c.manual_ev100);
    EXPECT_FLOAT_EQ(s.compensation, c.compensation);
    EXPECT_FLOAT_EQ(s.adaptation, c.adaptation);
    EXPECT_EQ(*a.get<render::Tonemapping>(), tonemapping_of(c.curve));
    EXPECT_FLOAT_EQ(a.get<render::ChromaticAberration>()->intensity, c.aberration);
    EXPECT_FLOAT_EQ(a.get<render::Vignette>()->intensity, c.vignette);
    EXPECT_FLOAT_EQ(a.get<render::ColorGrading>()->exposure, c.compensation);
    EXPECT_EQ(a.app.world.resource<cockpit_fx::CockpitFx>()->lens_distortion, c.lens);
    const CameraLook& look = *a.get<CameraLook>();
    EXPECT_EQ(look.grain, c.grain);
    EXPECT_EQ(look.sharpening, c.sharpening);
    EXPECT_EQ(look.lut_strength, 0.0f);
    EXPECT_EQ(look.lut_size, 2.0f);
    const render::AutoExposure* ae = a.get<render::AutoExposure>();
    // Automatic exposure exists as a component in Auto mode alone, so its absence is the expected
    // result in the Manual and Daylight rows. The assertion also guards the reads below.
    ASSERT_EQ(ae != nullptr, c.mode == ExposureMode::Auto);
    if (ae) {
      EXPECT_EQ(ae->speed_brighten, c.adaptation);
      // Darkening runs one and a half times as fast as brightening: an adaptation of 3.0 gives
      // 4.5.
      EXPECT_EQ(ae->speed_darken, 1.5f * c.adaptation);
      EXPECT_EQ(ae->range, glm::vec2(-8.0f, 8.0f));
      EXPECT_EQ(ae->filter, glm::vec2(0.1f, 0.9f));
      EXPECT_EQ(ae->exponential_transition_distance, 1.5f);
      EXPECT_EQ(ae->compensation_curve->evaluate(-20.0f), -2.0f);
      EXPECT_EQ(ae->compensation_curve->evaluate(3.0f), -2.0f);
      // The mask table is indexed by the numeric value of the metering mode, so the order of the
      // table and of the enumeration must match.
      EXPECT_EQ(ae->metering_mask, a.app.world.resource<MeteringMasks>()->masks[size_t(c.metering)].second);
    }
  }
}

TEST(CameraLook, ChangesAfterStartUp) {
  Env env;
  // Stays set for the whole test, so that reading the environment again on the profile change
  // would bring Agx back and fail the Filmic check.
  env.set("TORVANE_TONEMAP", "agx");
  LookApp a;
  a.update();
  a.update();
  // Kept for its address: finding the same pointer after the profile change shows that the
  // component was not replaced.
  const render::AutoExposure* first = a.get<render::AutoExposure>();
  ASSERT_NE(first, nullptr);

  // Another profile: its row, but the tone curve and compensation stay and the environment is not read again.
  a.settings().compensation = 1.0f;
  a.settings().tone_mapping = ToneCurve::Filmic;
  a.settings().profile = LookProfile::Phone;
  // The fields are written through a plain reference, so the test marks the resource as changed by
  // hand before the next frame.
  a.app.world.set_resource_changed<CameraSettings>();
  a.update();
  EXPECT_EQ(a.settings().sharpening, 0.7f);
  EXPECT_EQ(a.settings().tone_mapping, ToneCurve::Filmic);
  EXPECT_EQ(a.settings().compensation, 1.0f);
  EXPECT_EQ(a.get<render::ColorGrading>()->exposure, 1.0f);
  EXPECT_FALSE(a.app.world.resource<cockpit_fx::CockpitFx>()->lens_distortion);
  // The metering mask is swapped in place, not reinserted.
  EXPECT_EQ(a.get<render::AutoExposure>(), first);
  // Index 1 is the centre-weighted mask, which the Phone profile uses; the start profile measured
  // with the average mask.
  EXPECT_EQ(a.get<render::AutoExposure>()->metering_mask, a.app.world.resource<MeteringMasks>()->masks[1].second);

  // Leaving the automatic mode removes the component; coming back shares the curve.
  const auto curve = first->compensation_curve;
  a.settings().exposure_mode = ExposureMode::Manual;
  a.app.world.set_resource_changed<CameraSettings>();
  a.update();
  EXPECT_EQ(a.get<render::AutoExposure>(), nullptr);
  a.settings().exposure_mode = ExposureMode::Auto;
  a.app.world.set_resource_changed<CameraSettings>();
  a.update();
  ASSERT_NE(a.get<render::AutoExposure>(), nullptr);
  EXPECT_EQ(a.get<render::AutoExposure>()->compensation_curve, curve);

  // A table index beyond the library uses the identity; once the table arrives, it is used.
  a.settings().selected_lut = 0;
  // Index 0 is already out of range here, since the library has no entries yet.
  a.app.world.set_resource_changed<CameraSettings>();
  a.update();
  LutLibrary& library = *a.app.world.resource<LutLibrary>();
  EXPECT_EQ(a.app.world.resource<ActiveLut>()->image, library.identity);
  EXPECT_EQ(a.get<CameraLook>()->lut_size, 2.0f);
  // The entry is built from a table with 2 steps, yet lut_size reads 64 below: the size comes from
  // the image form, while 2 belongs to the identity.
  library.entries.push_back({"x", std::make_shared<render::Image>(lut_to_image(identity_lut(2)))});
  a.app.world.set_resource_changed<LutLibrary>();
  a.update();
  EXPECT_EQ(a.app.world.resource<ActiveLut>()->image, library.entries[0].image);
  EXPECT_EQ(a.get<CameraLook>()->lut_size, 64.0f);
  EXPECT_EQ(a.get<CameraLook>()->lut_strength, 1.0f);
}

TEST(CameraLook, FrameIndexWrapsAndNeedsExactlyOneCamera) {
  LookApp a;
  a.update();
  // Starts two frames before the wrap at 4096, so the four frames see counts 4094, 4095, 4096 and
  // 4097, the last two of which must come out as 0 and 1.
  a.app.world.resource<engine::Time>()->frame_count = 4094;
  const float want[] = {4094.0f, 4095.0f, 0.0f, 1.0f};
  for (float w : want) {
    a.app.update();  // the clock counts this frame after the systems have run
    EXPECT_EQ(a.get<CameraLook>()->frame_index, w);
  }
  const engine::Entity second =
      a.app.world.spawn_with(camera::SimCamera{}, render::Tonemapping::AcesFitted, render::ChromaticAberration{});
  a.update();  // the second camera is equipped too, and from then on nothing is touched
  EXPECT_NE(a.app.world.get<CameraLook>(second), nullptr);
  // Taken after the frame that equipped the second camera, so the next frame can show that the
  // index stands still while two cameras exist.
  const float frozen = a.get<CameraLook>()->frame_index;
  a.update();
  EXPECT_EQ(a.get<CameraLook>()->frame_index, frozen);
}

TEST(CameraLook, CompensationKeys) {
  const struct {
    float from;
    int direction;
    float to;
  } steps[] = {{0.0f, 1, 1.0f / 3.0f}, {5.0f, 1, 3.0f}, {3.0f, 1, 3.0f}, {-3.0f, -1, -3.0f}, {0.5f, -1, 1.0f / 3.0f},
               {0.49f, 1, 2.0f / 3.0f}, {-0.5f, 1, -1.0f / 3.0f}};
  // The value is rounded to the nearest third before the step: 0.5 is 1.5 thirds, which becomes 2,
  // and one down gives 1/3; 0.49 is 1.47 thirds, which becomes 1, and one up gives 2/3. The result
  // is held within -3 and 3, so 5 going up lands on 3.
  for (const auto& s : steps) EXPECT_FLOAT_EQ(step_compensation(s.from, s.direction), s.to) << s.from;

  LookApp a;
  a.update();
  // Capture begins after the first frame, which keeps start-up messages out of the exact list
  // compared below.
  test::LogCapture logs({"torvane::camera_look"});
  for (int i = 0; i < 3; ++i) {
    a.press(SDL_SCANCODE_PERIOD);
    a.update();
  }
  EXPECT_FLOAT_EQ(a.settings().compensation, 1.0f);
  EXPECT_FLOAT_EQ(a.get<render::ColorGrading>()->exposure, 1.0f);
  a.press(SDL_SCANCODE_PERIOD);
  // Both keys in one frame cancel: the list below has three lines for the three single presses and
  // none for this frame.
  a.press(SDL_SCANCODE_COMMA);
  a.update();
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{"info|exposure compensation +0.3 EV", "info|exposure compensation +0.7 EV",
                                                    "info|exposure compensation +1.0 EV"}));
  // At the upper limit the value cannot move, but the press is still reported.
  a.settings().compensation = 3.0f;
  a.press(SDL_SCANCODE_PERIOD);
  a.update();
  EXPECT_TRUE(logs.has("info|exposure compensation +3.0 EV"));
}

TEST(MeteringMasks, Weights) {
  // Reads the first of the four channels at a pixel; rows are 64 pixels long and follow each other
  // without padding.
  auto byte_at = [](const render::Image& m, int x, int y) { return int(m.pixels[size_t(4 * (y * 64 + x))]); };
  const render::Image average = metering_mask_image(MeteringMode::Average);
  const render::Image centre = metering_mask_image(MeteringMode::CentreWeighted);
  const render::Image window = metering_mask_image(MeteringMode::Windscreen);
  ASSERT_EQ(average.pixels.size(), 64u * 36u * 4u);
  EXPECT_EQ(average.format, render::ImageFormat::Rgba8Unorm);
  for (size_t i = 0; i < average.pixels.size(); ++i) ASSERT_EQ(average.pixels[i], 255);

  // With an even width and height the image centre is the corner shared by these four pixels. They
  // are equally far from it, so their weights agree.
  for (auto [x, y] : {std::pair{31, 17}, {32, 17}, {31, 18}, {32, 18}}) EXPECT_EQ(byte_at(centre, x, y), 254);
  for (auto [x, y] : {std::pair{0, 0}, {63, 0}, {0, 35}, {63, 35}}) EXPECT_EQ(byte_at(centre, x, y), 20);
  // The left edge lies 31.5 pixels from the centre and the top edge 17.5, hence the lower weight
  // at the side.
  EXPECT_EQ(byte_at(centre, 0, 18), 25);
  EXPECT_EQ(byte_at(centre, 32, 0), 43);
  EXPECT_EQ(byte_at(centre, 32, 35), 43);

  const int column[] = {255, 252, 219, 159, 92, 36, 10};
  // Rows 0 to 15 have full weight, rows 16 to 20 fall through 252, 219, 159, 92 and 36, and from
  // row 21 down the clamp holds the index at 6, which is 10.
  for (int y = 0; y < 36; ++y) EXPECT_EQ(byte_at(window, 32, y), column[std::clamp(y - 15, 0, 6)]) << y;
  for (int x = 0; x < 64; ++x) {
    // Row 5 lies in the full-weight band, so only the sideways falloff shows. The -1 marks columns
    // 4 to 11 and 52 to 59, which are skipped.
    const int want = x <= 2 || x >= 61 ? 10 : x == 3 || x == 60 ? 11 : x >= 12 && x <= 51 ? 255 : -1;
    if (want >= 0) EXPECT_EQ(byte_at(window, x, 5), want) << x;
  }
  for (const render::Image* m : {&average, &centre, &window})
    for (int y = 0; y < 36; ++y)
      for (int x = 0; x < 32; ++x) ASSERT_EQ(byte_at(*m, x, y), byte_at(*m, 63 - x, y));
}

TEST(CameraLook, TableNamedAtStartIsSelectedWhenItArrives) {
  Env env;
  env.set("TORVANE_LUT", "Golden hour");
  LookApp a;
  a.update();
  auto [tx, rx] = engine::make_channel<LutMessage>();
  LutLibrary& library = *a.app.world.resource<LutLibrary>();
  library.receiver = rx;
  // Four tables arrive in one frame. The second has to win although its stem is not the wanted
  // text: the entry's name, made from the stem, is what equals "Golden hour".
  for (const char* stem : {"a", "torvane_golden_hour", "golden hour", "b"}) tx.send({stem, identity_lut(2)});
  a.update();
  EXPECT_EQ(a.settings().selected_lut, std::optional<uint32_t>(1));
  EXPECT_EQ(a.app.world.resource<ActiveLut>()->image, library.entries[1].image);
  EXPECT_EQ(library.entries[1].name, "Golden hour");
  // Gives up the sending end. With the channel closed and drained, the next frame must drop the
  // receiver.
  tx = {};
  a.update();
  EXPECT_FALSE(library.receiver.has_value());
}

TEST(Sun, ManualExposureOverridesTheDaylightLaw) {
  engine::App app;
  app.insert_resource(sky::SunTime{13.0, 172.0});
  CameraSettings look;
  look.exposure_mode = ExposureMode::Manual;
  look.manual_ev100 = 12.0f;
  app.insert_resource(look);
  app.add_plugin(sky::SkyPlugin{});
  // The exposure starts at 13, so a 12 after the first frame must have been written and cannot be
  // a leftover.
  const engine::Entity cam = app.world.spawn_with(geo::GeoPos{geo::ellipsoid_point(47.0 * geo::rad_per_deg, 11.0 * geo::rad_per_deg)},
                                                  render::Camera3d{}, render::Exposure{13.0f});
  for (double hour : {0.0, 6.0, 12.0}) {
    app.world.resource<sky::SunTime>()->utc_hour = hour;
    app.update();
    EXPECT_EQ(app.world.get<render::Exposure>(cam)->ev100, 12.0f) << hour;
  }
  app.world.resource<CameraSettings>()->exposure_mode = ExposureMode::Auto;  // the daylight law again
  app.update();
  // The hour is still 12 from the last pass of the loop, so this compares the daylight value at
  // that hour with the manual one.
  EXPECT_NE(app.world.get<render::Exposure>(cam)->ev100, 12.0f);
}
