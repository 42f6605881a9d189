#include <gtest/gtest.h>

#include <bit>

#include "clouds/cloud_noise.hpp"

using namespace torvane::clouds;

TEST(CloudNoise, LatticeWrapsSoFieldsTile) {
  // Cells -1 and 3 of period 4 are one cell: the noise repeats exactly after a period.
  for (const glm::vec3 p : {glm::vec3(0.3f, 1.7f, 2.2f), glm::vec3(3.9f, 0.05f, 1.5f)}) {
    const glm::ivec3 period(4, 4, 4);
    EXPECT_FLOAT_EQ(tileable_gradient_noise(p, period, 7), tileable_gradient_noise(p - 4.0f, period, 7));
    EXPECT_FLOAT_EQ(tileable_cellular_noise(p, period, 7), tileable_cellular_noise(p + glm::vec3(4.0f, -4.0f, 0.0f), period, 7));
  }
  // Texels 0 and N-1 of a volume are neighbours: the noise is continuous across the seam.
  const float n = 128.0f;
  const float last = tileable_gradient_noise(glm::vec3((127.5f / n) * 4.0f, 0.5f, 0.5f), glm::ivec3(4), 3);
  const float first = tileable_gradient_noise(glm::vec3((0.5f / n) * 4.0f, 0.5f, 0.5f), glm::ivec3(4), 3);
  EXPECT_NEAR(first, last, 0.1f);
}

TEST(CloudNoise, GradientZeroAtLatticePointsCellularOneAtFeatures) {
  for (const glm::vec3 p : {glm::vec3(0.0f), glm::vec3(2.0f, 3.0f, 1.0f), glm::vec3(-1.0f, 5.0f, 7.0f)})
    EXPECT_EQ(tileable_gradient_noise(p, glm::ivec3(8), 20), 0.0f);
  // The feature point of cell (1, 2, 3) as the noise places it.
  const std::uint32_t h = cell_hash(1, 2, 3, 9);
  auto unit = [](std::uint32_t bits) { return float(bits & 0xFFFFFFu) / 16777215.0f; };
  const glm::vec3 feature(1.0f + unit(h), 2.0f + unit(std::rotl(h, 11)), 3.0f + unit(std::rotl(h, 22)));
  EXPECT_NEAR(tileable_cellular_noise(feature, glm::ivec3(8), 9), 1.0f, 1e-3f);
  for (float x = 0.05f; x < 4.0f; x += 0.37f) {
    const float v = tileable_cellular_noise({x, 1.3f, 2.6f}, glm::ivec3(8), 9);
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1.0f);
  }
}

TEST(CloudNoise, ChunksCoverTheFieldAndBytesDoNotDependOnThreads) {
  const auto three = bake_chunks(kVolumeBytes, 3);
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[0].count, 699051u);
  EXPECT_EQ(three[1].first, 699051u);
  EXPECT_EQ(three[2].count, 699050u);
  EXPECT_EQ(bake_chunks(10, 4).size(), 4u);   // 3 + 3 + 3 + 1
  EXPECT_EQ(bake_chunks(10, 16).size(), 10u);  // never more chunks than texels
  EXPECT_EQ(bake_chunks(10, 0).size(), 1u);

  const auto one = bake_weather_map(1), many = bake_weather_map(5);
  ASSERT_TRUE(one && many);
  ASSERT_EQ(one->size(), kWeatherBytes);
  EXPECT_TRUE(*one == *many);
  // Both channels vary: the map has clear and cloudy parts and several cloud types.
  std::uint8_t lo[2] = {255, 255}, hi[2] = {0, 0};
  for (size_t i = 0; i < one->size(); ++i) {
    lo[i % 2] = std::min(lo[i % 2], (*one)[i]);
    hi[i % 2] = std::max(hi[i % 2], (*one)[i]);
  }
  EXPECT_LT(lo[0], 60);
  EXPECT_GT(hi[0], 180);
  EXPECT_GT(hi[1] - lo[1], 100);
}
