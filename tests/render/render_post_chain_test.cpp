// The camera effects around the tone curve: metered automatic exposure, bloom and edge smoothing. The
// exposure arithmetic runs on the CPU; the rest needs a window (skipped without a display).
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/app.hpp"
#include "engine/time.hpp"
#include "engine/transform.hpp"
#include "render/auto_exposure.hpp"
#include "render/bloom.hpp"
#include "render/edge_aa.hpp"
#include "render/taa.hpp"
#include "render/camera.hpp"
#include "render/render_plugin.hpp"
#include "render/smaa.hpp"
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
    EXPECT_TRUE(test::open_test_window(app, 64, 36));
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

TEST(AutoExposure, GpuCountsEveryPartOfALargerViewOncePerFrame) {
  if (!test::have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  // 300 × 170 is metered by several work groups, some partly outside the view. Left of `split` the view
  // is 2.1 EV bright, right of it -1.9 EV; the correction reaches each frame's target at once, so it
  // shows whether every group's counts went into the histogram once and the histogram started empty.
  constexpr uint32_t w = 300, h = 170;
  engine::App app;
  app.insert_resource(engine::TimeUpdateStrategy::fixed(100'000'000));
  ASSERT_TRUE(test::open_test_window(app, w, h));
  const AutoExposure settings = metered(30.0f, 30.0f);
  app.world.spawn_with(Camera3d{}, engine::Transform{}, engine::GlobalTransform{}, Projection{}, Exposure{8.0f}, settings);
  uint32_t split = 0;
  std::optional<float> correction;
  auto* passes = app.world.resource<RenderPasses>();
  passes->add_before(kAutoExposurePass, {"test_scene", [&](PassContext& ctx) {
                                           std::vector<float> px(size_t(w) * h * 4, 1.0f);
                                           for (size_t i = 0; i < px.size(); i += 4) {
                                             const float ev = (i / 4) % w < split ? 2.1f : -1.9f;
                                             px[i] = px[i + 1] = px[i + 2] = std::exp2(ev) / exposure_scale(8.0f);
                                           }
                                           glTextureSubImage2D(ctx.target.color(), 0, 0, 0, w, h, GL_RGBA, GL_FLOAT, px.data());
                                         }});
  passes->add_after(kAutoExposurePass, {"test_probe", [&](PassContext& ctx) { correction = read_exposure_correction(ctx); }});
  for (uint32_t s : {150u, 100u, 250u, 100u}) {
    split = s;
    app.update();
    // The CPU model: every second pixel of every second row, at x = 1, 3, 5, …
    std::vector<float> histogram(kHistogramBins, 0.0f);
    for (uint32_t x = 1; x < w; x += 2) histogram[size_t((x < split ? 10.1f : 6.1f) / 16.0f * kHistogramBins)] += h / 2;
    EXPECT_NEAR(correction.value_or(NAN), exposure_target(histogram, settings), 1e-4f) << "split at " << s;
  }
}

namespace {

constexpr uint32_t kW = 64, kH = 36;

// Runs one frame with the view's HDR colour set to `hdr` (kW × kH RGBA) just before the bloom; returns
// the colour after it.
std::vector<float> bloom_frame(std::optional<Bloom> bloom, const std::vector<float>& hdr) {
  engine::App app;
  EXPECT_TRUE(test::open_test_window(app, kW, kH));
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
  EXPECT_EQ(first_level_height(1080, 512), 512u);
  EXPECT_EQ(first_level_height(540, 512), 270u);  // at most half the view
  EXPECT_EQ(bloom_levels(1080, 512), 8u);
  EXPECT_EQ(bloom_levels(36, 512), 4u);  // never below 2 pixels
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

TEST(BloomMaths, TailStartsAtTheFirstLevelAfterTheFirstThatFitsATile) {
  struct Case {
    uint32_t width, height, levels, tail;
  } cases[] = {
      {480, 270, 8, 3},   // 960 × 540: 60 × 33 and smaller
      {910, 512, 8, 4},   // 57 × 32
      {128, 64, 6, 1},    // 64 × 32: level 0 is never in it
      {64, 32, 5, 1},     // all of the chain fits, but level 0 is never in it
      {1024, 16, 3, 3},   // a wide chain: no level fits
      {256, 128, 1, 1},   // one level: no tail
  };
  for (const Case& c : cases) EXPECT_EQ(bloom_tail_level(c.width, c.height, c.levels), c.tail) << c.width << "x" << c.height;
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

TEST(Bloom, UpsampleSharingTapsInQuadsMatchesTheFourTaps) {
  if (!test::have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  // At scale 1 the composite into the view (twice level 0's size) takes its taps from the pixel quads;
  // a scale a hair off 1 takes the four taps of every pixel. A busy image must come out the same.
  std::vector<float> hdr(size_t(kW) * kH * 4, 1.0f);
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x)
      for (uint32_t c = 0; c < 3; ++c) hdr[(size_t(y) * kW + x) * 4 + c] = float((x * 7 + y * 13 + c * 5) % 17) + (x == 40 && y == 9 ? 500.0f : 0.0f);
  Bloom nudged;
  nudged.scale.x = 1.0f + 1e-6f;
  const std::vector<float> shared = bloom_frame(Bloom{}, hdr), taps = bloom_frame(nudged, hdr);
  ASSERT_EQ(shared.size(), taps.size());
  for (size_t i = 0; i < taps.size(); ++i)
    ASSERT_NEAR(shared[i], taps[i], 2e-3f * std::fmax(1.0f, std::fabs(taps[i]))) << "pixel " << i / 4 % kW << ", " << i / 4 / kW;
}

TEST(Bloom, DownsamplesSharingTapsInQuadsMatchTheThirteenTaps) {
  if (!test::have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  // Levels 0 and 1 have exactly half the pixels of the image before them, so their quads share the
  // downsample's taps (level 1 is drawn, not left to the tail, at this size). With no weight on any
  // upsample, each level keeps what its downsample drew: the thirteen 2 x 2 box means of each pixel
  // (bright-weighted from the view), on a busy image with specks far brighter than the rest.
  constexpr uint32_t w = 512, h = 288;
  std::vector<float> hdr(size_t(w) * h * 4, 1.0f);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (uint32_t c = 0; c < 3; ++c)
        hdr[(size_t(y) * w + x) * 4 + c] = float((x * 7 + y * 13 + c * 5) % 17) * 0.25f + ((x * 5 + y * 3) % 23 == 0 ? 2000.0f : 0.0f);
  Bloom still;
  still.intensity = 0.0f;
  still.low_frequency_boost = 0.0f;
  std::vector<float> levels[2];
  {
    engine::App app;
    ASSERT_TRUE(test::open_test_window(app, w, h));
    app.world.spawn_with(Camera3d{}, engine::Transform{}, engine::GlobalTransform{}, Projection{}, still);
    auto* passes = app.world.resource<RenderPasses>();
    passes->add_before(kBloomPass, {"test_scene", [&](PassContext& ctx) {
                                      glTextureSubImage2D(ctx.target.color(), 0, 0, 0, w, h, GL_RGBA, GL_FLOAT, hdr.data());
                                    }});
    passes->add_after(kBloomPass, {"test_levels", [&](PassContext& ctx) {
                                     const BloomState& state = ctx.view_state<BloomState>();
                                     ASSERT_EQ(state.width, w / 2);
                                     ASSERT_EQ(state.height, h / 2);
                                     ASSERT_EQ(bloom_tail_level(state.width, state.height, state.count), 2u);
                                     for (int level = 0; level < 2; ++level) {
                                       levels[level].resize(size_t(w >> (level + 1)) * (h >> (level + 1)) * 4);
                                       glGetTextureImage(state.chain.id(), level, GL_RGBA, GL_FLOAT, GLsizei(levels[level].size() * 4),
                                                         levels[level].data());
                                     }
                                   }});
    app.update();
  }
  // The downsample of `src` (sw × sh) at pixel (px, py), channel c.
  auto downsample = [](const std::vector<float>& src, int sw, int sh, int px, int py, bool first) {
    // The box mean at texel corner (cx, cy): the texels cx - 1, cx by cy - 1, cy, clamped to the edge.
    auto box = [&](int cx, int cy, int c) {
      float sum = 0.0f;
      for (int y : {cy - 1, cy})
        for (int x : {cx - 1, cx}) sum += src[(size_t(std::clamp(y, 0, sh - 1)) * sw + size_t(std::clamp(x, 0, sw - 1))) * 4 + c];
      return 0.25f * sum;
    };
    // Corner offsets of the taps: the inner group of four, then the four corner groups.
    const int groups[5][4][2] = {{{-1, 1}, {1, 1}, {-1, -1}, {1, -1}},
                                 {{-2, 2}, {0, 2}, {-2, 0}, {0, 0}},
                                 {{0, 2}, {2, 2}, {0, 0}, {2, 0}},
                                 {{-2, 0}, {0, 0}, {-2, -2}, {0, -2}},
                                 {{0, 0}, {2, 0}, {0, -2}, {2, -2}}};
    std::array<float, 3> out = {0.0f, 0.0f, 0.0f};
    for (int g = 0; g < 5; ++g) {
      float sum[3] = {0.0f, 0.0f, 0.0f}, weights = 0.0f;
      for (const auto& tap : groups[g]) {
        float v[3];
        for (int c = 0; c < 3; ++c) v[c] = box(2 * px + 1 + tap[0], 2 * py + 1 + tap[1], c);
        const float wt = first ? 1.0f / (1.0f + 0.2126f * v[0] + 0.7152f * v[1] + 0.0722f * v[2]) : 1.0f;
        for (int c = 0; c < 3; ++c) sum[c] += v[c] * wt;
        weights += wt;
      }
      for (int c = 0; c < 3; ++c) out[c] += sum[c] / weights * (g == 0 ? 0.5f : 0.125f);
    }
    return out;
  };
  for (int level = 0; level < 2; ++level) {
    const std::vector<float>& src = level == 0 ? hdr : levels[0];
    const int sw = int(w >> level), sh = int(h >> level);
    for (int py = 0; py < sh / 2; ++py)
      for (int px = 0; px < sw / 2; ++px) {
        const std::array<float, 3> expected = downsample(src, sw, sh, px, py, level == 0);
        for (int c = 0; c < 3; ++c)
          ASSERT_NEAR(levels[level][(size_t(py) * (sw / 2) + px) * 4 + c], expected[c], 2e-3f * std::fmax(1.0f, expected[c]))
              << "level " << level << " pixel " << px << ", " << py << " channel " << c;
      }
  }
}

namespace {

// What the readers of the view's colour made of a few frames of noisy HDR images with bright specks,
// under a camera with bloom, metered exposure and a tone curve.
struct ColourReaders {
  std::vector<std::vector<float>> display;  // the display image the tone curve made, frames 0 and 1
  std::vector<float> corrections;           // the metered correction, every frame
  std::vector<uint8_t> window;              // frame 2 as the tone curve drew it straight into the window
  std::vector<bool> left_to_readers;        // whether the bloom's last step was still pending there
};

// `draw_first`: a pass between the bloom and the readers asks for the colour, so the bloom's last step
// is drawn into it and the readers read it as they find it.
ColourReaders read_colour(uint32_t w, uint32_t h, const Bloom& bloom, bool draw_first) {
  engine::App app;
  app.insert_resource(engine::TimeUpdateStrategy::fixed(100'000'000));
  EXPECT_TRUE(test::open_test_window(app, w, h));
  app.world.spawn_with(Camera3d{}, engine::Transform{}, engine::GlobalTransform{}, Projection{}, Exposure{0.0f},
                       Tonemapping::AcesFitted, bloom, metered(30.0f, 30.0f));
  ColourReaders seen;
  int frame = 0;
  auto* passes = app.world.resource<RenderPasses>();
  passes->add_before(kBloomPass, {"test_scene", [&](PassContext& ctx) {
                                    std::vector<float> px(size_t(w) * h * 4, 1.0f);
                                    uint32_t state = 12345u + uint32_t(frame) * 7919u;
                                    for (size_t i = 0; i < px.size(); i += 4) {
                                      for (size_t c = 0; c < 3; ++c) {
                                        state = state * 1664525u + 1013904223u;
                                        px[i + c] = float(state >> 8) / float(1u << 24) * 3.0f;
                                      }
                                      if (i / 4 % 37 == size_t(frame)) px[i] = px[i + 1] = 2000.0f + float(i % 3000);
                                    }
                                    glTextureSubImage2D(ctx.target.color(), 0, 0, 0, GLsizei(w), GLsizei(h), GL_RGBA, GL_FLOAT, px.data());
                                  }});
  passes->add_after(kBloomPass, {"test_reader", [&](PassContext& ctx) {
                                   if (draw_first) ctx.target.color();
                                   seen.left_to_readers.push_back(ctx.target.color_pending());
                                 }});
  passes->add_after(kAutoExposurePass, {"test_correction", [&](PassContext& ctx) {
                                          seen.corrections.push_back(read_exposure_correction(ctx).value_or(NAN));
                                        }});
  passes->add_after(kTonemappingPass, {"test_display", [&](PassContext& ctx) {
                                         if (frame == 2) return;
                                         std::vector<float> px(size_t(w) * h * 4);
                                         glGetTextureImage(ctx.target.display(), 0, GL_RGBA, GL_FLOAT, GLsizei(px.size() * 4), px.data());
                                         seen.display.push_back(std::move(px));
                                       }});
  passes->add_after(kPresentPass, {"test_window", [&](PassContext&) {
                                     if (frame != 2) return;
                                     seen.window.resize(size_t(w) * h * 4);
                                     glReadPixels(0, 0, GLsizei(w), GLsizei(h), GL_RGBA, GL_UNSIGNED_BYTE, seen.window.data());
                                   }});
  for (frame = 0; frame < 3; ++frame) app.update();
  return seen;
}

}  // namespace

// The tone curve and the metered exposure fold the bloom's last step into their reading of the colour;
// they must get exactly what they read when it is drawn into the colour first (the blend unit's
// arithmetic and half-float rounding), with the taps from pixel quads and with four taps.
TEST(Bloom, ReadersOfTheColourFoldInTheLastStepExactly) {
  if (!test::have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  Bloom additive, scaled, scaled_additive;
  additive.composite_mode = scaled_additive.composite_mode = Bloom::CompositeMode::Additive;
  scaled.scale = scaled_additive.scale = glm::vec2(1.5f, 0.7f);
  struct Case {
    const char* name;
    uint32_t w, h;
    Bloom bloom;
  } cases[] = {
      {"quads", 96, 54, Bloom{}},  {"quads, additive", 96, 54, additive}, {"scaled", 96, 54, scaled},
      {"scaled, additive", 96, 54, scaled_additive}, {"odd size", 97, 55, Bloom{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ColourReaders drawn = read_colour(c.w, c.h, c.bloom, true), folded = read_colour(c.w, c.h, c.bloom, false);
    EXPECT_EQ(drawn.left_to_readers, std::vector<bool>(3, false));
    EXPECT_EQ(folded.left_to_readers, std::vector<bool>(3, true));
    ASSERT_EQ(folded.display.size(), 2u);
    ASSERT_EQ(drawn.display.size(), 2u);
    for (size_t f = 0; f < 2; ++f) {
      size_t differing = 0;
      for (size_t i = 0; i < drawn.display[f].size(); ++i)
        differing += std::memcmp(&drawn.display[f][i], &folded.display[f][i], sizeof(float)) != 0;
      EXPECT_EQ(differing, 0u) << "frame " << f;
    }
    EXPECT_EQ(drawn.corrections, folded.corrections);
    EXPECT_NE(drawn.corrections[2], 0.0f);  // metered something
    ASSERT_EQ(drawn.window.size(), folded.window.size());
    EXPECT_TRUE(std::equal(drawn.window.begin(), drawn.window.end(), folded.window.begin())) << "the window differs";
  }
}

namespace {

// One or more frames with a hook writing the view's colour (HDR) or display image before `anchor` and
// a probe reading the same image after `probed`.
struct ImageFrames {
  engine::App app;
  engine::Entity camera;
  std::vector<float> written, seen;
  bool display = false;

  ImageFrames(const char* anchor, const char* probed, bool display_image) : display(display_image) {
    EXPECT_TRUE(test::open_test_window(app, kW, kH));
    camera = app.world.spawn_with(Camera3d{}, engine::Transform{}, engine::GlobalTransform{}, Projection{});
    auto* passes = app.world.resource<RenderPasses>();
    passes->add_before(anchor, {"test_write", [this](PassContext& ctx) {
                                  const GLuint image = display ? ctx.target.display() : ctx.target.color();
                                  glTextureSubImage2D(image, 0, 0, 0, kW, kH, GL_RGBA, GL_FLOAT, written.data());
                                }});
    passes->add_after(probed, {"test_probe", [this](PassContext& ctx) {
                                 const GLuint image = display ? ctx.target.display() : ctx.target.color();
                                 seen.assign(written.size(), 0.0f);
                                 glGetTextureImage(image, 0, GL_RGBA, GL_FLOAT, GLsizei(seen.size() * 4), seen.data());
                               }});
  }
  std::vector<float> frame(std::vector<float> image) {
    written = std::move(image);
    app.update();
    return seen;
  }
};

// Vertical stripes of 0 and 1 (offset by `shift` columns), or a diagonal step edge.
std::vector<float> stripes(int shift) {
  std::vector<float> px;
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) {
      const float v = float((x + uint32_t(shift)) % 2);
      px.insert(px.end(), {v, v, v, 1.0f});
    }
  return px;
}

std::vector<float> diagonal() {
  std::vector<float> px;
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) {
      const float v = 2 * y > x ? 1.0f : 0.0f;  // a shallow staircase
      px.insert(px.end(), {v, v, v, 1.0f});
    }
  return px;
}

}  // namespace

TEST(TaaMaths, JitterCoversThePixel) {
  glm::vec2 sum(0.0f);
  for (uint64_t i = 0; i < 8; ++i) {
    const glm::vec2 j = taa_jitter(i);
    EXPECT_GT(j.x, -0.5f);
    EXPECT_LT(j.x, 0.5f);
    EXPECT_GT(j.y, -0.5f);
    EXPECT_LT(j.y, 0.5f);
    for (uint64_t k = 0; k < i; ++k) EXPECT_NE(taa_jitter(k), j);
    sum += j;
  }
  EXPECT_NEAR(sum.x / 8.0f, 0.0f, 0.07f);
  EXPECT_NEAR(sum.y / 8.0f, 0.0f, 0.07f);
  EXPECT_EQ(taa_jitter(3), taa_jitter(11));
}

TEST(Taa, AccumulatesAndStartsAnewOnResetAndCuts) {
  if (!test::have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  ImageFrames f(kTaaPass, kTaaPass, false);
  f.app.world.insert(f.camera, TemporalAntiAliasing{true});
  const std::vector<float> first = f.frame(stripes(0));
  EXPECT_EQ(first, stripes(0));  // the first frame (reset): the new frame alone
  EXPECT_FALSE(f.app.world.get<TemporalAntiAliasing>(f.camera)->reset);
  EXPECT_TRUE(f.app.world.has<TemporalJitter>(f.camera));
  EXPECT_EQ(f.app.world.get<MipBias>(f.camera)->value, -1.0f);
  // Shifted stripes: the history is kept (each pixel's neighbourhood spans 0 … 1), a tenth of the new.
  const std::vector<float> mixed = f.frame(stripes(1));
  const float at0 = mixed[0], at1 = mixed[4];  // column 0 was 0, now 1; column 1 the other way
  EXPECT_GT(at0, 0.02f);
  EXPECT_LT(at0, 0.3f);
  EXPECT_GT(at1, 0.7f);
  EXPECT_LT(at1, 0.98f);
  // A reset, and a camera that jumps 200 m, each start anew.
  f.app.world.get<TemporalAntiAliasing>(f.camera)->reset = true;
  EXPECT_EQ(f.frame(stripes(0)), stripes(0));
  f.app.world.get<engine::Transform>(f.camera)->translation.x += 200.0f;
  EXPECT_EQ(f.frame(stripes(1)), stripes(1));
  // Without the component the colour passes through untouched.
  f.app.world.remove<TemporalAntiAliasing>(f.camera);
  EXPECT_EQ(f.frame(stripes(0)), stripes(0));
}

// The passes after TAA read and draw into the view's colour (the bloom adds its glow there); the next
// frame's history must still be the resolved image alone.
TEST(Taa, BloomDrawsIntoTheResolvedColourButNotIntoTheHistory) {
  if (!test::have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  ImageFrames f(kTaaPass, kBloomPass, false);
  f.app.world.insert(f.camera, TemporalAntiAliasing{true});
  f.app.world.insert(f.camera, Bloom{});
  std::vector<float> hdr(size_t(kW) * kH * 4, 0.0f);  // a bright spot on a dim ground
  for (size_t i = 0; i < hdr.size(); i += 4) hdr[i] = hdr[i + 1] = hdr[i + 2] = 1.0f / 64.0f, hdr[i + 3] = 1.0f;
  for (uint32_t y = 14; y < 22; ++y)
    for (uint32_t x = 28; x < 36; ++x) hdr[(size_t(y) * kW + x) * 4] = 1000.0f;
  const std::vector<float> first = f.frame(hdr);
  EXPECT_GT(red_at(first, 36, 18), 1.0f);  // the glow, next to the spot
  // The same image again: a history holding the glow would brighten the spot's edge.
  const std::vector<float> second = f.frame(hdr);
  for (size_t i = 0; i < second.size(); ++i) ASSERT_NEAR(second[i], first[i], 1e-3f * (1.0f + first[i])) << "value " << i;
}

// A fine pattern drifting by a fraction of a pixel each frame: the history, resampled every frame,
// keeps most of the detail (one bilinear read per frame keeps about a third of it).
TEST(Taa, KeepsDetailUnderSubPixelMotion) {
  if (!test::have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  ImageFrames f(kTaaPass, kTaaPass, false);
  f.app.world.insert(f.camera, TemporalAntiAliasing{true});
  const glm::vec2 velocity(0.37f, 0.23f);  // pixels per frame
  f.app.world.resource<RenderPasses>()->add_after("test_write", {"test_motion", [&](PassContext& ctx) {
    const std::vector<float> motion = [&] {
      std::vector<float> m;
      for (uint32_t i = 0; i < kW * kH; ++i) m.insert(m.end(), {velocity.x / kW, velocity.y / kH});
      return m;
    }();
    ASSERT_NE(ctx.target.motion(), 0u);
    glTextureSubImage2D(ctx.target.motion(), 0, 0, 0, kW, kH, GL_RG, GL_FLOAT, motion.data());
  }});
  double detail_out = 0.0, detail_in = 0.0;
  for (int frame = 0; frame < 40; ++frame) {
    std::vector<float> px;
    for (uint32_t y = 0; y < kH; ++y)
      for (uint32_t x = 0; x < kW; ++x) {
        const glm::vec2 p = glm::vec2(x + 0.5f, y + 0.5f) - velocity * float(frame);
        const float v = 0.5f + 0.15f * std::sin(0.9f * p.x + 0.3f * p.y) + 0.15f * std::sin(1.7f * p.y - 0.4f * p.x) +
                        0.1f * std::sin(2.3f * p.x);
        px.insert(px.end(), {v, v, v, 1.0f});
      }
    const std::vector<float> out = f.frame(px);
    if (frame < 20) continue;
    for (uint32_t y = 6; y + 6 < kH; ++y)
      for (uint32_t x = 6; x + 6 < kW; ++x) {
        const size_t i = (size_t(y) * kW + x) * 4;
        detail_out += std::abs(out[i] - out[i + 4]);
        detail_in += std::abs(px[i] - px[i + 4]);
      }
  }
  EXPECT_GT(detail_out / detail_in, 0.45);
}

namespace {

// A straight edge through the middle of the image, bright on its left: drawn aliased (each pixel by
// its centre) or as the exact share of each pixel on the bright side.
std::vector<float> half_plane(float degrees, bool exact) {
  const float angle = degrees * 3.14159265f / 180.0f;
  const glm::vec2 normal(-std::sin(angle), std::cos(angle)), centre(0.5f * kW + 0.23f, 0.5f * kH + 0.31f);
  const int n = exact ? 16 : 1;
  std::vector<float> px;
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) {
      int bright = 0;
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
          bright += glm::dot(glm::vec2(x + (i + 0.5f) / n, y + (j + 0.5f) / n) - centre, normal) > 0.0f;
      const float v = float(bright) / float(n * n);
      px.insert(px.end(), {v, v, v, 1.0f});
    }
  return px;
}

float mean_error(const std::vector<float>& a, const std::vector<float>& b) {
  double sum = 0.0;
  for (size_t i = 0; i < a.size(); i += 4) sum += std::abs(a[i] - b[i]);
  return float(sum / double(a.size() / 4));
}

}  // namespace

// Morphological anti-aliasing rebuilds straight edges of every slope and orientation: the result lies
// much nearer the exact coverage than the aliased picture; the presets that follow diagonals do best.
TEST(Smaa, RebuildsStraightEdgesCloseToTheirCoverage) {
  if (!test::have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  ImageFrames f(kSmaaEdgesPass, kSmaaBlendPass, true);
  struct Case {
    Smaa::Preset preset;
    float mean_ratio;  // of the error left, over all slopes, at most
  };
  for (const Case c : {Case{Smaa::Preset::Low, 0.55f}, Case{Smaa::Preset::Medium, 0.5f}, Case{Smaa::Preset::High, 0.4f},
                       Case{Smaa::Preset::Ultra, 0.4f}}) {
    SCOPED_TRACE(int(c.preset));
    f.app.world.insert(f.camera, Smaa{c.preset});
    float ratios = 0.0f;
    int count = 0;
    for (const float degrees : {4.0f, 17.0f, 33.0f, 44.0f, 52.0f, 71.0f, 87.0f, 108.0f, 139.0f, 166.0f}) {
      SCOPED_TRACE(degrees);
      const std::vector<float> aliased = half_plane(degrees, false), exact = half_plane(degrees, true);
      const float ratio = mean_error(f.frame(aliased), exact) / mean_error(aliased, exact);
      EXPECT_LT(ratio, 0.75f);
      ratios += ratio;
      ++count;
    }
    EXPECT_LT(ratios / float(count), c.mean_ratio);
  }
}

TEST(Fxaa, SmoothsEdgesAndLeavesFlatAreas) {
  if (!test::have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  for (bool smaa : {false, true}) {
    SCOPED_TRACE(smaa ? "smaa" : "fxaa");
    ImageFrames f(kFxaaPass, smaa ? kSmaaBlendPass : kFxaaPass, true);
    if (smaa) f.app.world.insert(f.camera, Smaa{});
    else f.app.world.insert(f.camera, Fxaa{true, Fxaa::Sensitivity::High, Fxaa::Sensitivity::High});
    const std::vector<float> in = diagonal(), out = f.frame(in);
    int softened = 0, changed_flat = 0;
    for (uint32_t y = 1; y + 1 < kH; ++y)
      for (uint32_t x = 1; x + 1 < kW; ++x) {
        const size_t i = (size_t(y) * kW + x) * 4;
        const bool edge = (2 * y > x) != (2 * (y + 1) > x) || (2 * y > x) != (2 * (y - 1) > x) ||
                          (2 * y > x) != (2 * y > x + 1) || (2 * y > x) != (2 * y > x - 1);
        if (edge) softened += out[i] > 0.02f && out[i] < 0.98f;
        else changed_flat += out[i] != in[i];
      }
    EXPECT_GT(softened, 20);
    EXPECT_EQ(changed_flat, 0);
  }
  // Without the components the image stays as it is.
  ImageFrames off(kFxaaPass, kFxaaPass, true);
  EXPECT_EQ(off.frame(diagonal()), diagonal());
}
