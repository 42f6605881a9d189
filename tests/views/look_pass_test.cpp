// The look pass on the GPU: a known picture is put into the display image, the pass runs, and the
// result is compared with the colour tables sampled on the CPU (needs a display; run under xvfb-run).
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "engine/app.hpp"
#include "engine/transform.hpp"
#include "render/render_plugin.hpp"
#include "render/screenshot.hpp"
#include "render/tone_curves.hpp"
#include "render/view_target.hpp"
#include "run_program.hpp"
#include "test_window.hpp"
#include "views/camera_look.hpp"
#include "views/look_pass.hpp"

using namespace torvane;
using namespace torvane::camera_look;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kW = 48, kH = 32;

glm::vec3 encode(glm::vec3 c) { return {render::srgb_encode(c.r), render::srgb_encode(c.g), render::srgb_encode(c.b)}; }
glm::vec3 decode(glm::vec3 c) { return {render::srgb_decode(c.r), render::srgb_decode(c.g), render::srgb_decode(c.b)}; }

// A display-referred test picture: every pixel a different colour, covering the cube's range.
std::vector<float> pattern() {
  std::vector<float> px;
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) {
      const glm::vec3 encoded(float(x) / (kW - 1), float(y) / (kH - 1), float((x * 7 + y * 3) % 17) / 16.0f);
      const glm::vec3 c = decode(encoded);
      px.insert(px.end(), {c.r, c.g, c.b, 1.0f});
    }
  return px;
}

// The independent reference: trilinear interpolation in double precision, red, then green, then blue.
glm::dvec3 reference(const LutTable& t, glm::dvec3 p) {
  const int n = int(t.size);
  auto at = [&](int r, int g, int b) { return glm::dvec3(t.entries[size_t(r + n * (g + n * b))]); };
  const glm::dvec3 u = glm::clamp(p, 0.0, 1.0) * double(n - 1);
  const glm::ivec3 i = glm::min(glm::ivec3(glm::floor(u)), glm::ivec3(n - 2));
  const glm::dvec3 f = u - glm::dvec3(i);
  auto lerp_r = [&](int g, int b) { return glm::mix(at(i.x, g, b), at(i.x + 1, g, b), f.x); };
  auto lerp_g = [&](int b) { return glm::mix(lerp_r(i.y, b), lerp_r(i.y + 1, b), f.y); };
  return glm::mix(lerp_g(i.z), lerp_g(i.z + 1), f.z);
}

glm::vec3 warm(glm::vec3 c) { return {std::sqrt(c.r), c.g * c.g, 0.2f + 0.6f * c.b * c.r}; }

struct LookRun {
  std::vector<float> before, after;
};

// Runs one frame with the pass at the given amounts and table; returns the display image around it.
LookRun run_look(const CameraLook& look, const render::Handle<render::Image>& table) {
  engine::App app;
  EXPECT_TRUE(test::open_test_window(app, kW, kH));
  app.add_plugin(CameraLookPlugin{});
  app.world.spawn_with(render::Camera3d{}, engine::Transform{}, engine::GlobalTransform{}, render::Projection{}, look);
  app.update();  // start-up: the library and ActiveLut
  app.world.resource<ActiveLut>()->image = table;
  LookRun run;
  auto* passes = app.world.resource<render::RenderPasses>();
  passes->add_before(kLookPass, {"test_pattern", [&](render::PassContext& ctx) {
                                   const std::vector<float> px = pattern();
                                   glTextureSubImage2D(ctx.target.display(), 0, 0, 0, kW, kH, GL_RGBA, GL_FLOAT, px.data());
                                   run.before.assign(px.size(), 0.0f);
                                   glGetTextureImage(ctx.target.display(), 0, GL_RGBA, GL_FLOAT, GLsizei(px.size() * 4),
                                                     run.before.data());
                                 }});
  passes->add_after(kLookPass, {"test_probe", [&](render::PassContext& ctx) {
                                  run.after.assign(run.before.size(), 0.0f);
                                  glGetTextureImage(ctx.target.display(), 0, GL_RGBA, GL_FLOAT, GLsizei(run.after.size() * 4),
                                                    run.after.data());
                                }});
  app.update();
  return run;
}

// Largest difference, in encoded values, between the pass's output and `want` of its input.
template <class Fn>
float worst(const LookRun& run, Fn want) {
  float worst = 0.0f;
  for (size_t i = 0; i + 3 < run.before.size(); i += 4) {
    const glm::vec3 in = encode({run.before[i], run.before[i + 1], run.before[i + 2]});
    const glm::vec3 out = encode({run.after[i], run.after[i + 1], run.after[i + 2]});
    const glm::vec3 d = glm::abs(out - glm::vec3(want(in)));
    worst = std::max({worst, d.r, d.g, d.b});
  }
  return worst;
}

render::Handle<render::Image> image_of(const LutTable& t) { return std::make_shared<render::Image>(lut_to_image(t)); }

}  // namespace

TEST(LookPass, TablesOnTheGpuMatchTheReference) {
  if (!test::have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  const CameraLook full{1.0f, 64.0f, 0.0f, 0.0f, 0.0f};

  // The identity leaves the picture as it was, to half-float precision.
  const LookRun identity = run_look(full, image_of(identity_lut(64)));
  ASSERT_FALSE(identity.after.empty());
  EXPECT_LT(worst(identity, [](glm::vec3 c) { return c; }), 2e-3f);

  // A table that inverts colours inverts the picture.
  LutTable inverse = identity_lut(64);
  for (glm::vec3& e : inverse.entries) e = 1.0f - e;
  EXPECT_LT(worst(run_look(full, image_of(inverse)), [](glm::vec3 c) { return 1.0f - c; }), 2e-3f);

  // The same look as a cube file and as a Hald image, read by the loader, against the reference.
  const fs::path dir = test::fresh_dir("look-pass");
  {
    std::ofstream cube(dir / "warm.cube");
    cube << "LUT_3D_SIZE 9\n";
    for (const glm::vec3& e : identity_lut(9).entries) {
      const glm::vec3 v = warm(e);
      cube << v.r << ' ' << v.g << ' ' << v.b << '\n';
    }
  }
  std::vector<uint8_t> hald;
  for (uint32_t i = 0; i < 27u * 27u; ++i) {
    const glm::vec3 v = warm(glm::vec3(i % 9, (i / 9) % 9, i / 81) / 8.0f);
    for (int k = 0; k < 3; ++k) hald.push_back(uint8_t(std::lround(v[k] * 255.0f)));
    hald.push_back(255);
  }
  ASSERT_FALSE(render::write_png_rgba8(dir / "warm.png", 27, 27, hald));
  for (const char* file : {"warm.cube", "warm.png"}) {
    SCOPED_TRACE(file);
    auto table = parse_cube_lut(dir / file);
    ASSERT_TRUE(table.ok()) << table.error();
    const LutTable working = resample_lut(*table, kLutWorkingSize);
    const LookRun run = run_look(full, image_of(working));
    EXPECT_LT(worst(run, [&](glm::vec3 c) { return reference(working, glm::dvec3(c)); }), 3e-3f);
    // Half strength lies halfway between the picture and the graded one.
    const LookRun half = run_look({0.5f, 64.0f, 0.0f, 0.0f, 0.0f}, image_of(working));
    EXPECT_LT(worst(half, [&](glm::vec3 c) { return 0.5 * glm::dvec3(c) + 0.5 * reference(working, glm::dvec3(c)); }), 3e-3f);
  }
  fs::remove_all(dir);
}

TEST(LookPass, GrainAndSharpeningChangeThePictureAndZeroAmountsSkipIt) {
  if (!test::have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  auto table = image_of(identity_lut(2));
  const LookRun off = run_look({0.0f, 2.0f, 0.0f, 0.0f, 0.0f}, table);
  EXPECT_EQ(off.after, off.before);  // not drawn at all
  const LookRun grain = run_look({0.0f, 2.0f, 0.045f, 0.0f, 7.0f}, table);
  EXPECT_GT(worst(grain, [](glm::vec3 c) { return c; }), 0.005f);
  EXPECT_LT(worst(grain, [](glm::vec3 c) { return c; }), 0.1f);
  const LookRun sharp = run_look({0.0f, 2.0f, 0.0f, 0.7f, 0.0f}, table);
  EXPECT_GT(worst(sharp, [](glm::vec3 c) { return c; }), 0.01f);
}
