#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "clouds/cloud_density.hpp"
#include "clouds/cloud_noise.hpp"
#include "world/geo.hpp"

using namespace torvane;
using namespace torvane::clouds;

namespace {

std::vector<std::uint8_t> weather_of(float coverage, float type) {
  std::vector<std::uint8_t> w(kWeatherBytes);
  for (size_t i = 0; i < w.size(); i += 2) {
    w[i] = std::uint8_t(coverage * 255.0f + 0.5f);
    w[i + 1] = std::uint8_t(type * 255.0f + 0.5f);
  }
  return w;
}

std::vector<std::uint8_t> shape_of(std::uint8_t value) { return std::vector<std::uint8_t>(kVolumeBytes, value); }

std::vector<std::uint8_t> random_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = std::uint8_t(rng());
  return v;
}

CloudParams params(float coverage, float type_bias = 0.0f, glm::dvec2 wind = {0.0, 0.0}) {
  CloudParams p;
  p.base = 2800.0;
  p.top = 5800.0;
  p.coverage = coverage;
  p.type_bias = type_bias;
  p.wind_direction = wind_direction(wind);
  return p;
}

double altitude(double h) { return 2800.0 + 3000.0 * h; }

}  // namespace

TEST(CloudDensity, OutsideTheLayerIsClear) {
  const auto w = weather_of(1.0f, 1.0f);
  const auto s = shape_of(255);
  const CloudParams p = params(0.9f);
  for (double a : {2800.0, 2000.0, 5800.1, 9000.0, std::nan("")}) EXPECT_EQ(sample_cloud_density(w, s, 10.0, 20.0, a, p), 0.0f) << a;
  EXPECT_GT(sample_cloud_density(w, s, 10.0, 20.0, altitude(0.3), p), 0.5f);
}

TEST(CloudDensity, CoverageThresholdAndMask) {
  const auto s = shape_of(200);
  const float sh = 200.0f / 255.0f;
  const struct {
    float weather_coverage, preset_coverage;
    bool cloud;
  } cases[] = {
      {0.42f, 0.38f, false},  // "few": at or below 0.42 nothing
      {0.40f, 0.38f, false},
      {0.70f, 0.38f, true},
      {0.30f, 0.90f, true},   // "overcast": from 0.3 on the mask is 1
      {0.10f, 0.90f, true},
      {0.33f, 0.47f, false},  // "scattered": exactly at its lower threshold
  };
  for (const auto& c : cases) {
    const auto w = weather_of(c.weather_coverage, 1.0f);
    const float d = sample_cloud_density(w, s, 0.0, 0.0, altitude(0.2), params(c.preset_coverage));
    if (!c.cloud) EXPECT_EQ(d, 0.0f) << c.weather_coverage << " / " << c.preset_coverage;
    else EXPECT_GT(d, 0.0f) << c.weather_coverage << " / " << c.preset_coverage;
  }
  // With mask 1 the density is the shape times the profile (1 in the lower middle of tall clouds).
  EXPECT_NEAR(sample_cloud_density(weather_of(0.5f, 1.0f), s, 0.0, 0.0, altitude(0.2), params(0.9f)), sh, 1e-5f);
}

TEST(CloudDensity, TypeChoosesTheHeightProfile) {
  const auto s = shape_of(128);  // g = 0.5 x 0.45: middle clouds end below h = 0.375, tall ones above 0.54
  const float sh = 128.0f / 255.0f;
  EXPECT_EQ(sample_cloud_density(weather_of(0.8f, 0.0f), s, 0.0, 0.0, altitude(0.5), params(0.9f, 0.5f)), 0.0f);
  EXPECT_NEAR(sample_cloud_density(weather_of(0.8f, 1.0f), s, 0.0, 0.0, altitude(0.5), params(0.9f)), sh, 1e-5f);
  // The type bias moves the type: biased up from 0 to tall.
  EXPECT_NEAR(sample_cloud_density(weather_of(0.8f, 0.0f), s, 0.0, 0.0, altitude(0.5), params(0.9f, 1.0f)), sh, 1e-5f);
  // Low clouds (type 0) only near the base.
  EXPECT_GT(sample_cloud_density(weather_of(0.8f, 0.0f), s, 0.0, 0.0, altitude(0.06), params(0.9f)), 0.0f);
  EXPECT_EQ(sample_cloud_density(weather_of(0.8f, 0.0f), s, 0.0, 0.0, altitude(0.25), params(0.9f)), 0.0f);
}

TEST(CloudDensity, FieldsRepeatAndWindShearsTheShape) {
  const auto w = random_bytes(kWeatherBytes, 1);
  const auto s = random_bytes(kVolumeBytes, 2);
  const CloudParams still = params(0.9f);
  for (double e : {-12345.6, 0.0, 777.7})
    for (double h : {0.1, 0.3}) {
      const double a = altitude(h);
      const float d = sample_cloud_density(w, s, e, 400.0, a, still);
      EXPECT_NEAR(sample_cloud_density(w, s, e + 60'000.0, 400.0, a, still), d, 1e-4f);
      EXPECT_NEAR(sample_cloud_density(w, s, e, 400.0 - 60'000.0, a, still), d, 1e-4f);
    }
  // Zero wind: no direction and no shear; a shape that varies along east only reads the same at every
  // altitude of the same Y texel row pattern.
  EXPECT_EQ(wind_direction({0.0, 0.0}), glm::dvec2(0.0));
  EXPECT_EQ(wind_direction({1e308, 1e308}), glm::dvec2(0.0));
  EXPECT_NEAR(glm::length(wind_direction({7.0, 2.5})), 1.0, 1e-12);
  std::vector<std::uint8_t> ramp(kVolumeBytes);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = std::uint8_t(i % kVolumeSize);
  const auto wx = weather_of(0.8f, 1.0f);
  const float low = sample_cloud_density(wx, ramp, 1000.0, 0.0, altitude(0.1), still);
  EXPECT_NEAR(sample_cloud_density(wx, ramp, 1000.0, 0.0, altitude(0.3), still), low, 1e-5f);
  const CloudParams windy = params(0.9f, 0.0f, {1.0, 0.0});
  EXPECT_NE(sample_cloud_density(wx, ramp, 1000.0, 0.0, altitude(0.3), windy), low);
}

TEST(CloudDensity, FramePositionFollowsEastNorthMinusDrift) {
  const glm::dvec3 anchor = geo::ellipsoid_point(47.0 * geo::rad_per_deg, 11.0 * geo::rad_per_deg);
  const glm::dmat3 enu = geo::enu_matrix_at(anchor);
  const glm::dvec3 point = anchor + enu[0] * 1500.0 + enu[1] * -800.0 + enu[2] * 300.0;
  const glm::dvec2 p = cloud_frame_position({70.0, 25.0}, anchor, point);
  EXPECT_NEAR(p.x, 1500.0 - 70.0, 1e-6);
  EXPECT_NEAR(p.y, -800.0 - 25.0, 1e-6);
  // On the polar axis the anchor's latitude is 90 and its longitude 0: east is +y, north is -x.
  const glm::dvec3 pole(0.0, 0.0, 6356752.314245179);
  const glm::dvec2 q = cloud_frame_position({0.0, 0.0}, pole, pole + glm::dvec3(-10.0, 20.0, 0.0));
  EXPECT_NEAR(q.x, 20.0, 1e-9);
  EXPECT_NEAR(q.y, 10.0, 1e-9);
}
