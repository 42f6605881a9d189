// Ground heights answered from tiles built out of the loopback server's elevation files agree with the
// server's own height function within what a 33 x 33 grid per tile can resolve.
#include <gtest/gtest.h>

#include <random>

#include "server_tiles.hpp"
#include "terrain/terrain.hpp"
#include "tile_gen.hpp"

using namespace torvane;

TEST(TerrainHeight, FollowsTheServersLandscape) {
  terrain::Terrain t;
  const double lat0 = 47.26, lon0 = 11.39;
  EXPECT_FALSE(terrain::terrain_height_at(t, lat0, lon0).has_value()) << "nothing loaded: no answer";

  // Load the zoom-12 tiles around Innsbruck (about 6 km wide, cells of about 190 m).
  const uint8_t z = 12;
  ASSERT_EQ(test::load_server_tiles(t, lat0, lon0, z, 1), std::vector<std::string>{});
  const terrain::TileKey centre = terrain::tile_point_at(lat0, lon0, z)->key;

  // Within the centre tile, the grid answer stays within the height change across one grid cell.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> along(0.05, 0.95);
  const double tiles = double(1u << z);
  double worst = 0.0;
  for (int i = 0; i < 200; ++i) {
    const double fx = (centre.x + along(rng)) / tiles, fy = (centre.y + along(rng)) / tiles;
    const double lon = fx * 360.0 - 180.0;
    const double lat = std::atan(std::sinh(M_PI * (1.0 - 2.0 * fy))) * 180.0 / M_PI;
    const auto h = terrain::terrain_height_at(t, lat, lon);
    ASSERT_TRUE(h.has_value());
    const double truth = std::max(0.0, tile_server::terrain_height(lat, lon));
    // The tolerance: how much the landscape itself changes over a grid cell around the point.
    const double cell = 360.0 / tiles / 32.0;
    double spread = 0.0;
    for (double dlat : {-cell, 0.0, cell})
      for (double dlon : {-cell, 0.0, cell})
        spread = std::max(spread, std::abs(tile_server::terrain_height(lat + dlat, lon + dlon) - truth));
    EXPECT_LE(std::abs(*h - truth), spread + 1.0) << lat << ", " << lon;
    worst = std::max(worst, std::abs(*h - truth));
  }
  RecordProperty("worst_error_m", std::to_string(worst));
  EXPECT_FALSE(terrain::terrain_height_at(t, -33.9, 18.4).has_value()) << "far from every loaded tile";
}
