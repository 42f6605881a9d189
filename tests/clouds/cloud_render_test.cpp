// The cloud passes in a real window (skipped without a display; run under xvfb-run).
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "clouds/cloud_frame.hpp"
#include "clouds/cloud_noise.hpp"
#include "clouds/cloud_render.hpp"
#include "engine/transform.hpp"
#include "render/atmosphere.hpp"
#include "render/camera.hpp"
#include "render/gl.hpp"
#include "render/light.hpp"
#include "render/render_plugin.hpp"
#include "render/scene.hpp"
#include "render/texture_cache.hpp"
#include "render/view_target.hpp"
#include "scratch_shaders.hpp"
#include "test_window.hpp"
#include "world/geo.hpp"
#include "world/sky.hpp"

using namespace torvane;

namespace {

constexpr uint32_t kWidth = 96, kHeight = 64;
const double kLat = 47.26 * geo::rad_per_deg, kLon = 11.43 * geo::rad_per_deg;

std::shared_ptr<render::DataTexture> field(std::uint32_t side, std::uint32_t depth, render::TexelFormat format,
                                           std::uint8_t value) {
  auto t = std::make_shared<render::DataTexture>();
  t->width = t->height = side;
  t->depth = depth;
  t->format = format;
  t->texels.assign(size_t(side) * side * std::max(depth, 1u) * render::texel_bytes(format), value);
  return t;
}

// A camera 1000 m up under the layer, looking straight up at noon, with the whole frame of the
// application's own systems: floating origin, cloud uniform, renderer and cloud passes.
class CloudRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set";
    unsetenv("TORVANE_CLOUD_TEMPORAL");
    ASSERT_TRUE(test::open_test_window(app, kWidth, kHeight));
    app.add_plugin(geo::GeoPlugin{});
    app.add_plugin(cloud_render::CloudRenderPlugin{});
    const glm::dvec3 ground = geo::ellipsoid_point(kLat, kLon);
    app.insert_resource(geo::ecef_to_geodetic_enu(ground));
    app.insert_resource(sky::SunTime{11.0, 172.0});
    clouds::CloudSettings settings;
    settings.preset = 3;
    app.insert_resource(settings);
    app.add_system(engine::Label::PostUpdate,
                   engine::system("frame", clouds::update_cloud_frame).after("torvane::geo::apply_floating_origin"));
    app.world.spawn_with(render::Atmosphere{});
    const glm::dvec3 up = geo::up_at(kLat, kLon);
    app.world.spawn_with(render::SunLight{}, render::SunDisk{}, engine::Transform{}, engine::GlobalTransform{}, geo::GeoPos{ground},
                         geo::GeoRot{geo::look_rotation(-sky::sun_direction({11.0, 172.0}), up)});
    camera = app.world.spawn_with(render::Camera3d{}, engine::Transform{}, engine::GlobalTransform{}, render::Projection{},
                                  render::DepthPrepass{}, render::MotionVectorPrepass{}, geo::GeoPos{ground + up * 1000.0},
                                  geo::GeoRot{geo::look_rotation(up, geo::north_at(kLat, kLon))});
  }
  void bake_overcast() {
    app.insert_resource(cloud_render::CloudTextures{field(clouds::kWeatherSize, 0, render::TexelFormat::RG8, 255),
                                                    field(clouds::kVolumeSize, clouds::kVolumeSize, render::TexelFormat::R8, 220),
                                                    field(clouds::kVolumeSize, clouds::kVolumeSize, render::TexelFormat::R8, 0)});
  }
  // A black board 5 m above the camera covers part of the view, its edge slanted across the pixels.
  void spawn_board() {
    auto mesh = std::make_shared<render::Mesh>();
    mesh->positions = {{0.4f, 0.0f, -20.0f}, {20.0f, 0.0f, -20.0f}, {0.4f, 0.0f, 20.0f}, {20.0f, 0.0f, 20.0f}};
    mesh->normals.assign(4, glm::vec3(0.0f, -1.0f, 0.0f));
    mesh->indices = {0, 2, 3, 0, 3, 1};
    auto black = std::make_shared<render::StandardMaterial>();
    black->base_color = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    black->unlit = true;
    black->double_sided = true;
    const glm::quat slant = glm::angleAxis(0.35f, glm::vec3(0.0f, 1.0f, 0.0f));
    app.world.spawn_with(engine::Transform{glm::vec3(0.0f, 1005.0f, 0.0f), slant}, engine::GlobalTransform{},
                         render::Mesh3d{mesh}, render::MeshMaterial3d{black});
  }
  // The view colour (RGBA, rows from the bottom) after a frame.
  std::vector<float> frame() {
    app.update();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    std::vector<float> rgba(size_t(kWidth) * kHeight * 4);
    glGetTextureImage(app.world.resource<render::ViewTarget>()->color(), 0, GL_RGBA, GL_FLOAT, GLsizei(rgba.size() * 4),
                      rgba.data());
    return rgba;
  }
  // The view colour at the centre after a frame.
  glm::vec3 centre() { return pixel(frame(), kWidth / 2, kHeight / 2); }
  static glm::vec3 pixel(const std::vector<float>& rgba, uint32_t x, uint32_t y) {
    const float* p = &rgba[(size_t(y) * kWidth + x) * 4];
    return {p[0], p[1], p[2]};
  }

  engine::App app;
  engine::Entity camera;
};

}  // namespace

TEST_F(CloudRenderTest, PassesSitBetweenTheOpaqueAndTransparentPasses) {
  const auto names = app.world.resource<render::RenderPasses>()->names();
  auto index = [&](const char* n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  EXPECT_LT(index("aerial_perspective"), index("cloud_march"));
  EXPECT_EQ(index("cloud_march") + 1, index("cloud_temporal"));
  EXPECT_EQ(index("cloud_temporal") + 1, index("cloud_composite"));
  EXPECT_EQ(index("cloud_composite") + 1, index("main_transparent"));
}

TEST_F(CloudRenderTest, UniformLayoutMatchesTheDriver) {
  std::string error;
  const auto source = render::gl::load_shader_source("cloud_march", error);
  ASSERT_TRUE(source) << error;
  const auto built = render::gl::build_program("cloud_march", *source);
  ASSERT_TRUE(built.program) << built.error;
  EXPECT_EQ(cloud_render::check_cloud_frame_layout(built.program.id()), std::nullopt);
  // A block laid out differently is caught.
  const auto other = render::gl::build_program("other", R"(
#ifdef VERTEX
void main() { gl_Position = vec4(0.0); }
#endif
#ifdef FRAGMENT
layout(std140, binding = 0) uniform CloudFrame { mat4 world_from_clip; vec3 camera; } cloud;
out vec4 c;
void main() { c = cloud.world_from_clip[0] + vec4(cloud.camera, 1.0); }
#endif
)");
  ASSERT_TRUE(other.program) << other.error;
  EXPECT_NE(cloud_render::check_cloud_frame_layout(other.program.id()), std::nullopt);
}

TEST_F(CloudRenderTest, OvercastHidesTheBlueSkyAndOffLeavesItAlone) {
  const glm::vec3 sky = centre();
  ASSERT_GT(sky.b, 1.3f * sky.r) << "a clear sky is blue";
  EXPECT_FALSE(app.world.has<cloud_render::CloudFrame>(camera)) << "no fields yet: no clouds";

  bake_overcast();
  glm::vec3 clouded = centre();
  ASSERT_TRUE(app.world.has<cloud_render::CloudFrame>(camera));
  for (int i = 0; i < 3; ++i) clouded = centre();  // accumulate
  EXPECT_LT(clouded.b, 1.5f * clouded.r) << "an overcast is grey or white " << sky.r << " " << sky.g << " " << sky.b << " / " << clouded.r << " " << clouded.g << " " << clouded.b;
  EXPECT_GT(clouded.g, 50.0f) << "lit by the sun and the sky";

  app.world.resource<clouds::CloudSettings>()->enabled = false;
  const glm::vec3 off = centre();
  EXPECT_NEAR(off.b, sky.b, 0.02f * sky.b);
  EXPECT_NEAR(off.r, sky.r, 0.02f * sky.r);
}

TEST_F(CloudRenderTest, MultisampledViewShowsTheCloudsOfASingleSampledOne) {
  spawn_board();
  bake_overcast();

  std::vector<float> shots[2];
  const uint32_t samples[2] = {1, 4};
  for (int i = 0; i < 2; ++i) {
    app.world.insert(camera, render::Msaa{samples[i]});
    for (int f = 0; f < 4; ++f) shots[i] = frame();
    ASSERT_EQ(app.world.resource<render::ViewTarget>()->samples(), samples[i]);
  }
  const std::vector<float>& single = shots[0];
  const std::vector<float>& multi = shots[1];
  // The cloud's colour: the brightest pixel of the single-sampled view, grey.
  glm::vec3 cloud(0.0f);
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x)
      if (pixel(single, x, y).g > cloud.g) cloud = pixel(single, x, y);
  ASSERT_GT(cloud.g, 50.0f);
  ASSERT_LT(cloud.b, 1.5f * cloud.r) << "an overcast is grey or white";

  int board = 0, clouded = 0, edges = 0;
  // Pixels are judged by their single-sampled 7 x 7 neighbourhood: an edge between two pixel centres
  // can still cover samples of both, and the clouds' half-resolution texels straddle it.
  for (uint32_t y = 3; y + 3 < kHeight; ++y)
    for (uint32_t x = 3; x + 3 < kWidth; ++x) {
      float lo = 1e9f, hi = 0.0f;
      for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx) {
          const float g = pixel(single, x + dx, y + dy).g;
          lo = std::min(lo, g);
          hi = std::max(hi, g);
        }
      const glm::vec3 m = pixel(multi, x, y);
      if (hi < 0.05f * cloud.g) {
        ++board;  // no cloud over the board
        EXPECT_LT(m.g, 0.05f * cloud.g) << x << "," << y;
      } else if (lo > 0.8f * cloud.g) {
        ++clouded;  // the same clouds
        const glm::vec3 s1 = pixel(single, x, y);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(m[c], s1[c], 0.03f * cloud.g) << x << "," << y;
      } else if (m.g > 0.1f * cloud.g && m.g < 0.9f * cloud.g) {
        // Along the board's edge a pixel is part board, part cloud: never the clear sky between them.
        ++edges;
        EXPECT_LT(m.b, 1.5f * m.r * cloud.b / cloud.r) << x << "," << y;
      }
    }
  EXPECT_GT(board, int(kWidth * kHeight / 6));
  EXPECT_GT(clouded, int(kWidth * kHeight / 6));
  EXPECT_GT(edges, int(kHeight / 2)) << "the slanted edge crosses every row";
}

TEST_F(CloudRenderTest, HalfMarchedFramesSettleOnTheFullMarchsPicture) {
  // With a history each frame marches half of the texels and fills the others from it; along the
  // board's edge the filled texels must take neither the board into the clouds nor clouds onto it.
  spawn_board();
  bake_overcast();
  setenv("TORVANE_CLOUD_TEMPORAL", "0", 1);
  std::vector<float> full;
  for (int f = 0; f < 3; ++f) full = frame();
  ASSERT_EQ(app.world.get<cloud_render::CloudFrame>(camera)->temporal.w, 0.0f);
  unsetenv("TORVANE_CLOUD_TEMPORAL");
  std::vector<float> half;
  for (int f = 0; f < 8; ++f) half = frame();
  ASSERT_GT(app.world.get<cloud_render::CloudFrame>(camera)->temporal.w, 0.0f);

  float cloud = 0.0f;
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) cloud = std::max(cloud, pixel(full, x, y).g);
  ASSERT_GT(cloud, 50.0f);
  int differ = 0;
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      const glm::vec3 a = pixel(full, x, y), b = pixel(half, x, y);
      if (glm::length(a - b) > 0.05f * cloud) ++differ;
    }
  EXPECT_LE(differ, int(kHeight)) << "at most one pixel per row along the edge may differ";
}

TEST_F(CloudRenderTest, MarchImageHoldsEveryMarchedTexelOnce) {
  // Each texel of a march image as large as march_image_size says which marched texel it holds
  // (cloud_marched_texel) and where the temporal pass looks for that one (cloud_march_texel). Over
  // sizes at the edges of blocks and tiles, the presets' and very wide or tall ones, every marched
  // texel must be held exactly once, and found where it is held.
  test::ScratchShaders scratch("march_layout");
  scratch.write("march_layout_probe.glsl", R"(#include "fullscreen.glsl"
#ifdef FRAGMENT
#include "cloud_common.glsl"
layout(location = 0) uniform ivec2 marched_size;
layout(location = 0) out ivec4 out_texel;
void main() {
  const ivec2 held = cloud_marched_texel(ivec2(gl_FragCoord.xy), marched_size);
  const bool inside = all(greaterThanEqual(held, ivec2(0))) && all(lessThan(held, marched_size));
  out_texel = ivec4(held, inside ? cloud_march_texel(held, marched_size) : ivec2(-1));
}
#endif
)");
  render::gl::Program probe;
  ASSERT_EQ(render::gl::load_program("march_layout_probe", probe), std::nullopt);
  const render::gl::Framebuffer fb = render::gl::create_framebuffer();
  const render::gl::VertexArray empty = render::gl::create_vertex_array();
  const glm::ivec2 sizes[] = {{1, 1}, {3, 5}, {4, 4}, {128, 64}, {128, 68}, {60, 135}, {120, 135},
                              {240, 270}, {480, 270}, {960, 1080}, {2048, 3}, {5, 3000}};
  for (const glm::ivec2 marched : sizes) {
    const glm::uvec2 image = cloud_render::march_image_size(glm::uvec2(marched));
    const render::gl::Texture target = render::gl::create_texture(GL_TEXTURE_2D);
    glTextureStorage2D(target.id(), 1, GL_RGBA32I, GLsizei(image.x), GLsizei(image.y));
    glNamedFramebufferTexture(fb.id(), GL_COLOR_ATTACHMENT0, target.id(), 0);
    glBindFramebuffer(GL_FRAMEBUFFER, fb.id());
    glViewport(0, 0, GLsizei(image.x), GLsizei(image.y));
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glUseProgram(probe.id());
    glUniform2i(0, marched.x, marched.y);
    glBindVertexArray(empty.id());
    glDrawArrays(GL_TRIANGLES, 0, 3);
    std::vector<glm::ivec4> texels(size_t(image.x) * image.y);
    glGetTextureImage(target.id(), 0, GL_RGBA_INTEGER, GL_INT, GLsizei(texels.size() * sizeof(glm::ivec4)), texels.data());
    ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    std::vector<int> times_held(size_t(marched.x) * marched.y, 0);
    int misplaced = 0;
    for (uint32_t y = 0; y < image.y; ++y)
      for (uint32_t x = 0; x < image.x; ++x) {
        const glm::ivec4 t = texels[size_t(y) * image.x + x];
        if (t.x < 0 || t.y < 0 || t.x >= marched.x || t.y >= marched.y) continue;
        ++times_held[size_t(t.y) * marched.x + t.x];
        if (glm::ivec2(t.z, t.w) != glm::ivec2(x, y)) ++misplaced;
      }
    EXPECT_EQ(std::count(times_held.begin(), times_held.end(), 1), std::ptrdiff_t(times_held.size()))
        << marched.x << "x" << marched.y << " in " << image.x << "x" << image.y;
    EXPECT_EQ(misplaced, 0) << marched.x << "x" << marched.y;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glBindVertexArray(0);
  glUseProgram(0);
}

TEST_F(CloudRenderTest, TextureCacheKeepsTexturesAndClearsNewOnes) {
  render::TextureCache cache;
  const render::TextureRequest a{1, "cloud_history_1", 40, 30, GL_RGBA16F};
  const auto first = cache.get(a);
  EXPECT_TRUE(first.fresh);
  std::vector<float> texels(40 * 30 * 4, 1.0f);
  glGetTextureImage(first.id, 0, GL_RGBA, GL_FLOAT, GLsizei(texels.size() * 4), texels.data());
  EXPECT_TRUE(std::all_of(texels.begin(), texels.end(), [](float v) { return v == 0.0f; })) << "new textures start cleared";
  cache.begin_frame();
  const auto again = cache.get(a);
  EXPECT_EQ(again.id, first.id);
  EXPECT_FALSE(again.fresh);
  // A resize asks for another size: a fresh texture; the old one goes when a frame passes without it.
  render::TextureRequest resized = a;
  resized.width = 41;
  cache.begin_frame();
  EXPECT_TRUE(cache.get(resized).fresh);
  cache.begin_frame();
  EXPECT_EQ(cache.size(), 1u);
  render::TextureRequest other_view = resized;
  other_view.owner = 2;
  EXPECT_TRUE(cache.get(other_view).fresh) << "each view has its own";
}
