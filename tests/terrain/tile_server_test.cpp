/*
 * Compares generated elevation and imagery tiles with the height function and pixel geometry they
 * have to agree with. The elevation test decodes the PNG with libpng, turns sampled colours back
 * into metres and asks terrain_height for the height at the position pixel_center gives. The
 * imagery test decodes the JPEG with TurboJPEG and looks at its size and contrast. Both use the
 * same tile: zoom 11, x 1088, y 718.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>

#include "tile_gen.hpp"

namespace torvane::tile_server {
namespace {

TEST(TileGen, LandscapeAroundInnsbruck) {
  EXPECT_NEAR(terrain_height(47.26, 11.39), 580.0, 5.0);
  double highest = -1e9;
  for (double lat = 47.0; lat <= 47.5; lat += 0.005)
    for (double lon = 11.0; lon <= 11.8; lon += 0.005)
      highest = std::max(highest, terrain_height(lat, lon));
  EXPECT_GT(highest, 2300.0);
  EXPECT_LT(highest, 2600.0);
  EXPECT_LT(terrain_height(-30.0, 0.0), 0.0);
  // Longitudes on either side of the antimeridian meet.
  EXPECT_NEAR(terrain_height(10.0, 179.9999999), terrain_height(10.0, -179.9999999), 1e-3);
}

// The elevation tile holds, at every pixel, the height at that pixel's centre to 1/256 m.
TEST(TileGen, ElevationTileEncodesTheHeightsAtPixelCentres) {
  const uint8_t z = 11;
  const uint32_t x = 1088, y = 718;  // contains Innsbruck
  const std::vector<uint8_t> file = elevation_png(z, x, y);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, file.data(), file.size()));
  ASSERT_EQ(image.width, 256u);
  ASSERT_EQ(image.height, 256u);
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
  double lowest = 1e9, highest = -1e9;
  for (int py = 0; py < 256; py += 5)
    for (int px = 0; px < 256; px += 5) {
      const uint8_t* p = &rgb[size_t(py * 256 + px) * 3];
      // The colour is a fixed-point number with 16 whole and 8 fraction bits, shifted by 32768 so
      // that heights below zero fit: 130, 68, 128 gives 33280 + 68 + 0.5 - 32768 = 580.5 m.
      const double h = p[0] * 256.0 + p[1] + p[2] / 256.0 - 32768.0;
      const LatLon c = pixel_center(z, x, y, px, py);
      // Rounding to the nearest 1/256 m may be off by half a step; the 1e-9 leaves room for double
      // arithmetic.
      ASSERT_NEAR(h, terrain_height(c.lat, c.lon), 0.5 / 256.0 + 1e-9) << px << "," << py;
      lowest = std::min(lowest, h);
      highest = std::max(highest, h);
    }
  EXPECT_LT(lowest, 650.0);
  EXPECT_GT(highest, 1500.0);
  // Pixel centres lie half a pixel inside the tile.
  const LatLon north_west = pixel_center(0, 0, 0, 0, 0);
  // At zoom 0 one tile spans 360 degrees, so a pixel is 360/256 wide and its centre lies 180/256,
  // about 0.70 degrees, inside the edge.
  EXPECT_NEAR(north_west.lon, -180.0 + 180.0 / 256.0, 1e-12);
  EXPECT_GT(north_west.lat, 84.9);
  EXPECT_LT(north_west.lat, 85.0);
  const LatLon near_origin = pixel_center(1, 0, 0, 255, 255);
  EXPECT_NEAR(near_origin.lon, -180.0 / 512.0, 1e-12);
  EXPECT_NEAR(near_origin.lat, 180.0 / 512.0, 1e-4);
}

TEST(TileGen, ImageryTileIsATexturedJpeg) {
  const std::vector<uint8_t> file = imagery_jpeg(11, 1088, 718);
  tjhandle tj = tjInitDecompress();
  int w = 0, h = 0, subsampling = 0, colourspace = 0;
  ASSERT_EQ(tjDecompressHeader3(tj, file.data(), file.size(), &w, &h, &subsampling, &colourspace),
            0);
  ASSERT_EQ(w, 256);
  ASSERT_EQ(h, 256);
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  ASSERT_EQ(tjDecompress2(tj, file.data(), file.size(), rgb.data(), w, 0, h, TJPF_RGB, 0), 0);
  tjDestroy(tj);
  const auto [lo, hi] = std::minmax_element(rgb.begin(), rgb.end());
  EXPECT_GT(*hi - *lo, 100);  // valley, forest and rock in one tile
}

}  // namespace
}  // namespace torvane::tile_server
