/*
 * Exercises the cloud code from its settings to its start-up. Two optional strings go into a pure
 * parsing function, where unusable text falls back to defaults. The key handler then runs as a
 * system in a small app whose keyboard resource the test fills by hand before each update. The
 * last two tests follow the baked byte arrays: a channel hands them to a receiving system that
 * publishes fields and textures as resources, and a plugin whose baking thread cannot start has to
 * keep running without them.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "clouds/cloud_fields.hpp"
#include "clouds/cloud_noise.hpp"
#include "clouds/cloud_render.hpp"
#include "clouds/clouds.hpp"
#include "log_capture.hpp"
#include "render/window.hpp"

using namespace torvane;
using clouds::CloudSettings;

namespace {

using Opt = std::optional<std::string>;

}  // namespace

TEST(CloudSettings, CloudsVariableGivesPresetAndSwitch) {
  // Whole decimal integers are accepted with an optional plus sign, and 7 is limited to the
  // highest preset, 3. A negative, fractional, space-led or overflowing number gives the default
  // preset 1 with clouds on. The word off is matched by exact case, so OFF counts as unusable text
  // and leaves the clouds on.
  const struct {
    Opt value;
    std::uint64_t preset;
    bool enabled;
  } cases[] = {
      {std::nullopt, 1, true}, {"off", 1, false}, {"OFF", 1, true}, {"2", 2, true},   {"+2", 2, true},
      {"7", 3, true},          {"-1", 1, true},   {"2.0", 1, true}, {"", 1, true},    {" 2", 1, true},
      {"+", 1, true},          {"0", 0, true},    {"99999999999999999999", 1, true},
  };
  for (const auto& c : cases) {
    const CloudSettings s = clouds::cloud_settings_from(c.value, std::nullopt);
    EXPECT_EQ(s.preset, c.preset) << c.value.value_or("(unset)");
    EXPECT_EQ(s.enabled, c.enabled) << c.value.value_or("(unset)");
  }
  const CloudSettings d = clouds::cloud_settings_from(std::nullopt, std::nullopt);
  EXPECT_FALSE(d.anchor);
  EXPECT_EQ(d.base, 2800.0);
  EXPECT_EQ(d.top, 5800.0);
  EXPECT_EQ(d.resolution, clouds::CloudResolution::High);
}

TEST(CloudSettings, WindVariable) {
  const glm::dvec2 fallback(7.0, 2.5);
  // Parts that do not parse as finite numbers are dropped, and exactly two must remain. So
  // "3,x,-4" gives (3, -4) and "nan,1,2" gives (1, 2), while "1,2,3" keeps three and "inf,2" only
  // one, and both fall back.
  const struct {
    Opt value;
    glm::dvec2 wind;
  } cases[] = {
      {std::nullopt, fallback},     {"3,-4", {3.0, -4.0}}, {" 3 , -4 ", {3.0, -4.0}}, {"3,x,-4", {3.0, -4.0}},
      {"3", fallback},              {"1,2,3", fallback},   {"", fallback},             {"inf,2", fallback},
      {"nan,1,2", {1.0, 2.0}},      {"1e999,2", fallback}, {"0,0", {0.0, 0.0}},
  };
  for (const auto& c : cases) {
    const CloudSettings s = clouds::cloud_settings_from(std::nullopt, c.value);
    EXPECT_EQ(s.wind, c.wind) << c.value.value_or("(unset)");
  }
}

TEST(CloudKeys, ToggleAndCyclePresets) {
  test::LogCapture log({"torvane::clouds"});
  engine::App app;
  app.insert_resource(render::KeyboardInput{});
  app.insert_resource(clouds::cloud_settings_from("3", std::nullopt));
  app.add_system(engine::Label::Update, engine::system("keys", clouds::cloud_keys));
  auto& settings = *app.world.resource<CloudSettings>();
  // Both key sets are cleared first, so a press from the previous call cannot count again. A new
  // press sets K in pressed and in held, whereas Shift is only held.
  auto frame = [&](bool k_pressed, bool shift) {
    auto& kb = *app.world.resource<render::KeyboardInput>();
    kb.pressed.reset();
    kb.held.reset();
    if (k_pressed) kb.pressed.set(SDL_SCANCODE_K), kb.held.set(SDL_SCANCODE_K);
    if (shift) kb.held.set(SDL_SCANCODE_RSHIFT);
    app.update();
  };

  frame(true, false);  // K: off
  EXPECT_FALSE(settings.enabled);
  frame(false, false);  // nothing pressed
  {
    // Bypasses the helper, which can only set K as held together with pressed.
    auto& kb = *app.world.resource<render::KeyboardInput>();
    kb.held.set(SDL_SCANCODE_K);  // held, not newly pressed
    app.update();
  }
  EXPECT_FALSE(settings.enabled);
  frame(true, true);  // Shift+K from preset 3 wraps to 0 and turns the clouds on
  EXPECT_TRUE(settings.enabled);
  EXPECT_EQ(settings.preset, 0u);
  frame(true, false);
  frame(true, false);  // K twice: back where it was
  EXPECT_TRUE(settings.enabled);
  EXPECT_EQ(settings.preset, 0u);
  // Four presses that act give four lines. The idle and held frames log nothing, and Shift+K
  // reports the preset name even though it also switches the clouds on.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"info|clouds: off", "info|clouds: few", "info|clouds: off", "info|clouds: on"}));
}

TEST(CloudFields, ArriveOnceFromTheBakerAndNeverWithoutIt) {
  engine::App app;
  // The test keeps the sending end and so plays the baker. The first update finds the channel
  // empty and has to return without waiting.
  auto [tx, rx] = engine::make_channel<clouds::BakedFields>();
  app.insert_resource(clouds::FieldBaker{rx});
  app.add_system(engine::Label::Update, engine::system("receive", clouds::receive_fields));
  app.update();
  EXPECT_FALSE(app.world.has_resource<clouds::CloudFields>());
  EXPECT_FALSE(app.world.has_resource<cloud_render::CloudTextures>());
  // Each buffer has its own fill value, so a mix-up between shape (2) and detail (3) shows in the
  // checks below.
  tx.send({clouds::Bytes(clouds::kWeatherBytes, 1), clouds::Bytes(clouds::kVolumeBytes, 2), clouds::Bytes(clouds::kVolumeBytes, 3)});
  app.update();
  const auto* fields = app.world.resource<clouds::CloudFields>();
  const auto* textures = app.world.resource<cloud_render::CloudTextures>();
  ASSERT_TRUE(fields && textures);
  EXPECT_EQ(fields->shape->at(5), 2);
  EXPECT_EQ(textures->weather->format, render::TexelFormat::RG8);
  EXPECT_EQ(textures->weather->depth, 0u);
  EXPECT_EQ(textures->detail->depth, clouds::kVolumeSize);
  EXPECT_EQ(textures->detail->texels.at(7), 3);
}

TEST(CloudsPlugin, BakerThatCannotStartLeavesNoCloudsAndOneWarning) {
  test::LogCapture log({"torvane::clouds"});
  engine::App app;
  clouds::CloudsPlugin plugin;
  // Reports failure without running the job it was given, so no baked data can arrive.
  plugin.start_thread = [](std::function<void()>) { return false; };
  app.add_plugin(plugin);
  // Several frames, so that a warning repeated on each update would raise the count above one.
  for (int i = 0; i < 3; ++i) app.update();
  EXPECT_FALSE(app.world.has_resource<clouds::CloudFields>());
  EXPECT_EQ(log.count("warning|"), 1u);
  EXPECT_TRUE(app.world.resource<clouds::CloudSettings>()->enabled);
  EXPECT_EQ(app.world.resource<clouds::SunVisibility>()->value, 1.0f);
}
