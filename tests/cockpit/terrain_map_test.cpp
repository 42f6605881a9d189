// The terrain-awareness map: its colour rules, its geometry checked against GeographicLib, a raster of
// the loopback server's valley checked against the server's own height function, and the half-second
// rhythm of the system.
#include <gtest/gtest.h>

#include <GeographicLib/LocalCartesian.hpp>

#include <map>

#include "cockpit/avionics_data.hpp"
#include "cockpit/screens.hpp"
#include "cockpit/terrain_map.hpp"
#include "engine/app.hpp"
#include "engine/task_pool.hpp"
#include "engine/time.hpp"
#include "server_tiles.hpp"
#include "terrain/terrain.hpp"
#include "terrain/terrain_build.hpp"
#include "tile_gen.hpp"

using namespace torvane;
using avionics::map_colour;
using Rgb = std::array<uint8_t, 3>;

namespace {

constexpr double kInnsbruckLat = 47.26, kInnsbruckLon = 11.39;

// The zoom-11 tiles of the loopback landscape around Innsbruck (3 x 3, about 40 km square).
terrain::Terrain valley_terrain() {
  terrain::Terrain t;
  EXPECT_EQ(test::load_server_tiles(t, kInnsbruckLat, kInnsbruckLon, 11, 1), std::vector<std::string>{});
  return t;
}

enum class Kind { Black, Red, Yellow, Water, Tint };
Kind kind_of(const Rgb& c) {
  if (c == Rgb{0, 0, 0}) return Kind::Black;
  if (c == Rgb{200, 20, 20}) return Kind::Red;
  if (c == Rgb{210, 190, 0}) return Kind::Yellow;
  if (c == Rgb{10, 40, 110}) return Kind::Water;
  return Kind::Tint;
}

}  // namespace

TEST(TerrainMap, ColourRules) {
  struct Case {
    std::optional<double> h;
    double alt;
    Rgb expected;
  };
  const Case cases[] = {
      {std::nullopt, 2000, {0, 0, 0}},   // nothing loaded
      {1990, 2000, {200, 20, 20}},       // within 30 m
      {1970, 2000, {210, 190, 0}},       // exactly 30 m below is not red
      {1800, 2000, {210, 190, 0}},       // within 305 m
      {1695, 2000, {107, 89, 39}},       // exactly 305 m below is tinted
      {1600, 2000, {102, 88, 38}},       // t = 0.457
      {1750, 3000, {110, 90, 40}},       // t = 0.5 starts the upper ramp
      {5000, 9000, {200, 190, 180}},     // the palest tint from 3500 m up
      {1.0, 2000, {20, 70, 20}},         // sea level tint
      {0.999, 2000, {10, 40, 110}},      // water
      {-50, 2000, {10, 40, 110}},
      {0.5, 100, {210, 190, 0}},         // a low pass over water
      {0.5, 20, {200, 20, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.h ? *c.h : -1.0);
    EXPECT_EQ(map_colour(c.h, c.alt), c.expected);
  }
}

TEST(TerrainMap, PixelCentresLieInTheTangentPlaneUnderTheAircraft) {
  const double lat = 47.3, lon = 11.2;
  const avionics::MapFrame frame = avionics::map_frame(lat, lon, 2000.0);
  const GeographicLib::LocalCartesian local(lat, lon, 0.0);
  struct Case {
    uint32_t column, row;
    double east_px, north_px;  // raster pixels from the aircraft
  };
  for (const Case c : {Case{0, 0, -108.5, 90.5}, Case{217, 181, 108.5, -90.5}, Case{109, 90, 0.5, 0.5}}) {
    double want_lat = 0, want_lon = 0, h = 0;
    local.Reverse(c.east_px * avionics::kMapMetresPerPixel, c.north_px * avionics::kMapMetresPerPixel, 0.0, want_lat, want_lon, h);
    const auto [got_lat, got_lon] = avionics::map_pixel_position(frame, c.column, c.row);
    EXPECT_NEAR(got_lat, want_lat, 1e-9) << c.column << "," << c.row;
    EXPECT_NEAR(got_lon, want_lon, 1e-9) << c.column << "," << c.row;
  }
}

TEST(TerrainMap, RasterOfTheValleyMatchesTheLandscape) {
  const terrain::Terrain terrain = valley_terrain();
  const double alt = 2000.0;
  const avionics::MapFrame frame = avionics::map_frame(kInnsbruckLat, kInnsbruckLon, alt);
  std::vector<uint8_t> pixels(avionics::kMapHeight * avionics::kMapRowBytes, 7);
  engine::TaskPool pool(3);
  avionics::rasterize_map(pixels, frame, terrain, pool);

  // Where the landscape's class is the same within a grid cell around the pixel, the raster agrees.
  std::map<Kind, int> checked;
  const double cell = 400.0;  // m, about a zoom-11 grid cell
  for (uint32_t row = 0; row < avionics::kMapHeight; ++row)
    for (uint32_t col = 0; col < avionics::kMapWidth; ++col) {
      const uint8_t* p = &pixels[row * avionics::kMapRowBytes + col * 4];
      ASSERT_EQ(p[3], 255);
      const auto [lat, lon] = avionics::map_pixel_position(frame, col, row);
      const Kind truth = kind_of(map_colour(tile_server::terrain_height(lat, lon), alt));
      bool stable = true;
      const double dlat = cell / 111'000.0, dlon = cell / 75'000.0;
      const std::pair<double, double> around[] = {{dlat, 0.0}, {-dlat, 0.0}, {0.0, dlon}, {0.0, -dlon}};
      for (const auto& [a, b] : around)
        stable = stable && kind_of(map_colour(tile_server::terrain_height(lat + a, lon + b), alt)) == truth;
      if (!stable) continue;
      ASSERT_EQ(kind_of({p[0], p[1], p[2]}), truth) << "pixel " << col << "," << row;
      ++checked[truth];
    }
  EXPECT_GT(checked[Kind::Red], 500);
  EXPECT_GT(checked[Kind::Yellow], 200);
  EXPECT_GT(checked[Kind::Tint], 2000);

  // Nothing loaded: black, opaque.
  avionics::rasterize_map(pixels, frame, terrain::Terrain{}, pool);
  for (size_t i = 0; i < pixels.size(); i += 4) ASSERT_EQ((std::array{pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]}), (std::array<uint8_t, 4>{0, 0, 0, 255}));
}

TEST(TerrainMap, RastersTwiceASecondOnceThereIsData) {
  engine::App app;
  app.insert_resource(engine::TimeUpdateStrategy::fixed(100'000'000));
  app.insert_resource(avionics::Screens{nullptr, nullptr, avionics::create_map_image()});
  app.init_resource<avionics::MapState>();
  app.init_resource<avionics::AvionicsData>();
  app.insert_resource(terrain::Terrain{});
  app.add_system(engine::Label::Update, engine::system("torvane::avionics::update_terrain_map", avionics::update_terrain_map));
  const auto revision = [&] { return app.world.resource<avionics::Screens>()->map->revision; };

  for (int i = 0; i < 3; ++i) app.update();
  EXPECT_EQ(revision(), 0u) << "no raster before the first data";
  app.world.resource<avionics::AvionicsData>()->lat = 47.0;
  app.update();
  EXPECT_EQ(revision(), 1u) << "the first data raster at once";
  EXPECT_EQ(app.world.resource<avionics::MapState>()->countdown, 0.5f);
  for (int i = 0; i < 4; ++i) app.update();
  EXPECT_EQ(revision(), 1u);
  for (int i = 0; i < 2; ++i) app.update();
  EXPECT_EQ(revision(), 2u) << "the next one half a second later";
}
