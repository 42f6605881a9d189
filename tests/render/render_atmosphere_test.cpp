// The atmosphere in a real window (skipped without a display; run under xvfb-run): the transmittance
// table against an independent integration, the sky's colour and brightness by sun elevation, aerial
// perspective by distance, the sunlight reaching the camera and the sky's ambient light.
#include <gtest/gtest.h>

#include "scene_parts.hpp"
#include "test_window.hpp"

#include <epoxy/gl.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "engine/app.hpp"
#include "engine/transform.hpp"
#include "render/atmosphere.hpp"
#include "render/camera.hpp"
#include "render/light.hpp"
#include "render/render_plugin.hpp"
#include "render/scene.hpp"
#include "render/view_target.hpp"

using namespace torvane;
using namespace torvane::render;
using engine::App;
using engine::Entity;
using engine::GlobalTransform;
using engine::Transform;

namespace {

constexpr uint32_t kWidth = 96, kHeight = 64;
constexpr double kDeg = 3.14159265358979323846 / 180.0;

// Render-space direction: azimuth clockwise from north (-z) towards east (+x), elevation above the
// horizontal.
glm::vec3 direction(double azimuth_deg, double elevation_deg) {
  const double a = azimuth_deg * kDeg, e = elevation_deg * kDeg;
  return glm::vec3(glm::dvec3(std::sin(a) * std::cos(e), std::sin(e), -std::cos(a) * std::cos(e)));
}

using test::facing;
using test::luminance;

// Optical depth by a fine midpoint rule of the densities written out here, not the renderer's.
glm::dvec3 reference_transmittance(double r, double mu) {
  const double bottom = 6.36e6, top = 6.46e6;
  const double d = -r * mu + std::sqrt(r * r * (mu * mu - 1.0) + top * top);
  const int n = 20000;
  glm::dvec3 depth(0.0);
  for (int i = 0; i < n; ++i) {
    const double t = (i + 0.5) * d / n;
    const double h = std::sqrt(r * r + t * t + 2.0 * r * mu * t) - bottom;
    const glm::dvec3 rayleigh = glm::dvec3(5.802e-6, 13.558e-6, 33.1e-6) * std::exp(-h / 8000.0);
    const double mie = (3.996e-6 + 4.4e-6) * std::exp(-h / 1200.0);
    const glm::dvec3 ozone = glm::dvec3(0.650e-6, 1.881e-6, 0.085e-6) * std::max(0.0, 1.0 - std::abs(h - 25000.0) / 15000.0);
    depth += (rayleigh + mie + ozone) * (d / n);
  }
  return glm::exp(-depth);
}

class AtmosphereTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set";
    ASSERT_TRUE(test::open_test_window(app, kWidth, kHeight));
    app.world.spawn_with(Atmosphere{6.36e6f, 6.46e6f, glm::vec3(0.3f)});
    sun = app.world.spawn_with(SunLight{}, SunDisk{}, Transform{}, GlobalTransform{});
    camera = app.world.spawn_with(Camera3d{}, Transform{{0, 2.0f, 0}}, GlobalTransform{}, Projection{}, AtmosphereSettings{});
  }

  void set_sun(double elevation_deg, double azimuth_deg = 180.0) {
    app.world.get<Transform>(sun)->rotation = facing(-direction(azimuth_deg, elevation_deg));
  }
  void look(glm::vec3 forward) { app.world.get<Transform>(camera)->rotation = facing(forward); }

  void frame() {
    app.update();
    ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  }
  // The view target's colour at the centre of the window after a frame looking along `forward`.
  glm::vec3 seen(glm::vec3 forward) {
    look(forward);
    frame();
    std::vector<float> rgba(size_t(kWidth) * kHeight * 4);
    glGetTextureImage(app.world.resource<ViewTarget>()->color(), 0, GL_RGBA, GL_FLOAT, GLsizei(rgba.size() * 4), rgba.data());
    const float* p = &rgba[(size_t(kHeight / 2) * kWidth + kWidth / 2) * 4];
    return {p[0], p[1], p[2]};
  }

  App app;
  Entity sun, camera;
};

}  // namespace

TEST_F(AtmosphereTest, TransmittanceTableMatchesIntegration) {
  frame();
  const AtmosphereTextures* textures = app.world.resource<AtmosphereTextures>();
  ASSERT_NE(textures, nullptr);
  const glm::uvec2 size = AtmosphereSettings{}.transmittance_lut_size;
  std::vector<float> table(size_t(size.x) * size.y * 4);
  glGetTextureImage(textures->transmittance, 0, GL_RGBA, GL_FLOAT, GLsizei(table.size() * 4), table.data());
  auto at = [&](glm::uvec2 texel) {
    const float* p = &table[(size_t(texel.y) * size.x + texel.x) * 4];
    return glm::dvec3(p[0], p[1], p[2]);
  };

  // Texel (0, 0): on the ground, straight up. Optical depth in closed form: exponential layers up to
  // the top, the ozone tent's area 15 km times its peak.
  const Atmosphere atmosphere{6.36e6f, 6.46e6f, glm::vec3(0.3f)};
  const TransmittanceRay zenith = transmittance_lut_ray(atmosphere, size, {0, 0});
  EXPECT_NEAR(zenith.r, 6.36e6, 1e-3);
  EXPECT_DOUBLE_EQ(zenith.mu, 1.0);
  const double top = 100e3;
  const glm::dvec3 closed_form = glm::exp(-(glm::dvec3(5.802e-6, 13.558e-6, 33.1e-6) * 8000.0 * (1.0 - std::exp(-top / 8000.0)) +
                                            8.396e-6 * 1200.0 + glm::dvec3(0.650e-6, 1.881e-6, 0.085e-6) * 15000.0));
  EXPECT_NEAR(closed_form.g, 0.8635, 1e-3);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(at({0, 0})[c], closed_form[c], 0.01 * closed_form[c]) << "channel " << c;

  // Rays low over the ground, looking down from 30 km, and grazing from high up.
  for (glm::uvec2 texel : {glm::uvec2{200, 0}, glm::uvec2{128, 40}, glm::uvec2{240, 90}, glm::uvec2{60, 127}}) {
    const TransmittanceRay ray = transmittance_lut_ray(atmosphere, size, texel);
    const glm::dvec3 expected = reference_transmittance(ray.r, ray.mu);
    SCOPED_TRACE(testing::Message() << "r " << ray.r << " mu " << ray.mu);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(at(texel)[c], expected[c], 0.03 * expected[c] + 1e-4) << "channel " << c;
    // The CPU version used for the sunlight agrees as well.
    const glm::dvec3 cpu = transmittance_to_top(atmosphere, AtmosphereMedium{}, ray.r, ray.mu);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(cpu[c], expected[c], 0.01 * expected[c] + 1e-5) << "channel " << c;
  }
}

// A high sun: a blue sky, brighter and paler towards the horizon; the sun's disc as large as SunDisk
// says, saturated but finite in the half-float target.
TEST_F(AtmosphereTest, SkyByDay) {
  set_sun(60.0);
  const glm::vec3 zenith = seen(direction(0, 90));
  const glm::vec3 horizon = seen(direction(90, 3));
  EXPECT_GT(zenith.b, zenith.g);
  EXPECT_GT(zenith.g, zenith.r);
  EXPECT_GT(horizon.b, horizon.r);
  EXPECT_GT(luminance(horizon), 1.5f * luminance(zenith));
  // Clear-sky luminance of a few thousand cd/m^2 for 130,000 lux.
  EXPECT_GT(luminance(zenith), 1000.0f);
  EXPECT_LT(luminance(zenith), 10000.0f);

  app.world.get<SunDisk>(sun)->angular_size = 0.1f;
  const glm::vec3 disc = seen(direction(180, 60));
  const glm::vec3 beside = seen(direction(180, 60 + 0.1 / kDeg));
  EXPECT_EQ(disc, glm::vec3(kMaxSkyLuminance));
  EXPECT_LT(luminance(beside), 0.5f * kMaxSkyLuminance);
  app.world.get<SunDisk>(sun)->intensity = 0.0f;
  EXPECT_LT(luminance(seen(direction(180, 60))), 0.5f * kMaxSkyLuminance);
}

// The sun 2 degrees up: a red, bright horizon on its side, reddened sunlight; 20 degrees down: night.
TEST_F(AtmosphereTest, SunsetAndNight) {
  set_sun(60.0);
  const glm::vec3 noon_zenith = seen(direction(0, 90));
  set_sun(2.0);
  const glm::vec3 sunset = seen(direction(200, 2));
  const glm::vec3 opposite = seen(direction(20, 2));
  EXPECT_GT(sunset.r, 1.5f * sunset.b);
  EXPECT_GT(luminance(sunset), 1.5f * luminance(opposite));  // the glow of forward scattering

  const SunIrradiance low = *app.world.resource<SunIrradiance>();
  const glm::dvec3 expected = reference_transmittance(6.36e6 + 2.0, std::sin(2.0 * kDeg));
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(low.transmittance[c], expected[c], 0.03 * expected[c]) << "channel " << c;
  EXPECT_GT(low.transmittance.r, 5.0f * low.transmittance.b);
  EXPECT_NEAR(low.illuminance.r, 130'000.0f * low.transmittance.r, 1.0f);

  set_sun(-20.0);
  for (glm::vec3 d : {direction(180, 3), direction(0, 3), direction(0, 90)}) {
    const glm::vec3 night = seen(d);
    EXPECT_LT(luminance(night), 1e-4f * luminance(noon_zenith));
    EXPECT_GE(std::min({night.r, night.g, night.b}), 0.0f);
  }
  EXPECT_EQ(app.world.resource<SunIrradiance>()->transmittance, glm::vec3(0.0f));
  EXPECT_EQ(app.world.resource<SunIrradiance>()->illuminance, glm::vec3(0.0f));
}

// Two grey surfaces of equal luminance, 20 m and 100 km away: the far one comes out brighter and
// bluer, the near one almost as it is.
TEST_F(AtmosphereTest, AerialPerspectiveByDistance) {
  set_sun(45.0, 135.0);
  app.world.get<Transform>(camera)->translation = {0, 500, 0};
  auto grey = std::make_shared<StandardMaterial>();
  grey->base_color = glm::vec4(glm::vec3(1000.0f), 1.0f);
  grey->unlit = true;
  auto quad = [&](float half) {
    auto mesh = std::make_shared<Mesh>();
    mesh->positions = {{-half, half, 0}, {half, half, 0}, {-half, -half, 0}, {half, -half, 0}};
    mesh->indices = {0, 2, 3, 0, 3, 1};
    return mesh;
  };
  // Looking north: the near quad fills the left half of the view, the far one the right half.
  app.world.spawn_with(Transform{{-20.0f, 500.0f, -20.0f}}, GlobalTransform{}, Mesh3d{quad(20.0f)}, MeshMaterial3d{grey});
  app.world.spawn_with(Transform{{50'000.0f, 500.0f, -100'000.0f}}, GlobalTransform{}, Mesh3d{quad(50'000.0f)}, MeshMaterial3d{grey});
  look(direction(0, 0));
  frame();
  std::vector<float> rgba(size_t(kWidth) * kHeight * 4);
  glGetTextureImage(app.world.resource<ViewTarget>()->color(), 0, GL_RGBA, GL_FLOAT, GLsizei(rgba.size() * 4), rgba.data());
  auto pixel = [&](uint32_t x) {
    const float* p = &rgba[(size_t(kHeight / 2 + 4) * kWidth + x) * 4];
    return glm::vec3(p[0], p[1], p[2]);
  };
  const glm::vec3 near = pixel(kWidth / 4), far = pixel(3 * kWidth / 4);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(near[c], 1000.0f, 20.0f) << "channel " << c;
  EXPECT_GT(luminance(far), 1.5f * luminance(near));
  EXPECT_GT(far.b / far.r, 1.2f * near.b / near.r);
}

// The sky's light on a white surface: from above, a bluish fraction of the sunlight; from below, the
// sunlit ground (albedo 0.3). Without SkyEnvironmentLight the block reads zero.
TEST_F(AtmosphereTest, SkyEnvironmentLight) {
  set_sun(60.0);
  app.world.insert(camera, SkyEnvironmentLight{});
  look(direction(0, 0));  // view space = render space turned about y: up stays up
  frame();
  const AtmosphereTextures* textures = app.world.resource<AtmosphereTextures>();
  ASSERT_NE(textures->environment_cube, 0u);
  struct Block {
    glm::vec4 sh[9];
    glm::vec4 params;
  } block;
  glGetNamedBufferSubData(textures->environment_block, 0, sizeof block, &block);
  EXPECT_EQ(block.params.x, 1.0f);
  EXPECT_EQ(block.params.y, 1.0f);
  // sky_environment.glsl's sky_ambient for normals along +y and -y.
  auto ambient = [&](float y) {
    return glm::vec3(block.sh[0]) * 0.282095f + glm::vec3(block.sh[1]) * (0.488603f * y) +
           glm::vec3(block.sh[6]) * (-0.315392f) + glm::vec3(block.sh[8]) * (-0.546274f * y * y);
  };
  const glm::vec3 up = ambient(1.0f), down = ambient(-1.0f);
  EXPECT_GT(up.b, up.r);
  // Irradiance pi * ambient: clear-sky diffuse light is roughly a tenth of the direct light.
  const float direct = 130'000.0f * luminance(app.world.resource<SunIrradiance>()->transmittance) * float(std::sin(60.0 * kDeg));
  EXPECT_GT(3.14159f * luminance(up), 0.05f * direct);
  EXPECT_LT(3.14159f * luminance(up), 0.3f * direct);
  // The ground below reflects 0.3 of the direct light.
  EXPECT_NEAR(luminance(down), 0.3f * direct / 3.14159f, 0.2f * 0.3f * direct / 3.14159f);

  app.world.remove<SkyEnvironmentLight>(camera);
  frame();
  glGetNamedBufferSubData(textures->environment_block, 0, sizeof block, &block);
  EXPECT_EQ(block.params.y, 0.0f);
  EXPECT_EQ(glm::vec3(block.sh[0]), glm::vec3(0.0f));
}

// The sky-view table is made again only for a step that would show.
TEST(SkyState, SmallStepsKeepTheTable) {
  const SkyState base{2000.0, 0.3, glm::vec3(130000.0f), glm::vec3(0, 1, 0), glm::vec3(1, 0, 0), 16};
  struct Case {
    const char* what;
    SkyState now;
    bool changed;
  };
  auto with = [&](auto change) {
    SkyState s = base;
    change(s);
    return s;
  };
  const Case cases[] = {
      {"the same", base, false},
      {"29 m higher", with([](SkyState& s) { s.altitude += 29.0; }), false},
      {"31 m higher", with([](SkyState& s) { s.altitude += 31.0; }), true},
      {"the sun a little lower", with([](SkyState& s) { s.sun_zenith_cos -= 5e-4; }), false},
      {"the sun lower", with([](SkyState& s) { s.sun_zenith_cos -= 2e-3; }), true},
      {"the sun dimmer", with([](SkyState& s) { s.sun_illuminance *= 0.99f; }), true},
      {"the sun round the horizon", with([](SkyState& s) { s.sun_azimuth = glm::vec3(0, 0, 1); }), true},
      {"far away on the globe", with([](SkyState& s) { s.zenith = glm::normalize(glm::vec3(0.01f, 1, 0)); }), true},
      {"finer samples", with([](SkyState& s) { s.samples = 32; }), true},
      {"a broken altitude", with([](SkyState& s) { s.altitude = NAN; }), true},
  };
  for (const Case& c : cases) EXPECT_EQ(sky_changed(base, c.now), c.changed) << c.what;
}

// Placements at the edges of the tables' domains give finite, non-negative light everywhere.
TEST_F(AtmosphereTest, EdgePlacementsStayFinite) {
  struct Case {
    const char* what;
    float altitude;
    glm::vec3 look;
    bool sun_overhead;
  };
  const Case cases[] = {
      {"in space, looking at the planet", 300e3f, direction(0, -30), false},
      {"in space, looking away", 300e3f, direction(0, 30), false},
      {"below the ground sphere", -400.0f, direction(10, 1), false},
      {"sun in the zenith", 10.0f, direction(0, 90), true},
  };
  set_sun(20.0);
  app.world.insert(camera, SkyEnvironmentLight{});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app.world.get<Transform>(camera)->translation.y = c.altitude;
    if (c.sun_overhead) app.world.get<Transform>(sun)->rotation = glm::angleAxis(-1.5707963f, glm::vec3(1, 0, 0));
    look(c.look);
    frame();
    std::vector<float> rgba(size_t(kWidth) * kHeight * 4);
    glGetTextureImage(app.world.resource<ViewTarget>()->color(), 0, GL_RGBA, GL_FLOAT, GLsizei(rgba.size() * 4), rgba.data());
    size_t bad = 0;
    for (float v : rgba) bad += !(std::isfinite(v) && v >= 0.0f);
    EXPECT_EQ(bad, 0u);
    const SunIrradiance irradiance = *app.world.resource<SunIrradiance>();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::isfinite(irradiance.transmittance[i]) && irradiance.transmittance[i] <= 1.0f);
  }
}

// The sky draws the sun's disc only over sun_disc_pixels(): every pixel whose ray lies within the
// disc must be inside it, for suns in view, at its edges, beside an off-centre frustum, and none
// when the sun is behind the camera.
TEST(SunDiscPixels, HoldEveryPixelOfTheDisc) {
  struct Case {
    const char* what;
    glm::dvec3 to_sun;
    double radius;
    FrustumTangents t;
    bool visible;
  };
  const FrustumTangents centred{-0.8f, 0.8f, -0.45f, 0.45f}, shifted{-0.3f, 1.1f, -0.6f, 0.2f};
  const Case cases[] = {
      {"ahead", {0.0, 0.0, -1.0}, 0.01, centred, true},
      {"a large disc up left", {-0.5, 0.3, -1.0}, 0.08, centred, true},
      {"half off the right edge", {0.8, 0.1, -1.0}, 0.05, centred, true},
      {"a disc wider than the view", {0.2, 0.0, -1.0}, 0.9, centred, true},
      {"an off-centre frustum", {0.9, -0.5, -1.0}, 0.03, shifted, true},
      {"off the view", {-3.0, 0.0, -1.0}, 0.01, centred, false},
      {"behind", {0.1, 0.2, 1.0}, 0.02, centred, false},
  };
  constexpr uint32_t kWidth = 160, kHeight = 90;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const glm::dvec3 sun = glm::normalize(c.to_sun);
    const std::optional<glm::ivec4> box = sun_disc_pixels(sun, c.radius, c.t, kWidth, kHeight);
    int in_disc = 0;
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x) {
        const glm::dvec3 ray(c.t.left + (x + 0.5) / kWidth * (c.t.right - c.t.left),
                             c.t.down + (y + 0.5) / kHeight * (c.t.up - c.t.down), -1.0);
        if (glm::dot(glm::normalize(ray), sun) <= std::cos(c.radius)) continue;
        ++in_disc;
        ASSERT_TRUE(box.has_value()) << "pixel " << x << ", " << y;
        EXPECT_TRUE(int(x) >= box->x && int(x) < box->x + box->z && int(y) >= box->y && int(y) < box->y + box->w)
            << "pixel " << x << ", " << y;
      }
    EXPECT_EQ(in_disc > 0, c.visible);
    if (!c.visible) EXPECT_FALSE(box.has_value());
    // Small discs well inside the view get a small box.
    if (box && c.radius <= 0.01) EXPECT_LT(box->z * box->w, int(kWidth * kHeight) / 10);
  }
}
