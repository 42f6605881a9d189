// The 3D scene passes in a real window (skipped without a display; run under xvfb-run): texture
// orientation, camera and projection set-up, visibility, depth over a huge range, alpha modes,
// lighting, and the life of GPU copies of images and meshes.
#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "scene_parts.hpp"
#include "scratch_shaders.hpp"
#include "test_window.hpp"

#include <epoxy/gl.h>

#include <unistd.h>

#include <cmath>
#include <optional>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "engine/app.hpp"
#include "engine/transform.hpp"
#include "render/camera.hpp"
#include "render/gl.hpp"
#include "render/light.hpp"
#include "render/render_plugin.hpp"
#include "render/scene.hpp"
#include "render/scene_gpu.hpp"
#include "render/scene_pass.hpp"
#include "render/view_target.hpp"

using namespace torvane;
using namespace torvane::render;
using engine::App;
using engine::Entity;
using engine::GlobalTransform;
using engine::InheritedVisibility;
using engine::Transform;
using engine::Visibility;

using torvane::test::ScratchShaders;

namespace {

constexpr uint32_t kWidth = 160, kHeight = 90;

double srgb_decode(int byte) {
  const double v = byte / 255.0;
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

using test::quad;
using test::unlit;

// The view target's colour and depth, addressed with row 0 at the top.
struct Target {
  std::vector<float> rgba, depth;
  glm::vec4 color(uint32_t x, uint32_t y) const {
    const float* p = &rgba[(size_t(kHeight - 1 - y) * kWidth + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
  float depth_at(uint32_t x, uint32_t y) const { return depth[size_t(kHeight - 1 - y) * kWidth + x]; }
};

class SceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set";
    ASSERT_TRUE(test::open_test_window(app, kWidth, kHeight));
    app.insert_resource(AmbientLight{glm::vec3(0.0f)});
  }

  Entity spawn_camera(const Transform& t) {
    return app.world.spawn_with(Camera3d{}, Transform(t), GlobalTransform{}, Projection{});
  }
  Entity spawn(Handle<Mesh> mesh, Handle<StandardMaterial> material, const Transform& t,
               Visibility visibility = Visibility::Inherited) {
    return app.world.spawn_with(Transform(t), GlobalTransform{}, Visibility(visibility), InheritedVisibility{},
                                Mesh3d{std::move(mesh)}, MeshMaterial3d{std::move(material)});
  }
  void frame() {
    app.update();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  }
  Target read() {
    const ViewTarget& t = *app.world.resource<ViewTarget>();
    EXPECT_EQ(t.width(), kWidth);
    EXPECT_EQ(t.height(), kHeight);
    Target out;
    out.rgba.resize(size_t(kWidth) * kHeight * 4);
    out.depth.resize(size_t(kWidth) * kHeight);
    glGetTextureImage(t.color(), 0, GL_RGBA, GL_FLOAT, GLsizei(out.rgba.size() * 4), out.rgba.data());
    glGetTextureImage(t.depth(), 0, GL_DEPTH_COMPONENT, GL_FLOAT, GLsizei(out.depth.size() * 4), out.depth.data());
    return out;
  }

  App app;
};

// Both the camera and the object under one arbitrary pose, so that the view matrix matters.
struct Rig {
  glm::vec3 position{100.0f, 20.0f, -50.0f};
  glm::quat rotation = glm::angleAxis(0.6f, glm::normalize(glm::vec3(1, 2, 3)));
  Transform camera() const { return {position, rotation, glm::vec3(1.0f)}; }
  Transform place(glm::vec3 local, glm::quat turn = glm::quat(1, 0, 0, 0)) const {
    return {position + rotation * local, rotation * turn, glm::vec3(1.0f)};
  }
  glm::vec3 direction(glm::vec3 local) const { return rotation * local; }
};

void expect_color(const Target& t, uint32_t x, uint32_t y, glm::vec3 expected, float tolerance = 2e-3f) {
  const glm::vec4 c = t.color(x, y);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(c[i], expected[i], tolerance) << "pixel " << x << "," << y << " channel " << i;
}

// Each quarter of the window, a few pixels away from the middle lines.
template <class Fn>
void for_each_quadrant_pixel(Fn fn) {
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      if (std::abs(int(x) - int(kWidth / 2)) < 3 || std::abs(int(y) - int(kHeight / 2)) < 3) continue;
      fn(x, y, int(x >= kWidth / 2) + 2 * int(y >= kHeight / 2));  // 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right
    }
}

}  // namespace

// Shader files are looked up in ./assets/shaders first: a scratch working directory holds the files.
TEST(ShaderIncludes, ExpandOnceWithLineMarkersAndReportFaults) {
  const ScratchShaders scratch("shader_test");
  const auto write = [&](const char* name, const char* text) { scratch.write(name, text); };
  write("lib.glsl", "#include \"base.glsl\"\nfloat lib;\n");
  write("base.glsl", "float base;\n");
  write("main.glsl", "// top\n  #  include \"lib.glsl\"\n#include \"base.glsl\"\nvoid main() {}\n");
  write("missing.glsl", "#include \"nowhere.glsl\"\n");
  write("escape.glsl", "#include \"../escape.glsl\"\n");
  write("unquoted.glsl", "#include <lib.glsl>\n");

  std::string error;
  const auto main = gl::load_shader_source("main", error);
  ASSERT_TRUE(main.has_value()) << error;
  EXPECT_EQ(*main,
            "// top\n"
            "#line 1 1\n"         // lib.glsl
            "#line 1 2\n"         // base.glsl, included by lib.glsl
            "float base;\n"
            "#line 2 1\n"
            "float lib;\n"
            "#line 3 0\n"
            "#line 4 0\n"         // base.glsl again: already there
            "void main() {}\n");
  struct Case {
    const char* stem;
    const char* reason;
  };
  const Case faults[] = {{"missing", "nowhere.glsl not found"}, {"escape", "malformed include"}, {"unquoted", "malformed include"}};
  for (const Case& c : faults) {
    error.clear();
    EXPECT_FALSE(gl::load_shader_source(c.stem, error).has_value()) << c.stem;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.stem << ": " << error;
  }
}

TEST_F(SceneTest, TexturedQuadAppearsUprightAndHiddenEntitiesAreNotDrawn) {
  const Rig rig;
  spawn_camera(rig.camera());

  // 2 x 2 sRGB texels, top row first: red, green / blue, grey.
  auto image = std::make_shared<Image>();
  image->width = image->height = 2;
  image->pixels = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 188, 188, 188, 255};
  image->sampler.linear = false;
  auto material = unlit(glm::vec4(1.0f));
  material->base_color_texture = image;
  spawn(quad(3, 3), material, rig.place({0, 0, -2}));
  // In front of it, covering the whole view, but hidden.
  const Entity hidden = spawn(quad(3, 3), unlit({1, 0, 1, 1}), rig.place({0, 0, -1}), Visibility::Hidden);

  frame();
  const double grey = srgb_decode(188);
  const glm::vec3 expected[4] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, glm::vec3(float(grey))};
  const Target shot = read();
  for_each_quadrant_pixel([&](uint32_t x, uint32_t y, int q) {
    const glm::vec4 c = shot.color(x, y);
    ASSERT_NEAR(c.r, expected[q].r, 2e-3) << x << "," << y;
    ASSERT_NEAR(c.g, expected[q].g, 2e-3) << x << "," << y;
    ASSERT_NEAR(c.b, expected[q].b, 2e-3) << x << "," << y;
  });
  EXPECT_EQ(app.world.resource<SceneStats>()->drawn, 1u);
  app.world.query<Projection>().each([](Entity, Projection& p) { EXPECT_FLOAT_EQ(p.aspect, 160.0f / 90.0f); });

  // Shown again, the same entity covers everything.
  app.world.insert(hidden, Visibility::Visible);
  frame();
  expect_color(read(), 80, 45, {1, 0, 1});
}

TEST_F(SceneTest, AnEntityDrawsTheLevelOfDetailItPicks) {
  spawn_camera(Transform{});
  // One vertex list, two levels: the left half of the view, or the right half.
  auto mesh = std::make_shared<Mesh>();
  mesh->positions = {{-2, 2, 0}, {0, 2, 0}, {2, 2, 0}, {-2, -2, 0}, {0, -2, 0}, {2, -2, 0}};
  mesh->indices = {0, 3, 4, 0, 4, 1, 1, 4, 5, 1, 5, 2};
  mesh->lods = {{0, 6}, {6, 6}};
  const Entity e = spawn(mesh, unlit({1, 1, 0, 1}), Transform{{0, 0, -1}});
  struct Case {
    std::optional<uint8_t> level;  // none: no MeshLod
    bool left, right;
  };
  for (const Case c : {Case{std::nullopt, true, false}, Case{1, false, true}, Case{0, true, false}, Case{7, false, true}}) {
    SCOPED_TRACE(c.level ? int(*c.level) : -1);
    if (c.level) app.world.insert(e, MeshLod{*c.level});
    frame();
    const Target shot = read();
    EXPECT_EQ(shot.color(kWidth / 4, kHeight / 2).r, c.left ? 1.0f : 0.0f);
    EXPECT_EQ(shot.color(3 * kWidth / 4, kHeight / 2).r, c.right ? 1.0f : 0.0f);
    EXPECT_EQ(app.world.resource<SceneStats>()->triangles, 2u);
  }
}

TEST_F(SceneTest, DepthHoldsFromNearToVeryFar) {
  spawn_camera(Transform{});
  // The whole view at 1,000 km; its right half covered 100 m nearer; the left half at 1 m. Drawn in
  // whichever order, only depth testing gives this picture.
  spawn(quad(3e6f, 3e6f), unlit({0, 1, 0, 1}), Transform{{0, 0, -1e6f}});
  spawn(quad(1.5e6f, 3e6f), unlit({0, 0, 1, 1}), Transform{{1.5e6f, 0, -999'900.0f}});
  spawn(quad(1.5f, 3.0f), unlit({1, 0, 0, 1}), Transform{{-1.5f, 0, -1.0f}});
  // Single-sided and turned away from the camera: not drawn.
  spawn(quad(3, 3), unlit({1, 0, 1, 1}), Transform{{0, 0, -0.5f}, glm::angleAxis(3.14159265f, glm::vec3(0, 1, 0))});
  // Behind the camera: culled.
  spawn(quad(1, 1), unlit({1, 1, 1, 1}), Transform{{0, 0, 5.0f}});

  frame();
  const Target shot = read();
  const Projection p;
  auto depth = [&](double distance) { return p.near * p.far / ((double(p.far) - p.near) * distance) - p.near / (double(p.far) - p.near); };
  for (uint32_t y : {10u, 45u, 80u}) {
    for (uint32_t x : {5u, 60u}) {
      expect_color(shot, x, y, {1, 0, 0});
      EXPECT_NEAR(shot.depth_at(x, y), depth(1.0), 1e-4 * depth(1.0));
    }
    for (uint32_t x : {100u, 155u}) {
      expect_color(shot, x, y, {0, 0, 1});
      EXPECT_NEAR(shot.depth_at(x, y), depth(999'900.0), 1e-3 * depth(999'900.0));
      EXPECT_GT(shot.depth_at(x, y), depth(1e6));
    }
  }
  const SceneStats stats = *app.world.resource<SceneStats>();
  EXPECT_EQ(stats.culled, 1u);
  EXPECT_EQ(stats.drawn, 4u);
}

TEST_F(SceneTest, AlphaModes) {
  spawn_camera(Transform{});
  auto left = quad(1.5f, 3.0f), right = quad(1.5f, 3.0f);
  spawn(quad(3, 3), unlit({0, 0, 1, 1}), Transform{{0, 0, -3}});
  spawn(quad(4, 4), unlit({1, 1, 1, 1}, AlphaMode::Blend), Transform{{0, 0, -4}});  // behind the opaque quad
  // Left: two blended layers, which must be drawn far to near whatever their spawn order.
  spawn(left, unlit({0, 1, 0, 0.5f}, AlphaMode::Blend), Transform{{-1.5f, 0, -1.5f}});
  spawn(left, unlit({1, 0, 0, 0.5f}, AlphaMode::Blend), Transform{{-1.5f, 0, -2.0f}});
  // Right: masked out below the cut-off; a second masked quad behind it passes.
  auto cut = unlit({1, 0, 1, 0.3f}, AlphaMode::Mask);
  spawn(right, cut, Transform{{1.5f, 0, -1.0f}});
  spawn(right, unlit({1, 1, 0, 0.7f}, AlphaMode::Mask), Transform{{1.5f, 0, -2.0f}});

  frame();
  const Target shot = read();
  expect_color(shot, 40, 45, {0.25f, 0.5f, 0.25f});
  expect_color(shot, 120, 45, {1, 1, 0});
  EXPECT_EQ(shot.color(120, 45).a, 1.0f);
}

TEST_F(SceneTest, LightingFollowsTheSunAndTheMaterial) {
  const Rig rig;
  spawn_camera(rig.camera());
  auto material = std::make_shared<StandardMaterial>();
  spawn(quad(3, 3), material, rig.place({0, 0, -2}));

  // The quad faces the camera; the light comes from the camera's side unless said otherwise. A sun of
  // π lux lights a white Lambertian surface facing it to 1.
  const Entity sun = app.world.spawn_with(Transform{}, GlobalTransform{}, SunLight{});
  const float c60 = 0.5f, s60 = std::sqrt(3.0f) / 2.0f;
  struct Case {
    const char* what;
    glm::vec3 sun_travel;  // in the rig's frame
    float sun, ambient, metallic, roughness;  // sun in π lux, ambient in cd/m²
    glm::vec3 emissive, expected;
  };
  const Case cases[] = {
      // Lambert 0.5 plus a rough dielectric's 1 % head-on highlight.
      {"head-on", {0, 0, -1}, 0.5f, 0.0f, 0.0f, 1.0f, {}, glm::vec3(0.505f)},
      {"white sun of 1", {0, 0, -1}, 1.0f, 0.0f, 0.0f, 1.0f, {}, glm::vec3(1.01f)},
      {"60 degrees", {-s60, 0, -c60}, 0.5f, 0.0f, 0.0f, 1.0f, {}, glm::vec3(0.25f)},
      {"from behind", {0, 0, 1}, 0.5f, 0.0f, 0.0f, 1.0f, {}, glm::vec3(0.0f)},
      {"metal: specular only", {0, 0, -1}, 0.5f, 0.0f, 1.0f, 1.0f, {}, glm::vec3(0.125f)},
      {"ambient only", {0, 0, 1}, 0.0f, 0.2f, 0.0f, 1.0f, {}, glm::vec3(0.208f)},
      {"emissive adds", {0, 0, 1}, 0.0f, 0.0f, 0.0f, 1.0f, {0.3f, 0.0f, 0.1f}, {0.3f, 0.0f, 0.1f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const glm::vec3 travel = rig.direction(c.sun_travel);
    app.world.insert(sun, Transform{{}, glm::quatLookAtRH(travel, glm::abs(travel.y) < 0.9f ? glm::vec3(0, 1, 0) : glm::vec3(1, 0, 0)), glm::vec3(1)});
    app.world.insert(sun, SunLight{glm::vec3(1.0f), c.sun * 3.14159265f});
    app.insert_resource(AmbientLight{glm::vec3(1.0f), c.ambient});
    material->metallic = c.metallic;
    material->perceptual_roughness = c.roughness;
    material->emissive = c.emissive;
    frame();
    expect_color(read(), 80, 45, c.expected, 0.01f);
  }
}

TEST_F(SceneTest, GpuCopiesLiveAsLongAsTheirAssets) {
  spawn_camera(Transform{});
  // 4 x 2 with three levels (4 x 2, 2 x 1, 1 x 1), every texel different.
  auto image = std::make_shared<Image>();
  image->width = 4;
  image->height = 2;
  image->mip_count = 3;
  for (uint8_t i = 0; i < 8 + 2 + 1; ++i) image->pixels.insert(image->pixels.end(), {uint8_t(20 * i), uint8_t(255 - i), 7, uint8_t(100 + i)});
  const std::vector<uint8_t> given = image->pixels;
  auto kept = std::make_shared<Image>(*image);
  kept->keep_pixels = true;

  auto material = std::make_shared<StandardMaterial>();
  material->base_color_texture = image;
  auto kept_material = std::make_shared<StandardMaterial>();
  kept_material->base_color_texture = kept;
  auto mesh = quad(1, 1);
  const Entity e = spawn(mesh, material, Transform{{0, 0, -3}});
  spawn(quad(1, 1), kept_material, Transform{{0, 0, -4}});

  // Unusable assets: a warning each, no GL error; a bad image leaves its mesh drawn plain.
  auto bad_image = [](uint32_t w, uint32_t h, uint32_t mips, size_t bytes) {
    auto i = std::make_shared<Image>();
    i->width = w;
    i->height = h;
    i->mip_count = mips;
    i->pixels.assign(bytes, 255);
    return i;
  };
  const Handle<Image> bad_images[] = {
      bad_image(4, 2, 1, 31),          // a byte short
      bad_image(4, 2, 4, 48),          // a level too many
      bad_image(4, 2, 0, 0),           // no level
      bad_image(0, 2, 1, 0),           // empty
  };
  for (const auto& bad : bad_images) {
    auto m = std::make_shared<StandardMaterial>();
    m->base_color_texture = bad;
    spawn(quad(1, 1), m, Transform{{0, 0, -5}});
  }
  auto bad_mesh = quad(1, 1);
  bad_mesh->indices.back() = 4;
  spawn(bad_mesh, std::make_shared<StandardMaterial>(), Transform{{0, 0, -5}});
  auto bad_lods = quad(1, 1);
  bad_lods->lods = {{0, 6}, {3, 6}};  // the second runs past the index list
  spawn(bad_lods, std::make_shared<StandardMaterial>(), Transform{{0, 0, -5}});

  frame();
  EXPECT_EQ(app.world.resource<SceneStats>()->drawn, 2u + std::size(bad_images));
  ASSERT_NE(bad_lods->gpu, nullptr);
  EXPECT_FALSE(bad_lods->gpu->valid());
  for (const auto& bad : bad_images) {
    ASSERT_NE(bad->gpu, nullptr);
    EXPECT_FALSE(bad->gpu->valid());
  }
  ASSERT_NE(bad_mesh->gpu, nullptr);
  EXPECT_FALSE(bad_mesh->gpu->valid());

  ASSERT_TRUE(image->gpu && image->gpu->valid());
  const GLuint texture = image->gpu->texture.id(), sampler = image->gpu->sampler.id();
  GLint levels = 0, format = 0;
  glGetTextureParameteriv(texture, GL_TEXTURE_IMMUTABLE_LEVELS, &levels);
  glGetTextureLevelParameteriv(texture, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
  EXPECT_EQ(levels, 3);
  EXPECT_EQ(format, GL_SRGB8_ALPHA8);
  // Every level holds its own bytes, first row first.
  size_t offset = 0;
  for (int level = 0; level < 3; ++level) {
    const size_t bytes = size_t(std::max(4 >> level, 1)) * std::max(2 >> level, 1) * 4;
    std::vector<uint8_t> back(bytes);
    glGetTextureImage(texture, level, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(bytes), back.data());
    EXPECT_EQ(back, std::vector<uint8_t>(given.begin() + std::ptrdiff_t(offset), given.begin() + std::ptrdiff_t(offset + bytes)))
        << "level " << level;
    offset += bytes;
  }
  GLfloat anisotropy = 0.0f, device_max = 0.0f;
  glGetSamplerParameterfv(sampler, GL_TEXTURE_MAX_ANISOTROPY, &anisotropy);
  glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY, &device_max);
  EXPECT_EQ(anisotropy, std::fmin(8.0f, device_max_anisotropy()));
  EXPECT_LE(device_max_anisotropy(), device_max);
  EXPECT_TRUE(image->pixels.empty()) << "dropped after upload";
  EXPECT_EQ(kept->pixels, given);

  // The last handles go: the GL objects with them.
  const GLuint vertex_array = mesh->gpu->vertex_array.id();
  app.world.despawn(e);
  material.reset();
  mesh.reset();
  EXPECT_TRUE(glIsTexture(texture));
  image.reset();
  EXPECT_FALSE(glIsTexture(texture));
  EXPECT_FALSE(glIsSampler(sampler));
  EXPECT_FALSE(glIsVertexArray(vertex_array));
  frame();
  EXPECT_EQ(app.world.resource<SceneStats>()->drawn, 1u + std::size(bad_images));
}

namespace {

// An image of the given sRGB or linear bytes, one row, read nearest and repeating.
Handle<Image> row_image(std::vector<uint8_t> rgba, bool srgb = true) {
  auto image = std::make_shared<Image>();
  image->width = uint32_t(rgba.size() / 4);
  image->height = 1;
  image->mip_count = 1;
  image->pixels = std::move(rgba);
  image->sampler.linear = false;
  image->sampler.clamp_to_edge = false;
  image->format = srgb ? ImageFormat::Rgba8Srgb : ImageFormat::Rgba8Unorm;
  return image;
}

}  // namespace

TEST_F(SceneTest, MaterialMapsAreReadWhereTheirTransformsSay) {
  spawn_camera(Transform{});
  const Entity sun = app.world.spawn_with(Transform{}, GlobalTransform{}, SunLight{});
  const Entity plane = spawn(quad(3, 3), unlit(glm::vec4(1.0f)), Transform{{0, 0, -2}});
  const auto red_green = row_image({255, 0, 0, 255, 0, 255, 0, 255});
  auto mirrored = quad(3, 3);  // second coordinate set running right to left
  mirrored->uvs1 = {{1, 0}, {0, 0}, {1, 1}, {0, 1}};
  auto tinted = quad(3, 3);
  tinted->colors.assign(4, glm::vec4(0.5f, 0.25f, 1.0f, 1.0f));
  const float c60 = 0.5f, s60 = std::sqrt(3.0f) / 2.0f;

  struct Case {
    const char* what;
    Handle<Mesh> mesh;  // none: the plain quad
    std::function<void(StandardMaterial&)> setup;
    glm::vec3 sun_travel;  // π × sun lux; zero: no sun
    float sun, ambient;
    glm::vec3 left, right;  // at the left and the right quarter of the view
  };
  const Case cases[] = {
      {"texture as it is", nullptr, [&](StandardMaterial& m) { m.base_color_texture = red_green; }, {}, 0, 0, {1, 0, 0}, {0, 1, 0}},
      {"offset by half a width", nullptr,
       [&](StandardMaterial& m) {
         m.base_color_texture = red_green;
         m.base_color_uv.offset = {0.5f, 0.0f};
       },
       {}, 0, 0, {0, 1, 0}, {1, 0, 0}},
      {"second coordinate set", mirrored,
       [&](StandardMaterial& m) {
         m.base_color_texture = red_green;
         m.base_color_uv.set = 1;
       },
       {}, 0, 0, {0, 1, 0}, {1, 0, 0}},
      {"vertex colours multiply", tinted, [](StandardMaterial&) {}, {}, 0, 0, {0.5f, 0.25f, 1}, {0.5f, 0.25f, 1}},
      {"emissive map", nullptr,
       [&](StandardMaterial& m) {
         m.base_color = {0, 0, 0, 1};
         m.emissive = {1, 1, 1};
         m.emissive_texture = row_image({0, 0, 255, 255, 255, 255, 255, 255});
       },
       {}, 0, 0, {0, 0, 1}, {1, 1, 1}},
      // Lit from here on: white, rough, dielectric unless the case says otherwise.
      {"occlusion keeps half and all of the surroundings' light", nullptr,
       [&](StandardMaterial& m) {
         m.unlit = false;
         m.perceptual_roughness = 1.0f;
         m.occlusion_texture = row_image({128, 0, 0, 255, 255, 0, 0, 255}, false);
         m.occlusion_strength = 1.0f;
       },
       {}, 0, 0.2f, glm::vec3(0.208f * 128.0f / 255.0f), glm::vec3(0.208f)},
      {"occlusion at half strength", nullptr,
       [&](StandardMaterial& m) {
         m.unlit = false;
         m.perceptual_roughness = 1.0f;
         m.occlusion_texture = row_image({0, 0, 0, 255}, false);
         m.occlusion_strength = 0.5f;
       },
       {}, 0, 0.2f, glm::vec3(0.104f), glm::vec3(0.104f)},
      {"metallic-roughness map turns a metal into a dielectric on its left", nullptr,
       [&](StandardMaterial& m) {
         m.unlit = false;
         m.metallic = 1.0f;
         m.perceptual_roughness = 1.0f;
         m.metallic_roughness_texture = row_image({0, 255, 0, 255, 0, 255, 255, 255}, false);
       },
       {0, 0, -1}, 0.5f, 0, glm::vec3(0.505f), glm::vec3(0.125f)},
      {"normal map tilts the surface towards a sun at 60 degrees, or leaves it flat", nullptr,
       [&](StandardMaterial& m) {
         m.unlit = false;
         m.perceptual_roughness = 1.0f;
         m.normal_map_texture = row_image({238, 128, 191, 255, 128, 128, 255, 255}, false);
       },
       {-s60, 0, -c60}, 0.5f, 0, glm::vec3(0.505f), glm::vec3(0.25f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto material = unlit(glm::vec4(1.0f));
    c.setup(*material);
    app.world.insert(plane, MeshMaterial3d{material});
    app.world.insert(plane, Mesh3d{c.mesh ? c.mesh : quad(3, 3)});
    const glm::vec3 travel = c.sun > 0 ? c.sun_travel : glm::vec3(0, 0, 1);
    app.world.insert(sun, Transform{{}, glm::quatLookAtRH(travel, glm::vec3(0, 1, 0)), glm::vec3(1)});
    app.world.insert(sun, SunLight{glm::vec3(1.0f), c.sun * 3.14159265f});
    app.insert_resource(AmbientLight{glm::vec3(1.0f), c.ambient});
    frame();
    const Target shot = read();
    expect_color(shot, 40, 45, c.left, 0.012f);
    expect_color(shot, 120, 45, c.right, 0.012f);
  }
}

TEST_F(SceneTest, ExtendedMaterialsRunTheirOwnFragmentStage) {
  const ScratchShaders scratch("extension_test");
  // The base's unlit colour times the block's tint; the standard library files come from the source tree.
  scratch.write("tint_test.glsl", R"(
#include "standard_surface.glsl"
layout(std140, binding = 10) uniform TintTest { vec4 tint; } ext;
layout(location = 0) out vec4 out_color;
void main() { out_color = vec4(shade_surface(standard_surface()) * ext.tint.rgb, 1.0); }
)");
  scratch.write("broken_test.glsl", "void main() { this does not compile }\n");

  spawn_camera(Transform{});
  const auto block = [](glm::vec4 tint) {
    std::vector<uint8_t> bytes(sizeof tint);
    std::memcpy(bytes.data(), &tint, sizeof tint);
    return bytes;
  };
  auto tinted = std::make_shared<ExtendedMaterial>(ExtendedMaterial{*unlit({1, 0.5f, 1, 1}), "tint_test", block({0, 1, 0.5f, 1})});
  auto broken = std::make_shared<ExtendedMaterial>(ExtendedMaterial{*unlit({1, 1, 0, 1}), "broken_test", block({0, 0, 0, 1})});
  const Entity left = app.world.spawn_with(Transform{{-1.5f, 0, -2}}, GlobalTransform{}, Mesh3d{quad(1.5f, 3)},
                                           ExtendedMaterial3d{tinted});
  app.world.spawn_with(Transform{{1.5f, 0, -2}}, GlobalTransform{}, Mesh3d{quad(1.5f, 3)}, ExtendedMaterial3d{broken});

  torvane::test::LogCapture log({"torvane::render"});
  frame();
  expect_color(read(), 40, 45, {0, 0.5f, 0.5f});
  expect_color(read(), 120, 45, {1, 1, 0});  // drawn as its base
  EXPECT_EQ(log.count("material shader broken_test"), 1u) << log.text();

  // The block follows every change; the broken shader is not tried again.
  tinted->uniform = block({1, 0, 0, 1});
  frame();
  expect_color(read(), 40, 45, {1, 0, 0});
  EXPECT_EQ(log.count("material shader broken_test"), 1u);

  // Back to a standard material and over to the extension again.
  app.world.remove<ExtendedMaterial3d>(left);
  app.world.insert(left, MeshMaterial3d{unlit({0.2f, 0.2f, 0.2f, 1})});
  frame();
  expect_color(read(), 40, 45, glm::vec3(0.2f));
  app.world.remove<MeshMaterial3d>(left);
  app.world.insert(left, ExtendedMaterial3d{tinted});
  frame();
  expect_color(read(), 40, 45, {1, 0, 0});
  EXPECT_EQ(app.world.resource<SceneStats>()->drawn, 2u);
}
