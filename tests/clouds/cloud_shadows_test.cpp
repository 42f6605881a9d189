#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "clouds/cloud_shadows.hpp"
#include "clouds/cloud_noise.hpp"
#include "engine/log.hpp"
#include "engine/transform.hpp"
#include "log_capture.hpp"
#include "render/camera.hpp"
#include "render/light.hpp"
#include "render/window.hpp"
#include "world/geo.hpp"
#include "world/sky.hpp"

using namespace torvane;
using namespace torvane::clouds;

namespace {

// A layer full of cloud everywhere: coverage 1, tall type, shape 1.
CloudFields full_layer() {
  Bytes weather(kWeatherBytes, 255);
  return {std::make_shared<const Bytes>(std::move(weather)), std::make_shared<const Bytes>(Bytes(kVolumeBytes, 255))};
}

const glm::dvec3 kGround = geo::ellipsoid_point(47.26 * geo::rad_per_deg, 11.43 * geo::rad_per_deg);
glm::dvec3 at_height(double h) { return kGround + geo::up_at(47.26 * geo::rad_per_deg, 11.43 * geo::rad_per_deg) * h; }

CloudSettings anchored() {
  CloudSettings s;
  s.anchor = kGround;
  s.preset = 3;
  return s;
}

ShadowJob job_for(const CloudFields& fields, glm::dvec3 sun) {
  ShadowJob job;
  job.weather = fields.weather;
  job.shape = fields.shape;
  job.position = at_height(1000.0);
  const glm::dmat3 enu = geo::enu_matrix_at(job.position);
  job.east = enu[0];
  job.north = enu[1];
  job.up = enu[2];
  job.sun = glm::normalize(sun);
  job.rotation = geo::look_rotation(-job.sun, job.up);
  job.params = cloud_params_from_settings(anchored());
  return job;
}

}  // namespace

TEST(CloudShadowMap, TexelCentresAndLowSun) {
  EXPECT_EQ(shadow_texel_offset(0, 0), glm::dvec2(14941.40625, -14941.40625));
  EXPECT_EQ(shadow_texel_offset(255, 255), glm::dvec2(-14941.40625, 14941.40625));
  const CloudFields fields = full_layer();
  const glm::dvec3 up = geo::up_at(47.26 * geo::rad_per_deg, 11.43 * geo::rad_per_deg);
  const glm::dvec3 east = geo::east_at(11.43 * geo::rad_per_deg);
  // A sun 1 degree up (sun·up 0.017): no shadows in the map.
  const Bytes low = bake_cloud_shadow_map(job_for(fields, east + up * std::tan(geo::rad_per_deg)));
  EXPECT_TRUE(std::all_of(low.begin(), low.end(), [](std::uint8_t b) { return b == 255; }));
  // A high sun through a full overcast layer: dark everywhere.
  const Bytes high = bake_cloud_shadow_map(job_for(fields, up + east * 0.3));
  EXPECT_TRUE(std::all_of(high.begin(), high.end(), [](std::uint8_t b) { return b < 5; }));
}

TEST(CloudShadowMap, SunVisibilityPath) {
  const CloudFields fields = full_layer();
  const CloudSettings settings = anchored();
  const glm::dvec3 up = geo::up_at(47.26 * geo::rad_per_deg, 11.43 * geo::rad_per_deg);
  EXPECT_FALSE(sun_path_transmittance(fields, settings, at_height(6000.0), up)) << "above the layer";
  EXPECT_FALSE(sun_path_transmittance(fields, settings, at_height(1000.0), -up)) << "night";
  const auto below = sun_path_transmittance(fields, settings, at_height(1000.0), up);
  const auto inside = sun_path_transmittance(fields, settings, at_height(5700.0), up);
  ASSERT_TRUE(below && inside);
  EXPECT_LT(*below, 0.01f);
  EXPECT_GT(*inside, *below) << "inside, the path starts at the camera";
  // Between sun·up 0.01 and 0.03 the sun is still dimmed although the map has no shadows.
  const glm::dvec3 east = geo::east_at(11.43 * geo::rad_per_deg);
  const auto low = sun_path_transmittance(fields, settings, at_height(1000.0), glm::normalize(east + up * 0.02));
  ASSERT_TRUE(low);
  EXPECT_LT(*low, 1.0f);
  CloudSettings unanchored = settings;
  unanchored.anchor.reset();
  EXPECT_FALSE(sun_path_transmittance(fields, unanchored, at_height(1000.0), up));
}

// The systems in a world with a camera under an overcast layer, a sun light and a thread starter that
// keeps the jobs instead of running them.
class CloudShadowSystems : public ::testing::Test {
 protected:
  void SetUp() override {
    app.insert_resource(render::KeyboardInput{});
    app.insert_resource(anchored());
    app.insert_resource(SunPose{});
    app.insert_resource(SunVisibility{});
    app.insert_resource(sky::SunTime{11.0, 172.0});
    app.insert_resource(full_layer());
    auto [tx, rx] = engine::make_channel<ShadowResult>();
    CloudShadows shadows{tx, rx};
    shadows.start_thread = [this](std::function<void()> body) {
      if (refuse) return false;
      jobs.push_back(std::move(body));
      return true;
    };
    app.insert_resource(std::move(shadows));
    app.add_chain(engine::Label::Update, {engine::system("keys", cloud_keys), engine::system("shadows", cloud_shadows),
                                          engine::system("visibility", sun_visibility)});
    camera = app.world.spawn_with(render::Camera3d{}, geo::GeoPos{at_height(1000.0)});
    light = app.world.spawn_with(render::SunLight{}, engine::Transform{});
  }
  CloudShadows& shadows() { return *app.world.resource<CloudShadows>(); }
  void press_k(bool shift) {
    auto& kb = *app.world.resource<render::KeyboardInput>();
    kb.pressed.set(SDL_SCANCODE_K);
    if (shift) kb.held.set(SDL_SCANCODE_LSHIFT);
    app.update();
    kb.pressed.reset();
    kb.held.reset();
  }

  engine::App app;
  engine::Entity camera, light;
  std::vector<std::function<void()>> jobs;
  bool refuse = false;
};

TEST_F(CloudShadowSystems, OneJobAtATimeAndTheMapGoesOnTheLight) {
  app.update();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_TRUE(shadows().busy);
  shadows().timer = 0.0f;
  app.update();
  EXPECT_EQ(jobs.size(), 1u) << "no second job while one is in flight";
  EXPECT_LT(app.world.resource<SunVisibility>()->value, 1.0f) << "the sun is behind the overcast";

  jobs[0]();  // the job thread's work
  app.update();
  // The timer had run out: the next job starts in the frame the result is applied.
  EXPECT_EQ(jobs.size(), 2u);
  EXPECT_TRUE(shadows().busy);
  const auto* texture = app.world.get<render::LightTexture>(light);
  ASSERT_TRUE(texture && texture->image);
  EXPECT_EQ(texture->image->width, kShadowMapSize);
  EXPECT_LT(texture->image->pixels[0], 5);
  EXPECT_EQ(app.world.get<engine::Transform>(light)->scale, glm::vec3(15000.0f));
  const SunPose& pose = *app.world.resource<SunPose>();
  EXPECT_TRUE(pose.applied);
  EXPECT_EQ(pose.position, at_height(1000.0));
  // The bound keeps receivers above the layer top (5800 m, 4800 m above the map's centre) in the sun.
  const float d_up = texture->bound.w + glm::length(glm::vec3(texture->bound)) * (4800.0f + 10.0f) / 15000.0f;
  EXPECT_GT(d_up, 0.0f);
  EXPECT_LT(texture->bound.w, 0.0f);

  // Off: the map comes off in the same frame and the sun counts as unobstructed.
  press_k(false);
  EXPECT_FALSE(app.world.has<render::LightTexture>(light));
  EXPECT_EQ(app.world.get<engine::Transform>(light)->scale, glm::vec3(1.0f));
  EXPECT_FALSE(app.world.resource<SunPose>()->applied);
  EXPECT_EQ(app.world.resource<SunVisibility>()->value, 1.0f);
  jobs[1]();  // a result that arrives while the clouds are off is dropped
  app.update();
  EXPECT_FALSE(shadows().busy);
  EXPECT_FALSE(app.world.has<render::LightTexture>(light));

  // Shift+K: on again with the next preset, and a new job in the same frame.
  const size_t before = jobs.size();
  shadows().timer = 0.7f;
  press_k(true);
  EXPECT_EQ(jobs.size(), before + 1);
}

TEST_F(CloudShadowSystems, AJobThatCannotStartIsRetried) {
  test::LogCapture log({"torvane::clouds"});
  refuse = true;
  app.update();
  EXPECT_FALSE(shadows().busy);
  EXPECT_EQ(log.count("warning|could not start a cloud shadow job"), 1u);
  refuse = false;
  shadows().timer = 0.0f;
  app.update();
  EXPECT_EQ(jobs.size(), 1u);
}

TEST_F(CloudShadowSystems, NothingWithoutFieldsOrWithTwoLights) {
  app.world.remove_resource<CloudFields>();
  app.update();
  EXPECT_TRUE(jobs.empty());
  EXPECT_EQ(app.world.resource<SunVisibility>()->value, 1.0f);
  app.insert_resource(full_layer());
  app.world.spawn_with(render::SunLight{});
  shadows().timer = 0.0f;
  app.update();
  EXPECT_TRUE(jobs.empty()) << "shadows pause without a single sun light";
}

// The real fields at the default start: under a cloud the sun's visibility falls and the light that
// the shadow map lets through at the camera falls with it; in a gap both stay up.
TEST(CloudShadowScene, SunBehindACloudDimsTheSunAndItsLight) {
  const auto weather = bake_weather_map(), shape = bake_shape_field();
  ASSERT_TRUE(weather && shape);
  const CloudFields fields{std::make_shared<const Bytes>(*weather), std::make_shared<const Bytes>(*shape)};
  CloudSettings settings = anchored();
  settings.preset = 1;
  const glm::dvec3 sun = sky::sun_direction({13.0, 172.0});
  const glm::dvec3 east = geo::east_at(11.43 * geo::rad_per_deg);
  std::optional<glm::dvec3> shaded, clear;
  for (double d = 0.0; d < 60'000.0 && !(shaded && clear); d += 250.0) {
    const glm::dvec3 p = at_height(2000.0) + east * d;
    const float t = sun_path_transmittance(fields, settings, p, sun).value_or(1.0f);
    if (t < 0.2f && !shaded) shaded = p;
    if (t > 0.99f && !clear) clear = p;
  }
  ASSERT_TRUE(shaded && clear) << "scattered clouds have both";

  auto log = engine::logger("torvane::clouds");
  for (const auto& [where, name] : {std::pair{*shaded, "under a cloud"}, std::pair{*clear, "in a gap"}}) {
    engine::App app;
    app.insert_resource(settings);
    app.insert_resource(SunPose{});
    app.insert_resource(SunVisibility{});
    app.insert_resource(sky::SunTime{13.0, 172.0});
    app.insert_resource(fields);
    auto [tx, rx] = engine::make_channel<ShadowResult>();
    CloudShadows shadows{tx, rx};
    shadows.start_thread = [](std::function<void()> body) {
      body();  // the job's work, done at once
      return true;
    };
    app.insert_resource(std::move(shadows));
    app.add_chain(engine::Label::Update, {engine::system("shadows", cloud_shadows), engine::system("visibility", sun_visibility)});
    app.world.spawn_with(render::Camera3d{}, geo::GeoPos{where});
    const auto light = app.world.spawn_with(render::SunLight{}, engine::Transform{});
    for (int frame = 1; frame <= 12; ++frame) {
      app.update();
      if (frame % 4 == 0) log->info("{}: frame {} SunVisibility {:.3f}", name, frame, app.world.resource<SunVisibility>()->value);
    }
    const auto* texture = app.world.get<render::LightTexture>(light);
    ASSERT_TRUE(texture && texture->image);
    // The map is centred on the camera: the four middle texels hold the light let through there.
    const auto& px = texture->image->pixels;
    const auto texel = [&](int row, int column) { return px[4 * (size_t(row) * kShadowMapSize + column)]; };
    const float at_camera = (texel(127, 127) + texel(127, 128) + texel(128, 127) + texel(128, 128)) / (4.0f * 255.0f);
    log->info("{}: sunlight let through at the camera {:.3f}", name, at_camera);
    const float visibility = app.world.resource<SunVisibility>()->value;
    if (where == *shaded) {
      EXPECT_LT(visibility, 0.5f);
      EXPECT_LT(at_camera, 0.6f);
    } else {
      EXPECT_GT(visibility, 0.95f);
      EXPECT_GT(at_camera, 0.9f);
    }
  }
}
