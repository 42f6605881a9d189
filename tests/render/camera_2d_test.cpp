// 2D cameras rendering into images in a real window (skipped without a display; run under xvfb-run):
// shapes in z order on their render layers, sprites, line groups and stroke text, row 0 at the top of
// the rendered image (read back, saved as a file and shown on a 3D quad), and inactive cameras.
#include <gtest/gtest.h>

#include "test_window.hpp"

#include <epoxy/gl.h>

#include <cstdlib>
#include <filesystem>

#include "engine/app.hpp"
#include "engine/transform.hpp"
#include "render/camera.hpp"
#include "render/camera_2d.hpp"
#include "render/render_plugin.hpp"
#include "render/scene_gpu.hpp"
#include "render/screenshot.hpp"
#include "image_files.hpp"
#include "run_program.hpp"

using namespace torvane;
using namespace torvane::render;
using engine::Entity;
using engine::Transform;
using Rgba = std::array<uint8_t, 4>;

namespace {

constexpr uint32_t kW = 64, kH = 48;

struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;  // row 0 at the top
  Rgba at(uint32_t x, uint32_t y) const {
    const uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

// A PNG file's pixels; empty when it cannot be read.
Picture read_png(const std::filesystem::path& file) {
  image::Image decoded = test::read_image(file);
  return {decoded.width, decoded.height, std::move(decoded.pixels)};
}

struct Layers {
  static constexpr RenderLayers one = RenderLayers::layer(1), two = RenderLayers::layer(2);
};
struct TestLines {};
struct OtherLines {};

class Camera2dTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set";
    ASSERT_TRUE(test::open_test_window(app, kW, kH));
    target = render_target_image(kW, kH);
    camera = app.world.spawn_with(Camera2d{target, 0, true, 1, {0, 0, 0, 1}}, RenderLayers(Layers::one));
  }
  Entity rect(glm::vec3 at, glm::vec2 size, glm::vec4 color, RenderLayers layers) {
    Transform t;
    t.translation = at;
    return app.world.spawn_with(std::move(t), engine::GlobalTransform{}, RenderLayers(layers),
                                Mesh2d{std::make_shared<Mesh>(rectangle(size.x, size.y))},
                                MeshMaterial2d{std::make_shared<ColorMaterial>(ColorMaterial{color})});
  }
  Picture read(const Handle<Image>& image) {
    Picture p{image->width, image->height, std::vector<uint8_t>(size_t(image->width) * image->height * 4)};
    glGetTextureImage(upload(*image).texture.id(), 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(p.rgba.size()), p.rgba.data());
    return p;
  }
  void frame() {
    app.update();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  }

  engine::App app;
  Handle<Image> target;
  Entity camera;
};

}  // namespace

TEST_F(Camera2dTest, ShapesSpritesAndLinesLandUprightOnTheirLayers) {
  rect({0, 0, -1}, {kW, kH}, {0, 0, 1, 1}, Layers::one);            // blue background, behind
  rect({-16, 12, 0}, {32, 24}, {1, 0, 0, 1}, Layers::one);          // red, top left
  rect({16, -12, 2}, {32, 24}, {0, 1, 0, 1}, Layers::two);          // green, another layer's
  rect({-16, 12, -0.5f}, {8, 8}, {1, 1, 0, 1}, Layers::one);        // yellow, hidden behind the red one
  // A 1 x 2 image, white over black, on a sprite in the top-right quadrant.
  auto picture = std::make_shared<Image>();
  picture->width = 1;
  picture->height = 2;
  picture->pixels = {255, 255, 255, 255, 0, 0, 0, 255};
  picture->sampler.linear = false;
  Transform at;
  at.translation = {16, 12, 0};
  app.world.spawn_with(std::move(at), engine::GlobalTransform{}, RenderLayers(Layers::one), Sprite{picture, {32, 24}, glm::vec4(1)});

  auto& groups = app.world.init_resource<LineGroups>();
  groups.group<TestLines>().config = {true, 4.0f, Layers::one};
  groups.group<OtherLines>().config = {true, 4.0f, Layers::two};
  const auto draw_lines = [&] {
    app.world.resource<LineGroups>()->group<TestLines>().line({-32, -12}, {32, -12}, {1, 1, 1, 1});
    app.world.resource<LineGroups>()->group<OtherLines>().line({0, -24}, {0, 24}, {1, 0, 1, 1});
  };
  draw_lines();
  frame();
  const Picture p = read(target);
  const auto red = Rgba{255, 0, 0, 255}, blue = Rgba{0, 0, 255, 255}, white = Rgba{255, 255, 255, 255};
  EXPECT_EQ(p.at(4, 4), red) << "row 0 is the top of the picture";
  EXPECT_EQ(p.at(16, 12), red) << "in front of the yellow square";
  EXPECT_EQ(p.at(48, 40), blue) << "the green square is on another layer";
  EXPECT_EQ(p.at(50, 2), white) << "the sprite's first row at its top";
  EXPECT_EQ(p.at(50, 21), (Rgba{0, 0, 0, 255}));
  for (uint32_t row = 35; row <= 36; ++row) EXPECT_EQ(p.at(10, row), white) << "line 4 px wide on y = -12";
  EXPECT_EQ(p.at(10, 31), blue);
  EXPECT_EQ(p.at(10, 40), blue);
  EXPECT_EQ(p.at(32, 44), blue) << "the other group's line is on layer 2";

  // The line groups last one frame; an inactive camera leaves its image alone.
  frame();
  EXPECT_EQ(read(target).at(10, 35), blue);
  draw_lines();
  app.world.get<Camera2d>(camera)->active = false;
  frame();
  EXPECT_EQ(read(target).at(10, 35), blue);

  // The same picture saved as a file, and on a multisampled camera.
  app.world.get<Camera2d>(camera)->active = true;
  app.world.get<Camera2d>(camera)->msaa_samples = 4;
  draw_lines();
  const auto dir = test::fresh_dir("camera_2d");
  app.world.resource<Screenshots>()->request(ImageAsset{target}, dir / "screen.png");
  frame();
  app.world.resource<Screenshots>()->wait();
  const Picture file = read_png(dir / "screen.png");
  ASSERT_EQ(file.width, kW);
  const Picture now = read(target);
  EXPECT_EQ(file.rgba, now.rgba);
  EXPECT_EQ(file.at(4, 4), red);
  EXPECT_EQ(file.at(10, 36), white);
  EXPECT_EQ(file.at(48, 40), blue);
}

TEST_F(Camera2dTest, StrokeTextIsDrawnWhereItIsAligned) {
  auto& group = app.world.init_resource<LineGroups>().group<TestLines>();
  group.config = {true, 2.0f, Layers::one};
  group.text("H", {-10, 0}, 0.0f, 20.0f, TextAlign::Left, {1, 1, 1, 1});
  frame();
  const Picture p = read(target);
  // The H: 15 px high (three quarters of the size), centred on y = 0, starting at x = -10.
  uint32_t lit = 0, x0 = kW, x1 = 0, y0 = kH, y1 = 0;
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x)
      if (p.at(x, y)[0] > 128) {
        ++lit;
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
  EXPECT_GT(lit, 30u);
  EXPECT_NEAR(0.5 * (y0 + y1 + 1), 24.0, 1.5);
  EXPECT_NEAR(double(y1 - y0 + 1), 15.0 + 2.0, 2.0);
  EXPECT_GE(x0, 22u - 1u) << "nothing left of the anchor";
  EXPECT_LE(x1, 22u + 18u);
}

TEST_F(Camera2dTest, AScreenQuadShowsTheImageUprightAtDisplayBrightness) {
  rect({0, 0, 0}, {kW, kH}, {0, 0, 1, 1}, Layers::one);
  rect({-16, 12, 1}, {32, 24}, {1, 0, 0, 1}, Layers::one);
  auto material = std::make_shared<StandardMaterial>();
  material->base_color_texture = target;
  material->unlit = true;
  material->display_referred = true;
  Mesh quad = rectangle(4.0f, 3.0f);  // fills the view at 1 m
  app.world.spawn_with(Transform{{0, 0, -1}}, engine::GlobalTransform{}, Mesh3d{std::make_shared<Mesh>(std::move(quad))},
                       MeshMaterial3d{std::move(material)});
  // A bright-day exposure, under which a lit white surface would need tens of thousands of cd/m².
  app.world.spawn_with(Camera3d{}, Transform{}, engine::GlobalTransform{}, Projection{}, Exposure{15.0f}, Tonemapping::None);
  const auto dir = test::fresh_dir("camera_2d_panel");
  app.world.resource<Screenshots>()->request(PrimaryWindow{}, dir / "window.png");
  frame();
  app.world.resource<Screenshots>()->wait();
  const Picture window = read_png(dir / "window.png");
  ASSERT_EQ(window.width, kW);
  EXPECT_EQ(window.at(kW / 2 - 8, kH / 2 - 8), (Rgba{255, 0, 0, 255})) << "the image's top left shows top left";
  EXPECT_EQ(window.at(kW / 2 + 8, kH / 2 + 8), (Rgba{0, 0, 255, 255}));
}
