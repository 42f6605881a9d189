/*
 * Checks the graphics settings from the words that choose them to their effect on the world. The
 * first tests call the parsing and preset functions directly and compare whole settings values.
 * The later ones build a small app with the plugin, spawn cameras and a sun, run an update and
 * read back the components and resources it wrote. Settings edited after an update have to be
 * marked as changed before the next one, and several steps leave that out on purpose to show what
 * is applied without it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "clouds/clouds.hpp"
#include "views/camera.hpp"
#include "world/geo.hpp"
#include "views/graphics.hpp"
#include "render/camera.hpp"
#include "render/light.hpp"
#include "render/scene.hpp"
#include "world/sky.hpp"
#include "terrain/terrain.hpp"

using namespace torvane;
using graphics::AntiAliasing;
using graphics::Graphics;
using graphics::GraphicsPreset;

namespace {

using Opt = std::optional<std::string>;

// Spawns no camera or sun and adds no cloud settings, so each test decides what the first update
// finds. The ambient light starts white at brightness 0.
std::unique_ptr<engine::App> make_app(const Graphics& g) {
  auto app = std::make_unique<engine::App>();
  app->insert_resource(g);  // present before the plugin: the environment is not read
  app->insert_resource(terrain::Terrain{});
  app->insert_resource(sky::SunTime{13.0, 172.0});
  app->insert_resource(render::AmbientLight{glm::vec3(1.0f), 0.0f});
  app->add_plugin(graphics::GraphicsPlugin{});
  return app;
}

engine::Entity spawn_sun(engine::App& app) { return app.world.spawn_with(sky::Sun{}, render::SunLight{}); }

}  // namespace

TEST(Graphics, PresetsAndSwitchOffWords) {
  // The values are positional: terrain detail, environment map size, cloud resolution, preset
  // name, anti-aliasing, then the two switches for bloom and shadows. A new field in the middle
  // would shift every row here.
  const Graphics high{3.0, 64, 2, GraphicsPreset::High, AntiAliasing::Taa, true, true};
  const Graphics low{2.0, 0, 0, GraphicsPreset::Low, AntiAliasing::Fxaa, false, false};
  const Graphics medium{2.5, 32, 1, GraphicsPreset::Medium, AntiAliasing::Taa, true, true};
  const Graphics ultra{4.0, 128, 2, GraphicsPreset::Ultra, AntiAliasing::Taa, true, true};
  // Takes the settings by value, so editing a row leaves the shared preset intact for the rows
  // after it. The name becomes Custom because the edited values no longer match a preset.
  auto with = [](Graphics g, auto edit) {
    edit(g);
    g.preset = GraphicsPreset::Custom;
    return g;
  };
  // The preset word must match exactly: "Low" and " low" both fall back to high. The switch-off
  // words are found anywhere in the text but are case-sensitive, so "xnoshadowx" turns shadows off
  // and "NOSHADOW" does nothing. "noaircraft" is no graphics switch and leaves ultra as it is.
  const struct {
    Opt gfx, perf;
    Graphics want;
  } cases[] = {
      {std::nullopt, std::nullopt, high},
      {"low", std::nullopt, low},
      {"medium", "", medium},
      {"ultra", "noaircraft", ultra},
      {"high", std::nullopt, high},
      {"Low", std::nullopt, high},
      {"HIGH", std::nullopt, high},
      {" low", std::nullopt, high},
      {"", std::nullopt, high},
      {"high", "noenv", with(high, [](Graphics& g) { g.env_map_size = 0; })},
      {"low", "notaa", with(low, [](Graphics& g) { g.anti_aliasing = AntiAliasing::Off; })},
      {std::nullopt, "nobloom,noshadow", with(high, [](Graphics& g) { g.bloom = g.shadows = false; })},
      {std::nullopt, "xnoshadowx", with(high, [](Graphics& g) { g.shadows = false; })},
      {std::nullopt, "NOSHADOW NOBLOOM", high},
      // Switching off what the preset has off already keeps the preset.
      {"low", "noshadow nobloom noenv", low},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(graphics::graphics_from(c.gfx, c.perf), c.want) << c.gfx.value_or("<unset>") << " / " << c.perf.value_or("<unset>");
  }
}

TEST(Graphics, ReadsTheEnvironment) {
  const char* old_gfx = std::getenv("TORVANE_GFX");
  const char* old_perf = std::getenv("TORVANE_PERF");
  // Copied before the first setenv, which may invalidate the pointers getenv returned. From then
  // on the pointers serve only as null tests, so a variable that was unset is removed again and
  // not left empty.
  const std::string saved_gfx = old_gfx ? old_gfx : "", saved_perf = old_perf ? old_perf : "";
  setenv("TORVANE_GFX", "low", 1);
  setenv("TORVANE_PERF", "noaircraft,notaa", 1);
  const Graphics a = graphics::read_graphics_env();
  setenv("TORVANE_GFX", "low\xff", 1);  // not UTF-8: as if unset
  unsetenv("TORVANE_PERF");
  const Graphics b = graphics::read_graphics_env();
  old_gfx ? (void)setenv("TORVANE_GFX", saved_gfx.c_str(), 1) : (void)unsetenv("TORVANE_GFX");
  old_perf ? (void)setenv("TORVANE_PERF", saved_perf.c_str(), 1) : (void)unsetenv("TORVANE_PERF");

  // The low preset uses FXAA, so "notaa" switches off whichever method is chosen, not just the
  // temporal one. Detail stays at low's 2.0, while the name turns to Custom.
  EXPECT_EQ(a.anti_aliasing, AntiAliasing::Off);
  EXPECT_EQ(a.terrain_detail, 2.0);
  EXPECT_EQ(a.preset, GraphicsPreset::Custom);
  EXPECT_EQ(b, Graphics{});
  EXPECT_EQ(b.preset, GraphicsPreset::High);
}

TEST(Graphics, DetectsThePresetFromTheValues) {
  for (auto p : {GraphicsPreset::Low, GraphicsPreset::Medium, GraphicsPreset::High, GraphicsPreset::Ultra}) {
    Graphics g = graphics::preset_values(p);
    g.preset = GraphicsPreset::Custom;  // the stored name does not take part
    EXPECT_EQ(graphics::detect_preset(g), p) << int(p);
  }
  // Each edit moves one field away from high. Cloud resolution 1 is medium's value and size 128 is
  // ultra's, so a mix of presets counts as custom. The next double after 3.0 shows that detail is
  // compared without tolerance.
  const struct {
    const char* what;
    void (*edit)(Graphics&);
  } customs[] = {
      {"smaa", [](Graphics& g) { g.anti_aliasing = AntiAliasing::Smaa; }},
      {"detail a hair off", [](Graphics& g) { g.terrain_detail = std::nextafter(3.0, 4.0); }},
      {"cloud resolution", [](Graphics& g) { g.cloud_resolution = 1; }},
      {"env size", [](Graphics& g) { g.env_map_size = 128; }},
  };
  for (const auto& c : customs) {
    Graphics g = graphics::preset_values(GraphicsPreset::High);
    c.edit(g);
    EXPECT_EQ(graphics::detect_preset(g), GraphicsPreset::Custom) << c.what;
  }
}

TEST(Graphics, ApplyFollowsChangesOnTheCameraTerrainAndSun) {
  auto app = make_app(Graphics{});
  auto& w = app->world;
  const auto cam = w.spawn_with(camera::SimCamera{});
  app->update();  // no light yet: the camera and terrain are set all the same
  EXPECT_EQ(w.resource<terrain::Terrain>()->detail, 3.0);
  // The ASSERT lines stop the test before a missing component is dereferenced.
  ASSERT_TRUE(w.get<render::Bloom>(cam));
  EXPECT_EQ(*w.get<render::Bloom>(cam), render::Bloom{});
  ASSERT_TRUE(w.get<render::SkyEnvironmentLight>(cam));
  EXPECT_EQ(w.get<render::SkyEnvironmentLight>(cam)->size, 64u);
  EXPECT_FLOAT_EQ(w.get<render::SkyEnvironmentLight>(cam)->intensity, 1.0f);
  ASSERT_TRUE(w.get<render::TemporalAntiAliasing>(cam));
  EXPECT_TRUE(w.get<render::TemporalAntiAliasing>(cam)->reset);

  // The sun arrives later: its shadows are switched on once, then left to others.
  const auto sun = spawn_sun(*app);
  app->update();
  EXPECT_TRUE(w.get<render::SunLight>(sun)->shadows_enabled);
  // False and the detail of 9.0 below both differ from what the settings ask for, so a needless
  // second application would show.
  w.get<render::SunLight>(sun)->shadows_enabled = false;
  w.resource<terrain::Terrain>()->detail = 9.0;
  app->update();
  EXPECT_FALSE(w.get<render::SunLight>(sun)->shadows_enabled) << "nothing changed: nothing applied";
  EXPECT_EQ(w.resource<terrain::Terrain>()->detail, 9.0);

  // TAA to FXAA: the temporal components go as a group (the renderer's jitter and bias included).
  w.insert(cam, render::TemporalJitter{});
  w.insert(cam, render::MipBias{});
  // This reference points into the stored resource, so later edits through it take effect in
  // place, but the change mark has to be set separately.
  Graphics& g = *w.resource<Graphics>();
  g.anti_aliasing = AntiAliasing::Fxaa;
  g.terrain_detail = 2.5;
  w.set_resource_changed<Graphics>();
  app->update();
  EXPECT_FALSE(w.has<render::TemporalAntiAliasing>(cam));
  EXPECT_FALSE(w.has<render::TemporalJitter>(cam));
  EXPECT_FALSE(w.has<render::MipBias>(cam));
  ASSERT_TRUE(w.get<render::Fxaa>(cam));
  EXPECT_EQ(*w.get<render::Fxaa>(cam), (render::Fxaa{true, render::Fxaa::Sensitivity::High, render::Fxaa::Sensitivity::High}));
  EXPECT_EQ(w.resource<terrain::Terrain>()->detail, 2.5);
  // Any marked change applies the whole set again: the shadows switched off by hand above come
  // back although only detail and anti-aliasing were edited.
  EXPECT_TRUE(w.get<render::SunLight>(sun)->shadows_enabled);

  // Everything off.
  g = Graphics{2.0, 0, 0, GraphicsPreset::Custom, AntiAliasing::Off, false, false};
  w.set_resource_changed<Graphics>();
  app->update();
  EXPECT_FALSE(w.has<render::Bloom>(cam));
  EXPECT_FALSE(w.has<render::SkyEnvironmentLight>(cam));
  EXPECT_FALSE(w.has<render::Fxaa>(cam));
  EXPECT_FALSE(w.has<render::Smaa>(cam));
  EXPECT_FALSE(w.has<render::TemporalAntiAliasing>(cam));
  EXPECT_FALSE(w.get<render::SunLight>(sun)->shadows_enabled);

  // A new simulator camera is brought into line without a change of the settings.
  w.despawn(cam);
  // The old camera had to go first, since cameras are only adjusted when there is exactly one.
  g.anti_aliasing = AntiAliasing::Smaa;  // not marked changed
  const auto cam2 = w.spawn_with(camera::SimCamera{});
  app->update();
  // With no change marked, SMAA can only come from the camera's arrival, and it shows that the
  // current values are read, not those last applied.
  ASSERT_TRUE(w.get<render::Smaa>(cam2));
  EXPECT_EQ(w.get<render::Smaa>(cam2)->preset, render::Smaa::Preset::High);
}

TEST(Graphics, TwoSimCamerasLeaveBothCamerasAlone) {
  auto app = make_app(Graphics{});
  auto& w = app->world;
  // The default settings use TAA, so this FXAA would be removed if the camera were adjusted.
  const auto a = w.spawn_with(camera::SimCamera{}, render::Fxaa{});
  const auto b = w.spawn_with(camera::SimCamera{});
  const auto sun = spawn_sun(*app);
  w.resource<Graphics>()->terrain_detail = 4.0;
  app->update();
  EXPECT_EQ(w.resource<terrain::Terrain>()->detail, 4.0);
  EXPECT_TRUE(w.get<render::SunLight>(sun)->shadows_enabled);
  for (auto e : {a, b}) {
    EXPECT_FALSE(w.has<render::Bloom>(e));
    EXPECT_FALSE(w.has<render::SkyEnvironmentLight>(e));
    EXPECT_FALSE(w.has<render::TemporalAntiAliasing>(e));
  }
  EXPECT_TRUE(w.has<render::Fxaa>(a));
}

TEST(Graphics, FallbackAmbientFollowsTheSunHeight) {
  const sky::SunTime time{11.0, 172.0};
  const glm::dvec3 s = sky::sun_direction(time);
  // A unit vector at right angles to the sun direction s. Mixing k parts of s with sqrt(1 - k*k)
  // parts of it gives a unit vector whose dot product with s is k; for k = 0.5 the parts are 0.5
  // and about 0.866.
  const glm::dvec3 side = glm::normalize(glm::cross(s, glm::dvec3(0, 0, 1)));
  // A camera whose geocentric vertical makes u·s = k.
  auto place = [&](double k) { return 6.4e6 * (k * s + std::sqrt(1.0 - k * k) * side); };
  const float k_fallback = float(s.y);  // no single camera: u = (0, 1, 0)
  const float fallback = 3000.0f * std::clamp(k_fallback + 0.1f, 0.0f, 1.0f);
  const glm::vec3 white(1.0f), sky_linear(0.3424f, 0.5071f, 0.89f);

  // With the environment light off, brightness is 3000 * clamp(k + 0.1, 0, 1): k = 0 gives 300,
  // 0.5 gives 1800, and 0.9 already reaches 3000. A value 0.5 away from the target is kept, one
  // 1.1 away is rewritten. With the environment light on the target is 0, under the same
  // tolerance.
  const struct {
    const char* what;
    std::uint32_t env;
    int cameras;
    double k;
    float start, want;
    bool rewritten;
  } cases[] = {
      {"sun on the horizon", 0, 1, 0.0, -50.0f, 300.0f, true},
      {"sun below", 0, 1, -0.1, 500.0f, 0.0f, true},
      {"sun well below", 0, 1, -0.7, 500.0f, 0.0f, true},
      {"halfway", 0, 1, 0.5, 0.0f, 1800.0f, true},
      {"sun high", 0, 1, 0.9, 0.0f, 3000.0f, true},
      {"overhead", 0, 1, 1.0, 0.0f, 3000.0f, true},
      {"within tolerance", 0, 1, 1.0, 2999.5f, 2999.5f, false},
      {"just outside tolerance", 0, 1, 1.0, 2998.9f, 3000.0f, true},
      {"no camera", 0, 0, 0.0, -50.0f, fallback, true},
      {"two cameras", 0, 2, 0.0, -50.0f, fallback, true},
      {"environment light on", 64, 1, 1.0, 0.0f, 0.0f, false},
      {"environment light on, small rest", 64, 1, 1.0, 0.9f, 0.9f, false},
      {"environment light on, bright", 64, 1, 1.0, 800.0f, 0.0f, true},
  };
  for (const auto& c : cases) {
    Graphics g;
    g.env_map_size = c.env;
    auto app = make_app(g);
    auto& w = app->world;
    *w.resource<sky::SunTime>() = time;
    *w.resource<render::AmbientLight>() = render::AmbientLight{white, c.start};
    for (int i = 0; i < c.cameras; ++i) w.spawn_with(camera::SimCamera{}, geo::GeoPos{place(c.k)});
    app->update();
    const auto& amb = *w.resource<render::AmbientLight>();
    EXPECT_NEAR(amb.brightness, c.want, 0.01f) << c.what;
    // Colour is written together with brightness, so it still being white proves the resource was
    // left alone.
    const glm::vec3 want_color = c.rewritten ? sky_linear : white;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(amb.color[i], want_color[i], 1e-3f) << c.what;
  }
  // A camera placed at k = 0 would give 300, and the clamp ends give 0 and 3000, so staying
  // between these limits keeps the fallback distinct from all of them.
  EXPECT_GT(fallback, 400.0f);  // the no-camera cases really use another vertical than the placed one
  EXPECT_LT(fallback, 2900.0f);
}

TEST(Graphics, CloudResolutionFollowsTheSettings) {
  auto app = make_app(graphics::preset_values(GraphicsPreset::Low));
  app->insert_resource(clouds::CloudSettings{});
  app->update();
  EXPECT_EQ(app->world.resource<clouds::CloudSettings>()->resolution, clouds::CloudResolution::Low);
  // The stored preset name still says low, so the medium result below comes from this field and
  // not from the name.
  app->world.resource<Graphics>()->cloud_resolution = 1;
  app->world.set_resource_changed<Graphics>();
  app->update();
  EXPECT_EQ(app->world.resource<clouds::CloudSettings>()->resolution, clouds::CloudResolution::Medium);
}
