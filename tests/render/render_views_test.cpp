// Several cameras in one frame, each into its own target (window or texture) with its own atmosphere
// tables, exposure and image passes; off-axis projections. Window tests are skipped without a display
// (run under xvfb-run).
#include <gtest/gtest.h>

#include "scene_parts.hpp"
#include "test_window.hpp"

#include <epoxy/gl.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "engine/app.hpp"
#include "engine/diagnostics.hpp"
#include "engine/transform.hpp"
#include "render/camera.hpp"
#include "render/gl.hpp"
#include "render/light.hpp"
#include "render/render_plugin.hpp"
#include "render/scene.hpp"
#include "render/scene_pass.hpp"
#include "render/timings.hpp"
#include "render/tone_curves.hpp"
#include "render/view_target.hpp"

using namespace torvane;
using namespace torvane::render;
using engine::App;
using engine::Entity;
using engine::GlobalTransform;
using engine::Transform;

namespace {

TEST(ProjectionMath, OffAxisFrustumMapsItsEdgesAndDepthRange) {
  const double near = 0.3, far = 2e7;
  const FrustumTangents cases[] = {
      {-1.0f, 1.0f, -1.0f, 1.0f},      // symmetric
      {-1.2f, 0.9f, -1.1f, 0.8f},      // a left eye: wider towards the nose's other side
      {-0.3f, 1.4f, -0.2f, 0.25f},     // strongly off-axis
  };
  for (const FrustumTangents& t : cases) {
    const glm::dmat4 m = reversed_z_frustum(t, near, far);
    auto ndc = [&](double tx, double ty, double distance) {
      const glm::dvec4 clip = m * glm::dvec4(tx * distance, ty * distance, -distance, 1.0);
      return glm::dvec3(clip) / clip.w;
    };
    const glm::dvec3 corner_low = ndc(t.left, t.down, 10.0), corner_high = ndc(t.right, t.up, 1000.0);
    EXPECT_NEAR(corner_low.x, -1.0, 1e-9);
    EXPECT_NEAR(corner_low.y, -1.0, 1e-9);
    EXPECT_NEAR(corner_high.x, 1.0, 1e-9);
    EXPECT_NEAR(corner_high.y, 1.0, 1e-9);
    EXPECT_NEAR(ndc(0.0, 0.0, near).z, 1.0, 1e-9);  // reversed depth: near at 1, far at 0
    EXPECT_NEAR(ndc(0.0, 0.0, far).z, 0.0, 1e-9);
  }
  // A projection given by its field of view is the symmetric frustum of the same tangents.
  Projection p;
  p.fov_y = 1.0f;
  const FrustumTangents t = frustum_tangents(p, 1.5);
  EXPECT_FLOAT_EQ(t.up, std::tan(0.5f));
  EXPECT_FLOAT_EQ(t.right, 1.5f * std::tan(0.5f));
  const glm::dmat4 a = projection_matrix(p, 1.5), b = reversed_z_frustum(t, p.near, p.far);
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) EXPECT_NEAR(a[c][r], b[c][r], 1e-6) << c << "," << r;
  // Tangents that enclose nothing are not drawn.
  p.tangents = FrustumTangents{0.5f, -0.5f, -1.0f, 1.0f};
  EXPECT_FALSE(usable_projection(p));
}

constexpr uint32_t kWindowWidth = 96, kWindowHeight = 64;
constexpr uint32_t kTextureWidth = 64, kTextureHeight = 48;

using test::facing;

// An RGBA8 texture as a camera target.
struct TargetTexture {
  gl::Texture texture;
  TargetTexture() {
    texture = gl::create_texture(GL_TEXTURE_2D);
    glTextureStorage2D(texture.id(), 1, GL_RGBA8, kTextureWidth, kTextureHeight);
  }
  RenderTarget target() const { return {texture.id(), kTextureWidth, kTextureHeight}; }
  std::vector<uint8_t> pixels() const {
    std::vector<uint8_t> out(size_t(kTextureWidth) * kTextureHeight * 4);
    glGetTextureImage(texture.id(), 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(out.size()), out.data());
    return out;
  }
  glm::ivec3 centre() const {
    const auto p = pixels();
    const uint8_t* c = &p[(size_t(kTextureHeight / 2) * kTextureWidth + kTextureWidth / 2) * 4];
    return {c[0], c[1], c[2]};
  }
};

std::vector<float> read_display(const ViewTarget& t) {
  std::vector<float> out(size_t(t.width()) * t.height() * 4);
  glGetTextureImage(t.display(), 0, GL_RGBA, GL_FLOAT, GLsizei(out.size() * 4), out.data());
  return out;
}

int srgb_byte(double linear) {
  linear = std::clamp(linear, 0.0, 1.0);
  const double v = linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
  return int(std::lround(v * 255.0));
}

class MultiView : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set";
    ASSERT_TRUE(test::open_test_window(app, kWindowWidth, kWindowHeight));
    app.insert_resource(AmbientLight{glm::vec3(0.0f)});
    app.insert_resource(ClearColor{{0.25f, 0.0f, 0.0f, 1.0f}});
    app.world.spawn_with(Atmosphere{6.36e6f, 6.46e6f, glm::vec3(0.3f)});
    app.world.spawn_with(SunLight{}, SunDisk{}, Transform{{0, 0, 0}, facing(glm::vec3(0.3f, -0.6f, -1.0f))},
                         GlobalTransform{});
  }
  // An unlit square of `color` (cd/m²), 1 m wide, 4 m ahead of `eye` along `forward`.
  void spawn_marker(glm::vec3 eye, glm::vec3 forward, glm::vec3 color) {
    auto mesh = std::make_shared<Mesh>();
    mesh->positions = {{-0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}};
    mesh->normals.assign(4, glm::vec3(0, 0, 1));
    mesh->indices = {0, 2, 3, 0, 3, 1};
    auto material = std::make_shared<StandardMaterial>();
    material->base_color = glm::vec4(color, 1.0f);
    material->unlit = true;
    material->double_sided = true;
    app.world.spawn_with(Transform{eye + 4.0f * glm::normalize(forward), facing(forward)}, GlobalTransform{},
                         Mesh3d{mesh}, MeshMaterial3d{material});
  }
  Entity spawn_camera(glm::vec3 eye, glm::vec3 forward, float ev100, Tonemapping curve) {
    return app.world.spawn_with(Camera3d{}, Transform{eye, facing(forward)}, GlobalTransform{}, Projection{},
                                AtmosphereSettings{}, Exposure{ev100}, Tonemapping(curve));
  }
  void set_active(Entity camera, bool active) { app.world.get<Camera3d>(camera)->active = active; }
  void frame() {
    app.update();
    ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  }

  App app;
};

TEST_F(MultiView, EachCameraDrawsIntoItsOwnTargetWithItsOwnLook) {
  app.insert_resource(RenderTimingEnabled{});
  TargetTexture texture;
  // Near the ground looking at a red marker, exposure 1 EV below the window camera's, no tone curve;
  // the window camera high up, looking at the horizon.
  const glm::vec3 low_eye(0, 2, 0), low_forward(0, 0, -1);
  spawn_marker(low_eye, low_forward, {2000.0f, 0.0f, 0.0f});
  const Entity to_texture = spawn_camera(low_eye, low_forward, 12.0f, Tonemapping::None);
  app.world.insert(to_texture, texture.target());
  app.world.insert(to_texture, engine::Name{"left_eye"});
  const Entity to_window = spawn_camera({0, 30'000, 0}, {1, -0.05f, 0}, 13.0f, Tonemapping::AcesFitted);

  frame();
  const auto together_texture = texture.pixels();
  const auto together_window = read_display(*app.world.resource<ViewTarget>());
  // The marker through the texture camera's own exposure and no curve (the air over 4 m adds little).
  const glm::ivec3 marker = texture.centre();
  EXPECT_NEAR(marker.r, srgb_byte(2000.0 * exposure_scale(12.0f)), 2);
  EXPECT_LE(marker.g, 2);
  EXPECT_TRUE(app.world.resource<engine::DiagnosticsStore>()->get("render/left_eye/main_opaque/elapsed_cpu"));
  EXPECT_TRUE(app.world.resource<engine::DiagnosticsStore>()->get("render/main_opaque/elapsed_cpu"));

  // Each alone gives the same picture: neither borrows the other's sky, tables or exposure.
  set_active(to_window, false);
  frame();
  EXPECT_EQ(texture.pixels(), together_texture);
  // With no camera on the window it shows the clear colour, unexposed.
  const auto cleared = read_display(*app.world.resource<ViewTarget>());
  EXPECT_NEAR(cleared[0], 0.25f, 1e-3f);
  EXPECT_NEAR(cleared[1], 0.0f, 1e-3f);

  set_active(to_window, true);
  set_active(to_texture, false);
  frame();
  EXPECT_EQ(read_display(*app.world.resource<ViewTarget>()), together_window);
}

TEST_F(MultiView, CamerasOnOneTextureDrawInOrder) {
  TargetTexture texture;
  const glm::vec3 eye(0, 2, 0);
  spawn_marker(eye, {0, 0, -1}, {3000.0f, 0.0f, 0.0f});
  spawn_marker(eye, {0, 0, 1}, {0.0f, 3000.0f, 0.0f});
  const Entity red = spawn_camera(eye, {0, 0, -1}, 12.0f, Tonemapping::None);
  const Entity green = spawn_camera(eye, {0, 0, 1}, 12.0f, Tonemapping::None);
  app.world.insert(red, texture.target());
  app.world.insert(green, texture.target());
  struct Case {
    int red_order, green_order;
    bool red_wins;
  };
  for (const Case c : {Case{0, 1, false}, Case{2, -1, true}}) {
    app.world.get<Camera3d>(red)->order = c.red_order;
    app.world.get<Camera3d>(green)->order = c.green_order;
    frame();
    const glm::ivec3 seen = texture.centre();
    EXPECT_EQ(seen.r > 100, c.red_wins) << c.red_order << " " << c.green_order;
    EXPECT_EQ(seen.g > 100, !c.red_wins) << c.red_order << " " << c.green_order;
  }
}

// A slanted black square against the sky: with several samples per pixel its edges get partly covered
// pixels, while pixels away from every edge keep exactly the single-sampled colour (the sky and the
// aerial perspective behind the edges are per sample, and the resolve averages nothing else in).
TEST_F(MultiView, MultisampledCameraSmoothsEdgesAndKeepsTheRest) {
  const glm::vec3 eye(0, 2, 0);
  auto mesh = std::make_shared<Mesh>();
  mesh->positions = {{-0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}};
  mesh->normals.assign(4, glm::vec3(0, 0, 1));
  mesh->indices = {0, 2, 3, 0, 3, 1};
  auto material = std::make_shared<StandardMaterial>();
  material->base_color = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
  material->unlit = true;
  material->double_sided = true;
  // Looking up, so that only sky lies behind the square.
  const glm::vec3 forward = glm::normalize(glm::vec3(0, 0.6f, -1));
  const glm::quat slant = facing(forward) * glm::angleAxis(0.3f, glm::vec3(0, 0, 1));
  app.world.spawn_with(Transform{eye + 2.5f * forward, slant}, GlobalTransform{}, Mesh3d{mesh}, MeshMaterial3d{material});
  const Entity camera = spawn_camera(eye, forward, 13.0f, Tonemapping::None);

  struct Shot {
    uint32_t samples;
    std::vector<float> display;
  };
  std::vector<Shot> shots;
  for (uint32_t asked : {1u, 4u, 64u}) {
    app.world.insert(camera, Msaa{asked});
    frame();
    const uint32_t given = app.world.resource<ViewTarget>()->samples();
    if (asked == 64) {
      EXPECT_GE(given, 4u);  // the most the GL offers
      EXPECT_LE(given, 64u);
    } else {
      EXPECT_EQ(given, asked);
    }
    shots.push_back({given, read_display(*app.world.resource<ViewTarget>())});
  }
  const std::vector<float>& single = shots[0].display;
  // Blue, the sky's brightest channel.
  const auto blue = [&](const std::vector<float>& d, uint32_t x, uint32_t y) { return d[(size_t(y) * kWindowWidth + x) * 4 + 2]; };
  ASSERT_LT(blue(single, kWindowWidth / 2, kWindowHeight / 2), 1e-3f);
  // How much of a pixel the square covers: 1 minus its brightness against the brightest sky nearby.
  const auto coverage = [&](const std::vector<float>& d, uint32_t x, uint32_t y) {
    float sky = 0.0f;
    for (uint32_t v = std::max(y, 2u) - 2; v <= std::min(y + 2, kWindowHeight - 1); ++v)
      for (uint32_t u = std::max(x, 2u) - 2; u <= std::min(x + 2, kWindowWidth - 1); ++u) sky = std::max(sky, blue(single, u, v));
    return sky > 0.05f ? 1.0f - blue(d, x, y) / sky : 1.0f;
  };
  for (const Shot& shot : shots) {
    int partial = 0, unchanged = 0;
    for (uint32_t y = 1; y + 1 < kWindowHeight; ++y)
      for (uint32_t x = 1; x + 1 < kWindowWidth; ++x) {
        const float t = coverage(shot.display, x, y);
        if (t > 0.15f && t < 0.85f) ++partial;
        // Away from the edges (the single-sampled 3 x 3 neighbourhood is even), nothing changes.
        float lo = 1e9f, hi = -1e9f;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            lo = std::min(lo, blue(single, x + dx, y + dy));
            hi = std::max(hi, blue(single, x + dx, y + dy));
          }
        if (hi - lo < 0.03f) {
          ++unchanged;
          for (int c = 0; c < 3; ++c)
            ASSERT_NEAR(shot.display[(size_t(y) * kWindowWidth + x) * 4 + c], single[(size_t(y) * kWindowWidth + x) * 4 + c], 2e-3f)
                << shot.samples << " samples at " << x << "," << y;
        }
      }
    EXPECT_GT(unchanged, int(kWindowWidth * kWindowHeight / 3));
    // The square's four edges cross about 100 pixels.
    if (shot.samples == 1) EXPECT_EQ(partial, 0);
    else EXPECT_GT(partial, 40) << shot.samples << " samples";
  }
}

}  // namespace
