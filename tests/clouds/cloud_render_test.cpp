// The cloud passes in a real window (skipped without a display; run under xvfb-run).
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <cstdlib>
#include <vector>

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
    app.add_plugin(render::RenderPlugin{test::test_window(kWidth, kHeight)});
    app.add_plugin(engine::TransformPlugin{});
    app.add_plugin(geo::GeoPlugin{});
    app.add_plugin(cloud_render::CloudRenderPlugin{});
    ASSERT_TRUE(app.world.has_resource<render::Window>());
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
  // The view colour at the centre after a frame.
  glm::vec3 centre() {
    app.update();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    std::vector<float> rgba(size_t(kWidth) * kHeight * 4);
    glGetTextureImage(app.world.resource<render::ViewTarget>()->color(), 0, GL_RGBA, GL_FLOAT, GLsizei(rgba.size() * 4),
                      rgba.data());
    const float* p = &rgba[(size_t(kHeight / 2) * kWidth + kWidth / 2) * 4];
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
