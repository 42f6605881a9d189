// The sun: its light in physical units, its cascaded shadow maps and its light texture. The frames are
// drawn in a real window (skipped without a display; run under xvfb-run) and read back as linear HDR
// values from the view target; the cascade geometry is checked on the CPU.
#include <gtest/gtest.h>

#include "scene_parts.hpp"
#include "test_window.hpp"

#include <epoxy/gl.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "engine/app.hpp"
#include "engine/transform.hpp"
#include "render/camera.hpp"
#include "render/light.hpp"
#include "render/render_plugin.hpp"
#include "render/scene.hpp"
#include "render/scene_pass.hpp"
#include "render/shadow_pass.hpp"
#include "render/sun.hpp"
#include "render/view_target.hpp"

using namespace torvane;
using namespace torvane::render;
using engine::App;
using engine::Entity;
using engine::GlobalTransform;
using engine::Transform;

namespace {

constexpr uint32_t kWidth = 160, kHeight = 90;
constexpr double kPi = 3.14159265358979323846;
constexpr float kSunLux = 130'000.0f;

// A square in the x/z plane facing +y.
Handle<Mesh> ground(float half) {
  auto mesh = std::make_shared<Mesh>();
  mesh->positions = {{-half, 0, -half}, {half, 0, -half}, {-half, 0, half}, {half, 0, half}};
  mesh->normals.assign(4, glm::vec3(0, 1, 0));
  mesh->indices = {0, 2, 3, 0, 3, 1};
  return mesh;
}

// A cube of side 2 centred on the origin, faces outwards.
Handle<Mesh> cube() {
  auto mesh = std::make_shared<Mesh>();
  const glm::vec3 normals[] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (const glm::vec3& n : normals) {
    const glm::vec3 u = std::abs(n.y) > 0.5f ? glm::vec3(1, 0, 0) : glm::vec3(0, 1, 0);
    const glm::vec3 v = glm::cross(n, u);  // u × v = n
    const uint32_t base = uint32_t(mesh->positions.size());
    for (const glm::vec2 c : {glm::vec2(-1, -1), glm::vec2(1, -1), glm::vec2(1, 1), glm::vec2(-1, 1)}) {
      mesh->positions.push_back(n + c.x * u + c.y * v);
      mesh->normals.push_back(n);
    }
    mesh->indices.insert(mesh->indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
  }
  return mesh;
}

// Rough and without specular reflection: what the sun gives is albedo · lux / π · cos(incidence).
Handle<StandardMaterial> matte(float albedo) {
  auto m = std::make_shared<StandardMaterial>();
  m->base_color = glm::vec4(glm::vec3(albedo), 1.0f);
  m->perceptual_roughness = 1.0f;
  m->reflectance = 0.0f;
  return m;
}

using test::facing;

class LightTest : public ::testing::Test {
 protected:
  static constexpr float kCameraHeight = 10.0f;

  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set";
    ASSERT_TRUE(test::open_test_window(app, kWidth, kHeight));
    app.insert_resource(AmbientLight{glm::vec3(1.0f), 0.0f});
    // Straight down onto the ground from 10 m, north at the top of the picture.
    camera = Transform{{0, kCameraHeight, 0}, glm::angleAxis(float(-kPi / 2), glm::vec3(1, 0, 0)), glm::vec3(1)};
    app.world.spawn_with(Camera3d{}, Transform(camera), GlobalTransform{}, Projection{});
    floor = spawn(ground(30.0f), matte(0.5f), Transform{});
  }

  Entity spawn(Handle<Mesh> mesh, Handle<StandardMaterial> material, const Transform& t) {
    return app.world.spawn_with(Transform(t), GlobalTransform{}, Mesh3d{std::move(mesh)}, MeshMaterial3d{std::move(material)});
  }
  Entity spawn_sun(glm::vec3 travel, SunLight light = {}) {
    return app.world.spawn_with(Transform{{}, facing(travel), glm::vec3(1)}, GlobalTransform{}, std::move(light));
  }
  void frame() {
    app.update();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    const ViewTarget& t = *app.world.resource<ViewTarget>();
    rgba.resize(size_t(kWidth) * kHeight * 4);
    glGetTextureImage(t.color(), 0, GL_RGBA, GL_FLOAT, GLsizei(rgba.size() * 4), rgba.data());
  }
  // The linear HDR colour where a point of the ground (render space) shows in the last frame.
  glm::vec3 at(glm::vec3 world) const {
    const Projection p;
    const glm::dmat4 clip_from_world = reversed_z_perspective(p.fov_y, double(kWidth) / kHeight, p.near, p.far) *
                                       glm::inverse(glm::dmat4(camera.matrix()));
    const glm::dvec4 clip = clip_from_world * glm::dvec4(glm::dvec3(world), 1.0);
    const int x = int(std::floor((clip.x / clip.w + 1.0) * 0.5 * kWidth));
    const int y = int(std::floor((clip.y / clip.w + 1.0) * 0.5 * kHeight));  // GL's rows, bottom first
    EXPECT_TRUE(x >= 0 && x < int(kWidth) && y >= 0 && y < int(kHeight)) << "off screen";
    const float* c = &rgba[(size_t(std::clamp(y, 0, int(kHeight) - 1)) * kWidth + size_t(std::clamp(x, 0, int(kWidth) - 1))) * 4];
    return {c[0], c[1], c[2]};
  }

  App app;
  Transform camera;
  Entity floor;
  std::vector<float> rgba;
};

void expect_near(glm::vec3 actual, glm::vec3 expected, float relative, const char* where) {
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(actual[i], expected[i], relative * std::fmax(std::abs(expected[i]), 1.0f)) << where << " channel " << i;
}

}  // namespace

TEST_F(LightTest, SunLightsInLuxAlongItsEntitysAxis) {
  const float s60 = std::sqrt(3.0f) / 2.0f;
  const float lambert = 0.5f * kSunLux / float(kPi);  // the ground's albedo is 0.5
  struct Case {
    const char* what;
    glm::vec3 travel;
    glm::vec3 scale, color;
    float metallic;
    glm::vec3 expected;
  };
  const Case cases[] = {
      {"normal incidence", {0, -1, 0}, glm::vec3(1), glm::vec3(1), 0.0f, glm::vec3(lambert)},
      {"60 degrees", {s60, -0.5f, 0}, glm::vec3(1), glm::vec3(1), 0.0f, glm::vec3(0.5f * lambert)},
      {"60 degrees, the light scaled", {0, -0.5f, -s60}, {15'000, 2, 7}, glm::vec3(1), 0.0f, glm::vec3(0.5f * lambert)},
      {"from below", {0, 1, 0}, glm::vec3(1), glm::vec3(1), 0.0f, glm::vec3(0)},
      {"coloured", {0, -1, 0}, glm::vec3(1), {1.0f, 0.5f, 0.25f}, 0.0f, {lambert, 0.5f * lambert, 0.25f * lambert}},
      // A metal mirror catches the sun head-on: far above what a half float holds, so capped.
      {"glint", {0, -1, 0}, glm::vec3(1), glm::vec3(1), 1.0f, glm::vec3(65504.0f)},
  };
  auto material = app.world.get<MeshMaterial3d>(floor)->material;
  const Entity sun = spawn_sun({0, -1, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app.world.insert(sun, Transform{{5, 100, -3}, facing(c.travel), c.scale});
    app.world.insert(sun, SunLight{c.color, kSunLux});
    material->metallic = c.metallic;
    material->perceptual_roughness = c.metallic > 0.0f ? 0.0f : 1.0f;
    frame();
    expect_near(at({0, 0, 0}), c.expected, 2e-3f, "centre");
  }
  material->metallic = 0.0f;
  material->perceptual_roughness = 1.0f;

  // Ambient light alone: colour × brightness, reflected by the albedo.
  app.world.despawn(sun);
  app.insert_resource(AmbientLight{{1.0f, 0.5f, 1.0f}, 2000.0f});
  frame();
  expect_near(at({0, 0, 0}), {1000, 500, 1000}, 2e-3f, "no sun");

  // Two suns: neither shines.
  spawn_sun({0, -1, 0});
  spawn_sun({0, -1, 0});
  frame();
  expect_near(at({0, 0, 0}), {1000, 500, 1000}, 2e-3f, "two suns");
}

// A 2 m box on the ground; the sun comes down at 45° from the west, so the box's shadow covers
// x = 1 … 3 m, z = -1 … 1 m.
TEST_F(LightTest, BoxCastsAShadowWithinTheCascades) {
  app.insert_resource(AmbientLight{glm::vec3(1.0f), 2000.0f});
  const float ambient = 0.5f * 2000.0f;
  const float direct = 0.5f * kSunLux / float(kPi) * float(std::sqrt(0.5));
  const Entity box = spawn(cube(), matte(0.5f), Transform{{0, 1, 0}});
  const Entity sun = spawn_sun({1, -1, 0});

  const glm::vec3 shadowed{2, 0, 0};
  const glm::vec3 lit[] = {{-2, 0, 0}, {-8, 0, -4}, {-5, 0, 4}, {8, 0, 4}, {2, 0, -3}, {2, 0, 3}, {5, 0, 0}, {8, 0, -4}};
  // The ground lies 10 m deep in the view. The cascades that hold it have texels of at most 5 cm, fine
  // enough for the box's shadow.
  struct Case {
    const char* what;
    bool shadows, caster;
    CascadeShadowConfig config;
    bool expect_shadow;
    float lift = 0.0f;  // the box moved this far towards the sun: same shadow
  };
  const Case cases[] = {
      {"first cascade", true, true, {}, true},
      {"second cascade", true, true, {2, 0.1f, 40.0f, 4.0f, 0.2f}, true},
      {"overlap of two cascades", true, true, {2, 0.1f, 40.0f, 11.0f, 0.2f}, true},
      {"three cascades", true, true, {3, 0.1f, 400.0f, 2.0f, 0.2f}, true},
      {"caster far out of the cascade towards the sun", true, true, {}, true, 150.0f},
      {"beyond the last cascade", true, true, {2, 0.1f, 8.0f, 4.0f, 0.2f}, false},
      {"not a shadow caster", true, false, {}, false},
      {"shadows off", false, true, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SunLight light;
    light.shadows_enabled = c.shadows;
    app.world.insert(sun, light);
    app.world.insert(sun, CascadeShadowConfig(c.config));
    app.world.insert(box, Transform{glm::vec3(0, 1, 0) + c.lift * glm::normalize(glm::vec3(-1, 1, 0))});
    if (c.caster) app.world.remove<NotShadowCaster>(box);
    else app.world.insert(box, NotShadowCaster{});
    frame();
    expect_near(at(shadowed), glm::vec3(c.expect_shadow ? ambient : ambient + direct), 0.01f, "in the box's shadow");
    for (const glm::vec3& p : lit) expect_near(at(p), glm::vec3(ambient + direct), 0.01f, "beside it");
  }
}

// A caster is drawn only into the cascades whose surfaces its shadow can reach: a box on a floor
// 10 m deep, in the first cascade only (the second starts at 32 m), until a second floor 60 m deep,
// in the second cascade, lies in the way of the box's shadow. (The shadows themselves are checked
// above, with the same culling.)
TEST_F(LightTest, CastersGoOnlyIntoTheCascadesTheirShadowReaches) {
  app.world.despawn(floor);
  app.world.insert(spawn(ground(12.0f), matte(0.5f), Transform{}), NotShadowCaster{});
  spawn(cube(), matte(0.5f), Transform{{0, 1, 0}});
  SunLight light;
  light.shadows_enabled = true;
  spawn_sun({0.3f, -1, 0}, light);
  struct Case {
    const char* what;
    bool lower_floor;
    uint32_t shadow_draws;  // the box, once per cascade it is drawn into
  };
  const Case cases[] = {{"one floor", false, 1}, {"a floor below, in the second cascade", true, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.lower_floor) app.world.insert(spawn(ground(30.0f), matte(0.5f), Transform{{0, -50, 0}}), NotShadowCaster{});
    frame();
    const SceneStats& stats = *app.world.resource<SceneStats>();
    EXPECT_EQ(stats.draw_calls - stats.drawn, c.shadow_draws);
  }
}

// The light texture covers a square of 8 m (size 4 × scale 2) centred under the sun entity: its four
// texels fall on the four quarters of the square, and the ground beyond it keeps the full light.
TEST_F(LightTest, LightTextureProjectsItsRedChannel) {
  const float lambert = 0.5f * kSunLux / float(kPi);
  // Local +Y of the light points north (-z), +X east; the light sits high above, off centre in height only.
  const Entity sun = app.world.spawn_with(Transform{{0, 60, 0}, glm::quatLookAtRH(glm::vec3(0, -1, 0), glm::vec3(0, 0, -1)), glm::vec3(2)},
                                          GlobalTransform{}, SunLight{});
  auto image = std::make_shared<Image>();
  image->width = image->height = 2;
  // Red 0, 255 in the first row; 128, 64 in the second. Green and blue differ to show they are ignored.
  image->pixels = {0, 200, 17, 255, 255, 0, 90, 255, 128, 7, 255, 255, 64, 255, 0, 255};
  image->sampler.linear = false;
  app.world.insert(sun, LightTexture{image, 4.0f});

  struct Point {
    glm::vec3 where;
    float through;
  };
  // First row towards local -Y (south, +z); first column towards local +X (east, +x).
  const Point points[] = {
      {{2, 0, 2}, 0.0f},           {{-2, 0, 2}, 1.0f},           {{2, 0, -2}, 128 / 255.0f}, {{-2, 0, -2}, 64 / 255.0f},
      {{7, 0, 0}, 1.0f},           {{-7, 0, 1}, 1.0f},           {{1, 0, 5}, 1.0f},
  };
  frame();
  for (const Point& p : points) {
    SCOPED_TRACE(::testing::Message() << "point " << p.where.x << ", " << p.where.z);
    expect_near(at(p.where), glm::vec3(p.through * lambert), 5e-3f, "ground");
  }

  // A bounding plane in the light's local frame (local +z is up here, the ground at local z = -30):
  // below it the texture applies, above it the light is whole.
  app.world.get<LightTexture>(sun)->bound = {0.0f, 0.0f, 1.0f, 20.0f};
  frame();
  expect_near(at(points[0].where), glm::vec3(0.0f), 5e-3f, "below the bound");
  app.world.get<LightTexture>(sun)->bound = {0.0f, 0.0f, 1.0f, 40.0f};
  frame();
  expect_near(at(points[0].where), glm::vec3(lambert), 5e-3f, "above the bound");

  app.world.remove<LightTexture>(sun);
  frame();
  for (const Point& p : points) expect_near(at(p.where), glm::vec3(lambert), 5e-3f, "without the texture");
}

TEST(SunCascades, ACasterClearsOnlyTheTexelsItMayCover) {
  // NDC (-1, -1) is texel (0, 0); a texel of room on every side, clamped to the map.
  const int texels_per_ndc = int(kShadowMapSize) / 2;
  const TexelRect middle = caster_texels({0.0, 0.0}, 0.5);
  EXPECT_EQ(middle.x0, texels_per_ndc / 2 - 2);
  EXPECT_EQ(middle.x1, 3 * texels_per_ndc / 2 + 2);
  const TexelRect corner = caster_texels({-1.0, 1.0}, 0.25);
  EXPECT_EQ(corner.x0, 0);
  EXPECT_EQ(corner.y1, int(kShadowMapSize));
  TexelRect all;
  EXPECT_TRUE(all.empty());
  all.add(TexelRect{});
  EXPECT_TRUE(all.empty());
  all.add(middle);
  all.add(corner);
  EXPECT_EQ(all.x0, 0);
  EXPECT_EQ(all.y0, middle.y0);
  EXPECT_EQ(all.x1, middle.x1);
  EXPECT_EQ(all.y1, int(kShadowMapSize));
}

TEST(SunCascades, SlicesFollowTheSettings) {
  struct Case {
    const char* what;
    CascadeShadowConfig config;
    double camera_far;
    std::vector<CascadeRange> expected;
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {"defaults", {}, 2e7, {{0.3, 40}, {32, 400}}},
      {"geometric far bounds", {3, 0.1f, 1000, 10, 0.5f}, 2e7, {{0.3, 10}, {5, 100}, {50, 1000}}},
      {"one cascade", {1, 2.0f, 400, 40, 0.2f}, 2e7, {{2, 400}}},
      {"camera's far plane nearer", {}, 100, {{0.3, 40}, {32, 100}}},
      {"first bound beyond the maximum", {2, 0.1f, 400, 900, 0.2f}, 2e7, {{0.3, 400}, {320, 400}}},
      {"at most four", {9, 0.1f, 400, 40, 0.0f}, 2e7, {{0.3, 40}, {40, 400 * std::pow(0.1, 2.0 / 3)}, {400 * std::pow(0.1, 2.0 / 3), 400 * std::pow(0.1, 1.0 / 3)}, {400 * std::pow(0.1, 1.0 / 3), 400}}},
      {"no cascades", {0, 0.1f, 400, 40, 0.2f}, 2e7, {}},
      {"maximum not finite", {2, 0.1f, float(nan), 40, 0.2f}, 2e7, {}},
      {"maximum before the minimum", {2, 50.0f, 40, 40, 0.2f}, 2e7, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto ranges = cascade_ranges(c.config, 0.3, c.camera_far);
    ASSERT_EQ(ranges.size(), c.expected.size());
    for (size_t i = 0; i < ranges.size(); ++i) {
      EXPECT_NEAR(ranges[i].near, c.expected[i].near, 1e-5 * c.expected[i].near) << i;
      EXPECT_NEAR(ranges[i].far, c.expected[i].far, 1e-5 * c.expected[i].far) << i;
    }
  }
}

// The map of a slice holds the whole slice, keeps its size as the camera turns and moves only by
// whole texels as it moves, so that shadow edges stay still.
TEST(SunCascades, FitsHoldTheSliceAndMoveByWholeTexels) {
  const double fov = 1.0471976, aspect = 16.0 / 9.0;
  const uint32_t resolution = 2048;
  const glm::dmat3 light = glm::mat3_cast(glm::normalize(glm::dquat(0.9, -0.3, 0.2, 0.1)));
  const glm::dvec3 fixed_point(37.25, 3.5, -12.125);
  const CascadeRange ranges[] = {{0.3, 40}, {32, 400}};
  for (const CascadeRange& range : ranges) {
    SCOPED_TRACE(::testing::Message() << "slice " << range.near << " … " << range.far);
    double texel = 0.0, reference = 0.0;
    for (int pose = 0; pose < 6; ++pose) {
      const glm::dvec3 position(100.0 + 0.37 * pose, 20.0 - 0.113 * pose, -50.0 + 0.71 * pose);
      const glm::dquat turn = glm::angleAxis(0.4 * pose, glm::normalize(glm::dvec3(1, 2, 3)));
      const glm::dmat4 world_from_view = glm::translate(glm::dmat4(1.0), position) * glm::mat4_cast(turn);
      const CascadeFit fit = fit_cascade(world_from_view, fov, aspect, range, light, resolution);
      if (pose == 0) texel = fit.texel_size;
      EXPECT_DOUBLE_EQ(fit.texel_size, texel) << "pose " << pose;

      // The corners of the slice lie inside the map, and inside its depth range.
      const double t = std::tan(fov / 2);
      for (double depth : {range.near, range.far})
        for (double sx : {-1.0, 1.0})
          for (double sy : {-1.0, 1.0}) {
            const glm::dvec4 corner = world_from_view * glm::dvec4(sx * depth * t * aspect, sy * depth * t, -depth, 1.0);
            const glm::dvec3 map = glm::dvec3(fit.clip_from_world * corner);
            EXPECT_LE(std::abs(map.x), 1.0) << "pose " << pose;
            EXPECT_LE(std::abs(map.y), 1.0) << "pose " << pose;
            EXPECT_GE(map.z, -1e-9);
            EXPECT_LE(map.z, 1.0 + 1e-9);
          }
      // A point fixed in the world sits at the same place within its texel in every pose.
      const glm::dvec3 map = glm::dvec3(fit.clip_from_world * glm::dvec4(fixed_point, 1.0));
      const double texels = (map.x + 1.0) * 0.5 * resolution;
      if (pose == 0) reference = texels;
      const double shift = texels - reference;
      EXPECT_NEAR(shift, std::round(shift), 1e-6) << "pose " << pose;
      // Depth changes by depth_per_metre per metre towards the sun.
      const glm::dvec3 nearer = glm::dvec3(fit.clip_from_world * glm::dvec4(fixed_point + light[2], 1.0));
      EXPECT_NEAR(nearer.z - map.z, fit.depth_per_metre, 1e-9);
    }
  }
}
