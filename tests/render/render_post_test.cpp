// Exposure, tone curves, lens distortion, chromatic aberration and the prepasses. The curve tests run
// on the CPU; the rest needs a window (skipped without a display; run under xvfb-run).
#include <gtest/gtest.h>

#include "scene_parts.hpp"
#include "scratch_shaders.hpp"
#include "test_window.hpp"

#include <epoxy/gl.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

#include "engine/app.hpp"
#include "engine/transform.hpp"
#include "render/camera.hpp"
#include "render/prepass.hpp"
#include "render/present.hpp"
#include "render/render_plugin.hpp"
#include "render/scene.hpp"
#include "render/scene_pass.hpp"
#include "render/tone_curves.hpp"
#include "render/view_target.hpp"

using namespace torvane;
using namespace torvane::render;
using engine::App;
using engine::Entity;
using engine::GlobalTransform;
using engine::InheritedVisibility;
using engine::Transform;
using engine::Visibility;

namespace {

constexpr Tonemapping kCurves[] = {Tonemapping::None,
                                   Tonemapping::Reinhard,
                                   Tonemapping::ReinhardLuminance,
                                   Tonemapping::AcesFitted,
                                   Tonemapping::AgX,
                                   Tonemapping::SomewhatBoringDisplayTransform,
                                   Tonemapping::TonyMcMapface,
                                   Tonemapping::BlenderFilmic};

using test::luminance;
using test::quad;
using test::unlit;

}  // namespace

// ---------------------------------------------------------------------------------------------------
// The curves on the CPU

TEST(ToneCurves, ExposureScalesByEv100) {
  EXPECT_NEAR(exposure_scale(13.0f) * 1.2f * 8192.0f, 1.0f, 1e-6f);
  EXPECT_NEAR(exposure_scale(0.0f), 1.0f / 1.2f, 1e-7f);
  EXPECT_NEAR(exposure_scale(14.0f) / exposure_scale(13.0f), 0.5f, 1e-7f);  // one stop more light
}

TEST(ToneCurves, MonotonicFromZeroAndSaturating) {
  // Grey and three hues, scaled from 0 to far beyond white.
  const glm::vec3 hues[] = {{1, 1, 1}, {1.0f, 0.3f, 0.05f}, {0.1f, 1.0f, 0.2f}, {0.05f, 0.2f, 1.0f}};
  for (Tonemapping curve : kCurves) {
    SCOPED_TRACE(int(curve));
    EXPECT_EQ(tone_map(curve, glm::vec3(0.0f)), glm::vec3(0.0f));
    EXPECT_EQ(tone_map(curve, glm::vec3(-1.0f, -0.5f, -2.0f)), glm::vec3(0.0f));
    // Grey rises in every channel; a colour's luminance rises too, but for a hair: once a channel
    // of AgX reaches the top of its log range, its outset matrix lets the rising other channels
    // take a few 1e-5 off it.
    for (const glm::vec3& hue : hues) {
      const bool grey = hue == glm::vec3(1.0f);
      glm::vec3 previous(0.0f);
      for (int i = 0; i <= 400; ++i) {
        const glm::vec3 out = tone_map(curve, hue * (1e-4f * std::pow(10.0f, i / 50.0f)));  // 1e-4 … 1e4
        ASSERT_TRUE(glm::all(glm::greaterThanEqual(out, glm::vec3(0.0f))) && glm::all(glm::lessThanEqual(out, glm::vec3(1.0f))));
        if (grey) ASSERT_TRUE(glm::all(glm::greaterThanEqual(out + 1e-6f, previous))) << "step " << i;  // float rounding
        else ASSERT_GE(luminance(out), luminance(previous) - 1e-4f) << "step " << i << " of hue " << hue.r << "," << hue.g << "," << hue.b;
        previous = out;
      }
    }
    // Grey: never brighter than the display, dark grey stays dark, very bright light reaches white.
    const glm::vec3 mid = tone_map(curve, glm::vec3(0.18f));
    EXPECT_GT(mid.g, 0.05f);
    EXPECT_LT(mid.g, 0.5f);
    if (curve != Tonemapping::None) {
      EXPECT_LT(tone_map(curve, glm::vec3(1.0f)).g, 0.95f) << "a curve compresses before white";
      EXPECT_GT(tone_map(curve, glm::vec3(1e4f)).g, 0.96f);
      EXPECT_NEAR(tone_map(curve, glm::vec3(1e4f)).g, tone_map(curve, glm::vec3(1e3f)).g, 0.02f);
    }
  }
}

TEST(ToneCurves, EachCurveIsItsOwn) {
  const glm::vec3 inputs[] = {glm::vec3(0.18f), glm::vec3(2.0f), {4.0f, 1.0f, 0.2f}, {0.05f, 0.3f, 1.5f}};
  for (size_t a = 0; a < std::size(kCurves); ++a) {
    for (size_t b = a + 1; b < std::size(kCurves); ++b) {
      float difference = 0.0f;
      for (const glm::vec3& in : inputs) {
        const glm::vec3 d = glm::abs(tone_map(kCurves[a], in) - tone_map(kCurves[b], in));
        difference = std::max({difference, d.r, d.g, d.b});
      }
      EXPECT_GT(difference, 0.01f) << "curves " << int(kCurves[a]) << " and " << int(kCurves[b]);
    }
  }
}

// ---------------------------------------------------------------------------------------------------
// In a window

namespace {

constexpr uint32_t kWidth = 160, kHeight = 90;

// A picture of the window's size, row 0 at the top.
struct Picture {
  int channels = 4;
  std::vector<float> data = std::vector<float>(size_t(kWidth) * kHeight * 4, 0.0f);
  float* at(uint32_t x, uint32_t y) { return &data[(size_t(y) * kWidth + x) * channels]; }
  const float* at(uint32_t x, uint32_t y) const { return &data[(size_t(y) * kWidth + x) * channels]; }
  glm::vec3 rgb(uint32_t x, uint32_t y) const { return {at(x, y)[0], at(x, y)[1], at(x, y)[2]}; }
  glm::vec2 rg(uint32_t x, uint32_t y) const { return {at(x, y)[0], at(x, y)[1]}; }
  void fill(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, glm::vec3 c) {
    for (uint32_t y = y0; y < y1; ++y)
      for (uint32_t x = x0; x < x1; ++x) at(x, y)[0] = c.r, at(x, y)[1] = c.g, at(x, y)[2] = c.b, at(x, y)[3] = 1.0f;
  }
};

// A texture of the window's size as a Picture (GL keeps row 0 at the bottom).
Picture read_texture(GLuint texture, int channels) {
  Picture gl_rows;
  gl_rows.channels = channels;
  gl_rows.data.assign(size_t(kWidth) * kHeight * channels, 0.0f);
  glGetTextureImage(texture, 0, channels == 2 ? GL_RG : GL_RGBA, GL_FLOAT, GLsizei(gl_rows.data.size() * 4), gl_rows.data.data());
  Picture out = gl_rows;
  for (uint32_t y = 0; y < kHeight; ++y)
    std::copy_n(gl_rows.at(0, kHeight - 1 - y), kWidth * channels, out.at(0, y));
  return out;
}

// Exposure that leaves values as they are: 1 / (1.2 · 2^ev100) = 1.
const Exposure kUnitExposure{std::log2(1.0f / 1.2f)};

class PostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set";
    ASSERT_TRUE(test::open_test_window(app, kWidth, kHeight));
    camera = app.world.spawn_with(Camera3d{}, Transform{}, GlobalTransform{}, Projection{});
  }

  // Every frame, the view target's colour is replaced by `hdr` before the image passes.
  void show(const Picture& hdr) {
    scene_image = hdr;
    if (app.world.resource<RenderPasses>()->contains("probe")) return;
    app.world.resource<RenderPasses>()->add({"probe", [this](PassContext& ctx) {
      std::vector<float> rows(scene_image.data.size());
      for (uint32_t y = 0; y < kHeight; ++y) std::copy_n(scene_image.at(0, kHeight - 1 - y), kWidth * 4, &rows[size_t(y) * kWidth * 4]);
      glTextureSubImage2D(ctx.target.color(), 0, 0, 0, kWidth, kHeight, GL_RGBA, GL_FLOAT, rows.data());
    }});
  }
  void frame() {
    app.update();
    ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  }
  Picture display() { return read_texture(app.world.resource<ViewTarget>()->display(), 4); }
  Picture color() { return read_texture(app.world.resource<ViewTarget>()->color(), 4); }
  Picture motion() { return read_texture(app.world.resource<ViewTarget>()->motion(), 2); }

  Entity spawn(Handle<Mesh> mesh, Handle<StandardMaterial> material, const Transform& t) {
    return app.world.spawn_with(Transform(t), GlobalTransform{}, Visibility::Inherited, InheritedVisibility{},
                                Mesh3d{std::move(mesh)}, MeshMaterial3d{std::move(material)});
  }

  App app;
  Entity camera;
  Picture scene_image;
};

// Brightness-weighted centre of the display image.
glm::vec2 centroid(const Picture& image) {
  glm::dvec2 sum(0.0);
  double weight = 0.0;
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      const double w = luminance(image.rgb(x, y));
      sum += w * glm::dvec2(x + 0.5, y + 0.5);
      weight += w;
    }
  return glm::vec2(sum / weight);
}

}  // namespace

TEST_F(PostTest, CurvesOnTheGpuMatchTheCpu) {
  // Rows of ramps in four hues; exposed values from 0 to about 6.5 (a factor 1.2 · 2^13 below the
  // stored ones, which stay inside the half-float range).
  const float scale = 1.2f * 8192.0f;
  const glm::vec3 hues[] = {{1, 1, 1}, {1.0f, 0.4f, 0.1f}, {0.2f, 1.0f, 0.3f}, {0.1f, 0.3f, 1.0f}};
  Picture hdr;
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      const float exposed = x == 0 ? 0.0f : 1e-3f * std::pow(6500.0f, float(x) / (kWidth - 1));
      hdr.fill(x, y, x + 1, y + 1, hues[y * 4 / kHeight] * exposed * scale);
    }
  show(hdr);
  app.world.insert(camera, Exposure{13.0f});

  auto compare = [&](Tonemapping curve) {
    SCOPED_TRACE(int(curve));
    frame();
    const Picture stored = color(), shown = display();
    float worst = 0.0f;
    for (uint32_t y = 0; y < kHeight; y += 5)
      for (uint32_t x = 0; x < kWidth; ++x) {
        const glm::vec3 expected = tone_map(curve, stored.rgb(x, y) * exposure_scale(13.0f));
        const glm::vec3 d = glm::abs(shown.rgb(x, y) - expected);
        worst = std::max({worst, d.r, d.g, d.b});
      }
    EXPECT_LT(worst, 2e-3f);
  };
  compare(Tonemapping::AcesFitted);  // the default without the component
  for (Tonemapping curve : kCurves) {
    app.world.insert(camera, Tonemapping(curve));
    compare(curve);
  }

  // At EV100 13, 1.2 · 2^13 cd/m² is exactly display white; half of it half.
  app.world.insert(camera, Tonemapping::None);
  hdr.fill(0, 0, kWidth, kHeight, glm::vec3(0.5f * scale));
  hdr.fill(0, 0, 10, 10, glm::vec3(scale));
  show(hdr);
  frame();
  const Picture shown = display();
  EXPECT_NEAR(shown.rgb(80, 45).g, 0.5f, 1e-3f);
  EXPECT_NEAR(shown.rgb(5, 5).g, 1.0f, 1e-3f);
}

TEST_F(PostTest, LensDistortionMovesAnOffCentreMarker) {
  Picture hdr;
  hdr.fill(28, 43, 32, 47, glm::vec3(1.0f));  // 50 px left of the centre (80, 45), on its row
  show(hdr);
  app.world.insert(camera, Tonemapping::None);
  app.world.insert(camera, kUnitExposure);
  frame();
  const Picture plain = display();
  const glm::vec2 marker = centroid(plain);
  ASSERT_NEAR(marker.x, 30.0f, 0.01f);

  struct Case {
    float intensity, scale;
    glm::vec2 multiplier;
    int direction;  // of the marker: -1 toward the centre, 0 stays, +1 away
  };
  const Case cases[] = {
      {0.0f, 1.0f, {1, 1}, 0},    // neutral
      {0.5f, 1.0f, {1, 1}, -1},   // barrel
      {-0.5f, 1.0f, {1, 1}, +1},  // pincushion
      {0.0f, 1.5f, {1, 1}, +1},   // magnified
      {0.5f, 1.0f, {0, 1}, 0},    // bent vertically only: a marker on the centre row stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.intensity << " " << c.scale << " " << c.multiplier.x);
    LensDistortion lens;
    lens.intensity = c.intensity;
    lens.scale = c.scale;
    lens.multiplier = c.multiplier;
    app.world.insert(camera, LensDistortion(lens));
    frame();
    const Picture shown = display();
    const float before = 80.0f - marker.x, after = 80.0f - centroid(shown).x;
    if (c.direction == 0) {
      EXPECT_NEAR(after, before, 0.05f);
    } else if (c.direction < 0) {
      EXPECT_LT(after, before - 2.0f);
    } else {
      EXPECT_GT(after, before + 2.0f);
    }
    if (c.scale != 1.0f) {
      EXPECT_NEAR(after, before * c.scale, 0.5f);
    }
    EXPECT_NEAR(centroid(shown).y, 45.0f, 0.05f);
    if (c.intensity == 0.0f && c.scale == 1.0f) {
      EXPECT_EQ(shown.data, plain.data);
    }
  }
}

TEST_F(PostTest, ChromaticAberrationFringesGrowAwayFromTheCentre) {
  Picture hdr;
  hdr.fill(8, 0, 24, kHeight, glm::vec3(1.0f));   // edges 72 and 56 px from the centre
  hdr.fill(78, 0, 82, kHeight, glm::vec3(1.0f));  // edges 2 px from it
  show(hdr);
  app.world.insert(camera, Tonemapping::None);
  app.world.insert(camera, kUnitExposure);

  // Colour fringes along the centre row, left part and middle part.
  auto fringes = [&](uint32_t x0, uint32_t x1) {
    const Picture shown = display();
    float most = 0.0f;
    for (uint32_t x = x0; x < x1; ++x) most = std::max(most, std::abs(shown.rgb(x, 45).r - shown.rgb(x, 45).b));
    return most;
  };
  frame();
  EXPECT_EQ(fringes(0, kWidth), 0.0f) << "no aberration without the component";

  app.world.insert(camera, ChromaticAberration{0.1f, 8});
  frame();
  EXPECT_GT(fringes(0, 40), 0.5f);
  EXPECT_LT(fringes(70, 90), 0.1f);
  // Inside the wide band, away from its edges, white stays white, and the band's green stays where
  // it was (the fringes spread symmetrically around it).
  const Picture shown = display();
  EXPECT_NEAR(shown.rgb(16, 45).r, shown.rgb(16, 45).b, 1e-3f);
  double sum = 0.0, weight = 0.0;
  for (uint32_t x = 0; x < 40; ++x) {
    sum += shown.rgb(x, 45).g * (x + 0.5);
    weight += shown.rgb(x, 45).g;
  }
  EXPECT_NEAR(sum / weight, 16.0, 0.1);
}

TEST_F(PostTest, DepthPrepassLeavesTheImageAlone) {
  // Overlapping opaque quads, a masked quad with a see-through texel in front of a red one, a blended
  // quad, and a coplanar decal lifted by its depth bias.
  spawn(quad(3, 3), unlit({0, 0, 1, 1}), Transform{{0, 0, -6}});
  spawn(quad(1, 1), unlit({0, 1, 0, 1}), Transform{{-0.8f, 0.4f, -5}});
  spawn(quad(1, 1), unlit({1, 0, 0, 1}), Transform{{0.9f, 0, -5.5f}});
  auto texture = std::make_shared<render::Image>();
  texture->width = texture->height = 2;
  texture->pixels = {255, 255, 255, 255, 255, 255, 255, 0, 255, 255, 255, 255, 255, 255, 255, 255};
  texture->sampler.linear = false;
  auto masked = unlit({1, 1, 0, 1}, AlphaMode::Mask);
  masked->base_color_texture = texture;
  spawn(quad(1, 1), masked, Transform{{0.9f, 0, -4}});
  spawn(quad(0.7f, 0.7f), unlit({1, 1, 1, 0.5f}, AlphaMode::Blend), Transform{{0, -0.5f, -3}});
  auto decal = unlit({1, 0, 1, 1});
  decal->depth_bias = 10.0f;
  spawn(quad(0.3f, 0.3f), decal, Transform{{-0.8f, 0.4f, -5}});

  frame();
  const Picture without = color();
  EXPECT_EQ(app.world.resource<SceneStats>()->prepassed, 0u);
  // The camera asks for a prepass, but nothing reads it: none is drawn and there is no motion image.
  app.world.insert(camera, MotionVectorPrepass{});
  frame();
  EXPECT_EQ(app.world.resource<SceneStats>()->prepassed, 0u);
  EXPECT_EQ(app.world.resource<ViewTarget>()->motion(), 0u);
  app.world.remove<MotionVectorPrepass>(camera);
  app.world.insert_resource(PrepassRead{});
  for (int variant = 0; variant < 2; ++variant) {
    SCOPED_TRACE(variant == 0 ? "depth prepass" : "motion-vector prepass alone");
    app.world.remove<DepthPrepass>(camera);
    if (variant == 0) app.world.insert(camera, DepthPrepass{});
    else app.world.insert(camera, MotionVectorPrepass{});
    frame();
    // With motion vectors the opaque pass writes them and the depth itself: no prepass is drawn.
    EXPECT_EQ(app.world.resource<SceneStats>()->prepassed, variant == 0 ? 5u : 0u);
    EXPECT_EQ(color().data, without.data);
  }
}

// A material extension's fragment stage writes no motion vectors, so a view with an opaque one in
// sight draws them in the prepass; otherwise the opaque pass writes them itself. Both give the same.
TEST_F(PostTest, OpaqueMaterialExtensionsGetTheirMotionVectorsFromThePrepass) {
  const torvane::test::ScratchShaders scratch("motion_extension_test");
  scratch.write("plain_test.glsl", R"(
#include "standard_surface.glsl"
layout(location = 0) out vec4 out_color;
void main() { out_color = vec4(shade_surface(standard_surface()), 1.0); }
)");
  app.world.insert_resource(PrepassRead{});
  app.world.insert(camera, MotionVectorPrepass{});
  const Entity standard = spawn(quad(0.5f, 0.5f), unlit({1, 1, 1, 1}), Transform{{-1.5f, 0, -5}});
  const Entity extended = spawn(quad(0.5f, 0.5f), unlit({1, 1, 1, 1}), Transform{{1.0f, 0, -5}});
  const auto plain = std::make_shared<ExtendedMaterial>(ExtendedMaterial{*unlit({1, 1, 1, 1}), "plain_test", {}});
  const Projection p;
  const double k = 0.5 / std::tan(0.5 * p.fov_y) / (double(kWidth) / kHeight) / 5.0;
  auto pixel_of = [&](double x) { return uint32_t((0.5 + k * x) * kWidth); };
  frame();

  for (const bool extension : {true, false}) {
    SCOPED_TRACE(extension ? "with the extension" : "standard materials only");
    if (extension) {
      app.world.remove<MeshMaterial3d>(extended);
      app.world.insert(extended, ExtendedMaterial3d{plain});
    } else {
      app.world.remove<ExtendedMaterial3d>(extended);
      app.world.insert(extended, MeshMaterial3d{unlit({1, 1, 1, 1})});
    }
    frame();  // nothing moves
    for (const Entity e : {standard, extended}) app.world.get<Transform>(e)->translation.x += 0.5f;
    frame();
    EXPECT_EQ(app.world.resource<SceneStats>()->prepassed, extension ? 2u : 0u);
    const Picture m = motion();
    for (const Entity e : {standard, extended}) {
      const double x = app.world.get<Transform>(e)->translation.x;
      EXPECT_NEAR(m.rg(pixel_of(x), 45).x, k * 0.5, 1e-3) << x;
      EXPECT_NEAR(m.rg(pixel_of(x), 45).y, 0.0, 1e-4) << x;
    }
    EXPECT_EQ(m.rg(5, 5), glm::vec2(0.0f)) << "nothing drawn there";
  }
}

TEST_F(PostTest, MotionVectors) {
  app.world.insert_resource(PrepassRead{});
  app.world.insert(camera, MotionVectorPrepass{});
  const Entity moving = spawn(quad(0.5f, 0.5f), unlit({1, 1, 1, 1}), Transform{{0, 0, -5}});
  // A point at x metres to the side and 5 m ahead lands at texture coordinate u = 0.5 + k x.
  const Projection p;
  const double k = 0.5 / std::tan(0.5 * p.fov_y) / (double(kWidth) / kHeight) / 5.0;
  auto pixel_of = [&](double x) { return uint32_t((0.5 + k * x) * kWidth); };
  auto expect_zero_everywhere = [&](const char* what) {
    const Picture m = motion();
    for (float v : m.data) ASSERT_EQ(v, 0.0f) << what;
  };

  frame();
  ASSERT_NE(app.world.resource<ViewTarget>()->motion(), 0u);
  expect_zero_everywhere("first frame");

  app.world.get<Transform>(moving)->translation.x = 0.5f;
  frame();
  Picture m = motion();
  EXPECT_NEAR(m.rg(pixel_of(0.5), 45).x, k * 0.5, 1e-3);
  EXPECT_NEAR(m.rg(pixel_of(0.5), 45).y, 0.0, 1e-4);
  EXPECT_EQ(m.rg(5, 5), glm::vec2(0.0f)) << "nothing drawn there";

  frame();
  expect_zero_everywhere("nothing moved");

  // The camera moves; a quad spawned in the same frame has no history and moves with the world.
  app.world.get<Transform>(camera)->translation.x = 0.25f;
  spawn(quad(0.5f, 0.5f), unlit({1, 1, 1, 1}), Transform{{-1.5f, 0, -5}});
  frame();
  m = motion();
  EXPECT_NEAR(m.rg(pixel_of(0.5 - 0.25), 45).x, -k * 0.25, 1e-3);
  EXPECT_NEAR(m.rg(pixel_of(-1.5 - 0.25), 45).x, -k * 0.25, 1e-3);

  app.world.remove<MotionVectorPrepass>(camera);
  frame();
  EXPECT_EQ(app.world.resource<ViewTarget>()->motion(), 0u);
}

// The last display pass of a view draws straight into the window, in place of "present". The window
// must show what present makes of the display image, byte for byte: the display image's half-float
// rounding, the clamp and the sRGB encode, over a ramp fine enough to cross every 8-bit step.
TEST_F(PostTest, TheWindowShowsWhatPresentMakesOfTheDisplayImage) {
  Picture hdr;
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      const float v = 1.1f * float(y * kWidth + x) / float(kWidth * kHeight);
      hdr.fill(x, y, x + 1, y + 1, {v, 0.5f * v + 0.003f, 1.0f - v});
    }
  show(hdr);
  app.world.insert(camera, Tonemapping::None);
  app.world.insert(camera, kUnitExposure);

  PresentPipeline present;
  ASSERT_FALSE(present.init());
  gl::Texture reference = gl::create_texture(GL_TEXTURE_2D);
  glTextureStorage2D(reference.id(), 1, GL_RGBA8, kWidth, kHeight);
  gl::Framebuffer reference_fb = gl::create_framebuffer();
  glNamedFramebufferTexture(reference_fb.id(), GL_COLOR_ATTACHMENT0, reference.id(), 0);
  std::vector<uint8_t> window(size_t(kWidth) * kHeight * 4), expected(window.size());
  app.world.resource<RenderPasses>()->add_after(kPresentPass, {"read_window", [&](PassContext& ctx) {
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, window.data());
    ctx.target.display();  // the last pass's result into the display image, as present would find it
    PassContext offscreen = ctx;
    offscreen.output = {reference_fb.id(), kWidth, kHeight, false};
    present.record(offscreen);
    glGetTextureImage(reference.id(), 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(expected.size()), expected.data());
  }});

  // The last display pass: the tone curve; the lens pass for a vignette, and for a lens with samples
  // outside the image; the edge smoothing's blend, a display pass with textures of its own.
  LensDistortion barrel;
  barrel.intensity = 0.5f;
  const std::function<void()> setups[] = {
      [] {},
      [&] { app.world.insert(camera, Vignette{0.5f}); },
      [&] { app.world.insert(camera, LensDistortion(barrel)); },
      [&] {
        app.world.remove<Vignette>(camera);
        app.world.remove<LensDistortion>(camera);
        app.world.insert(camera, Smaa{});
      },
  };
  for (size_t i = 0; i < std::size(setups); ++i) {
    SCOPED_TRACE(i);
    setups[i]();
    frame();
    size_t differing = 0;
    for (size_t k = 0; k < window.size(); k += 4)
      differing += !std::equal(&window[k], &window[k + 3], &expected[k]);
    EXPECT_EQ(differing, 0u);
  }
}
