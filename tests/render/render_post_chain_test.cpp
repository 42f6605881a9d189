// The camera effects around the tone curve: metered automatic exposure, bloom and edge smoothing. The
// exposure arithmetic runs on the CPU; the rest needs a window (skipped without a display).
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/app.hpp"
#include "engine/time.hpp"
#include "engine/transform.hpp"
#include "render/auto_exposure.hpp"
#include "render/bloom.hpp"
#include "render/camera.hpp"
#include "render/render_plugin.hpp"
#include "render/tone_curves.hpp"
#include "render/view_target.hpp"
#include "run_program.hpp"
#include "test_window.hpp"

using namespace torvane;
using namespace torvane::render;

namespace {

AutoExposure metered(float brighten = 3.0f, float darken = 4.5f) {
  AutoExposure a;
  a.speed_brighten = brighten;
  a.speed_darken = darken;
  a.compensation_curve = std::make_shared<CompensationCurve>(*CompensationCurve::from_points({{-8, -2}, {8, -2}}));
  return a;
}

}  // namespace

TEST(AutoExposureMaths, TargetFromTheFilteredHistogram) {
  const AutoExposure a = metered();
  std::vector<float> h(kHistogramBins, 0.0f);
  EXPECT_EQ(exposure_target(h, a), 0.0f);  // nothing metered
  h[40] = 10.0f;                           // bin 40 is centred on -8 + 40.5 · 0.25 = 2.125 EV
  EXPECT_FLOAT_EQ(exposure_target(h, a), -2.0f - 2.125f);
  // The brightest and darkest tenth do not count: a few very bright pixels change nothing.
  h[63] = 1.0f;
  h[0] = 1.0f;
  EXPECT_FLOAT_EQ(exposure_target(h, a), -2.0f - 2.125f);
  // Half the weight one stop darker: the mean lies between.
  std::vector<float> two(kHistogramBins, 0.0f);
  two[36] = two[40] = 5.0f;
  EXPECT_FLOAT_EQ(exposure_target(two, a), -2.0f - 1.625f);
  // The target stays within the range.
  std::vector<float> dark(kHistogramBins, 0.0f);
  dark[0] = 1.0f;
  EXPECT_FLOAT_EQ(exposure_target(dark, a), -2.0f + 7.875f);
  AutoExposure lifted = a;
  lifted.compensation_curve = std::make_shared<CompensationCurve>(*CompensationCurve::from_points({{0, 5}}));
  EXPECT_FLOAT_EQ(exposure_target(dark, lifted), 8.0f);
}

TEST(AutoExposureMaths, AdaptsLinearlyFarAwayAndExponentiallyClose) {
  const AutoExposure a = metered(3.0f, 4.5f);
  // Far below the target: brightening at 3 EV/s; far above: darkening at 4.5 EV/s.
  EXPECT_FLOAT_EQ(adapt_exposure(0.0f, 5.0f, 0.1f, a), 0.3f);
  EXPECT_FLOAT_EQ(adapt_exposure(0.0f, -5.0f, 0.1f, a), -0.45f);
  // Within the transition distance the step shrinks with the distance left.
  EXPECT_FLOAT_EQ(adapt_exposure(0.0f, 0.75f, 0.1f, a), 0.75f * 0.3f / 1.5f);
  // A long frame never overshoots, and nothing moves without time.
  EXPECT_FLOAT_EQ(adapt_exposure(0.0f, 1.0f, 5.0f, a), 1.0f);
  EXPECT_FLOAT_EQ(adapt_exposure(0.5f, 1.0f, 0.0f, a), 0.5f);
  EXPECT_FLOAT_EQ(adapt_exposure(NAN, 1.0f, 0.1f, a), 0.0f);
}

TEST(AutoExposureMaths, CompensationCurves) {
  EXPECT_FALSE(CompensationCurve::from_points({}));
  EXPECT_FALSE(CompensationCurve::from_points({{1, 0}, {1, 2}}));
  EXPECT_FALSE(CompensationCurve::from_points({{0, NAN}}));
  const CompensationCurve c = *CompensationCurve::from_points({{-2, 1}, {2, -1}});
  EXPECT_EQ(c.evaluate(-5.0f), 1.0f);
  EXPECT_EQ(c.evaluate(0.0f), 0.0f);
  EXPECT_EQ(c.evaluate(1.0f), -0.5f);
  EXPECT_EQ(c.evaluate(9.0f), -1.0f);
}

// ---------------------------------------------------------------------------------------------------
// In a window

namespace {

struct ExposureRun {
  engine::App app;
  engine::Entity camera;
  std::optional<float> correction;

  explicit ExposureRun(AutoExposure settings) {
    app.insert_resource(engine::TimeUpdateStrategy::fixed(100'000'000));  // 0.1 s per frame
    app.add_plugin(RenderPlugin{test::test_window(64, 36)});
    app.add_plugin(engine::TransformPlugin{});
    camera = app.world.spawn_with(Camera3d{}, engine::Transform{}, engine::GlobalTransform{}, Projection{}, Exposure{8.0f},
                                  std::move(settings));
    app.world.resource<RenderPasses>()->add_after(kAutoExposurePass, {"test_probe", [this](PassContext& ctx) {
                                                                         correction = read_exposure_correction(ctx);
                                                                       }});
  }
  // The frame's correction with the whole view at luminance `l` (cd/m²).
  float frame(float l) {
    app.insert_resource(ClearColor{glm::vec4(l, l, l, 1.0f)});
    app.update();
    return correction.value_or(NAN);
  }
};

}  // namespace

TEST(AutoExposure, GpuFollowsTheSceneAtItsSpeeds) {
  if (!test::have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  ExposureRun run(metered(3.0f, 4.5f));
  // Bright sky: 2^6.1 above what the camera exposes to 1.0 (within the half-float range of the view). The CPU model, step by step.
  const float bright = std::exp2(6.1f) / exposure_scale(8.0f), dark = 0.01f / exposure_scale(8.0f);
  AutoExposure model = metered(3.0f, 4.5f);
  auto target_of = [&](float l) {
    std::vector<float> h(kHistogramBins, 0.0f);
    const float ev = std::log2(l * exposure_scale(8.0f));
    h[size_t((ev + 8.0f) / 16.0f * kHistogramBins)] = 1.0f;
    return exposure_target(h, model);
  };
  float want = 0.0f;
  for (int i = 0; i < 20; ++i) {
    const float got = run.frame(bright);
    want = adapt_exposure(want, target_of(bright), 0.1f, model);
    ASSERT_NEAR(got, want, 1e-4f) << "frame " << i;
  }
  EXPECT_LT(want, -7.0f);  // darkened toward -2 - 6 = -8 at 4.5 EV/s
  // Then dark terrain: it brightens, more slowly.
  const float before = want;
  const float first = run.frame(dark);
  EXPECT_NEAR(first - before, 0.3f, 1e-4f);  // 3 EV/s for 0.1 s
  // Without AutoExposure the correction is dropped.
  run.app.world.remove<AutoExposure>(run.camera);
  run.correction.reset();
  run.frame(dark);
  EXPECT_FALSE(run.correction.has_value());
}

namespace {

constexpr uint32_t kW = 64, kH = 36;

// Runs one frame with the view's HDR colour set to `hdr` (kW × kH RGBA) just before the bloom; returns
// the colour after it.
std::vector<float> bloom_frame(std::optional<Bloom> bloom, const std::vector<float>& hdr) {
  engine::App app;
  app.add_plugin(RenderPlugin{test::test_window(kW, kH)});
  app.add_plugin(engine::TransformPlugin{});
  const engine::Entity camera = app.world.spawn_with(Camera3d{}, engine::Transform{}, engine::GlobalTransform{}, Projection{});
  if (bloom) app.world.insert(camera, *bloom);
  std::vector<float> after(hdr.size(), 0.0f);
  auto* passes = app.world.resource<RenderPasses>();
  passes->add_before(kBloomPass, {"test_scene", [&](PassContext& ctx) {
                                    glTextureSubImage2D(ctx.target.color(), 0, 0, 0, kW, kH, GL_RGBA, GL_FLOAT, hdr.data());
                                  }});
  passes->add_after(kBloomPass, {"test_probe", [&](PassContext& ctx) {
                                   glGetTextureImage(ctx.target.color(), 0, GL_RGBA, GL_FLOAT, GLsizei(after.size() * 4), after.data());
                                 }});
  app.update();
  return after;
}

float red_sum(const std::vector<float>& px) {
  double s = 0.0;
  for (size_t i = 0; i < px.size(); i += 4) s += px[i];
  return float(s);
}

float red_at(const std::vector<float>& px, uint32_t x, uint32_t y) { return px[(size_t(y) * kW + x) * 4]; }

}  // namespace

TEST(BloomMaths, LevelsAndWeights) {
  EXPECT_EQ(bloom_levels(1080, 512), 8u);
  EXPECT_EQ(bloom_levels(36, 512), 5u);  // never below 2 pixels
  EXPECT_EQ(bloom_levels(1080, 4), 1u);
  Bloom b;  // the simulator camera's settings
  EXPECT_FLOAT_EQ(bloom_blend_factor(b, 0.0f, 7.0f), 0.15f);  // no boost at the finest level
  const float coarse = bloom_blend_factor(b, 7.0f, 7.0f);
  EXPECT_FLOAT_EQ(coarse, 0.15f + 0.7f * 0.85f);  // full boost, scaled for energy conservation
  EXPECT_GT(bloom_blend_factor(b, 3.0f, 7.0f), 0.15f);
  EXPECT_LT(bloom_blend_factor(b, 3.0f, 7.0f), coarse);
  b.high_pass_frequency = 0.5f;  // the coarsest half fades out
  EXPECT_FLOAT_EQ(bloom_blend_factor(b, 7.0f, 7.0f), 0.0f);
}

TEST(Bloom, GlowsAroundBrightLightAndConservesEnergy) {
  if (!test::have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  // A bright 8 × 8 spot on a dim grey ground (values a half float holds exactly).
  std::vector<float> hdr(size_t(kW) * kH * 4, 0.0f);
  for (size_t i = 0; i < hdr.size(); i += 4) hdr[i] = hdr[i + 1] = hdr[i + 2] = 1.0f / 64.0f, hdr[i + 3] = 1.0f;
  for (uint32_t y = 14; y < 22; ++y)
    for (uint32_t x = 28; x < 36; ++x) hdr[(size_t(y) * kW + x) * 4] = 1000.0f;

  EXPECT_EQ(bloom_frame(std::nullopt, hdr), hdr);  // no Bloom: untouched
  const std::vector<float> glow = bloom_frame(Bloom{}, hdr);
  // Energy-conserving: light is moved, not added (the bright-weighted first step costs a little at the
  // spot's edge).
  EXPECT_NEAR(red_sum(glow) / red_sum(hdr), 1.0f, 0.1f);
  EXPECT_LT(red_at(glow, 31, 17), 1000.0f * 0.95f);
  for (uint32_t d : {2u, 6u, 12u}) EXPECT_GT(red_at(glow, 35 + d, 18), 0.5f) << d;  // the glow around it
  EXPECT_GT(red_at(glow, 37, 18), red_at(glow, 47, 18));                             // fading with distance

  Bloom additive;
  additive.composite_mode = Bloom::CompositeMode::Additive;
  EXPECT_GT(red_sum(bloom_frame(additive, hdr)) / red_sum(hdr), 1.1f);
}
