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
