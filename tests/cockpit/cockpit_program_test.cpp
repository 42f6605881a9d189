// The whole program in the cockpit of the C182 over the loopback server's valley: the two screens saved
// beside the window shot, probed where their drawings are fixed (horizon, airspeed tape, terrain
// colours relative to the aircraft's height).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "cockpit/terrain_map.hpp"
#include "image_files.hpp"
#include "run_program.hpp"
#include "tile_gen.hpp"
#include "world/geo.hpp"

namespace fs = std::filesystem;
using namespace torvane;

namespace {

struct Png {
  image::Image image;
  std::array<int, 3> at(int x, int y) const {
    const uint8_t* p = &image.pixels[(size_t(y) * image.width + size_t(x)) * 4];
    return {p[0], p[1], p[2]};
  }
  bool near(int x, int y, std::array<int, 3> c, int tolerance) const {
    const auto p = at(x, y);
    for (int i = 0; i < 3; ++i)
      if (std::abs(p[i] - c[i]) > tolerance) return false;
    return true;
  }
  // Some pixel of the box is white-ish.
  bool any_white(int x0, int x1, int y0, int y1) const {
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x)
        if (near(x, y, {255, 255, 255}, 60)) return true;
    return false;
  }
};

}  // namespace

TEST(CockpitProgram, SavesBothScreensWithTheirInstrumentsAndTerrain) {
  if (!test::have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  const fs::path dir = test::program_dir("cockpit_program", {"shaders", "aircraft"});
  tile_server::TileServer server;
  // The start pose, held: level at 2000 m over Innsbruck, heading 262. The terrain refines a zoom
  // level every few frames once its tiles have come, so the shot is taken after a count of frames
  // (the fixed frame clock), not after a wall time that a busy machine fills with few frames.
  const auto r = test::run_program({test::kFrameClock,
                                    {"TORVANE_WINDOW", "160x90"},
                                    {"TORVANE_CAM", "cockpit"},
                                    {"TORVANE_SCRIPT", "deflect"},
                                    {"TORVANE_SHOT", (dir / "s.png").string()},
                                    {"TORVANE_SHOT_AT", "4"},
                                    {"TORVANE_SHOT_DISPLAYS", ""},
                                    {"TORVANE_ELEVATION_URL", server.elevation_url()},
                                    {"TORVANE_IMAGERY_URL", server.imagery_url()}},
                                   dir);
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("cockpit screens attached"), std::string::npos) << r.out;
  const Png pfd{test::read_image(dir / "s_pfd.png")}, mfd{test::read_image(dir / "s_mfd.png")};
  ASSERT_EQ(pfd.image.width, 1024u);
  ASSERT_EQ(mfd.image.height, 768u);
  const auto row = [](float y) { return int(384.0f - y); };
  const auto col = [](float x) { return int(512.0f + x); };

  // Level attitude: the horizon line at the attitude centre (y = 40), sky above, ground below.
  EXPECT_TRUE(pfd.near(col(200), row(40), {255, 255, 255}, 10));
  EXPECT_TRUE(pfd.near(col(200), row(80), {13, 89, 217}, 3)) << "sky";
  EXPECT_TRUE(pfd.near(col(200), row(0), {115, 71, 26}, 3)) << "ground";
  // Held, the aircraft reads 0 kt: the tape starts at 20 kt, 80 px above the centre, labelled;
  // nothing is marked below it.
  EXPECT_TRUE(pfd.any_white(col(-345), col(-322), row(128), row(112))) << "the 20 kt label";
  EXPECT_FALSE(pfd.any_white(col(-345), col(-300), row(105), row(70))) << "nothing below 20 kt";
  EXPECT_TRUE(pfd.any_white(col(-330), col(-312), row(50), row(30))) << "the readout";

  // The map: where the landscape's class is clear, the picture shows it (the aircraft at 2000 m).
  const avionics::MapFrame frame = avionics::map_frame(47.2602, 11.43, 2000.0);
  const auto truth = [&](double east, double north) {
    const geo::Geodetic g = geo::ecef_to_geodetic(frame.origin + east * frame.east + north * frame.north);
    return avionics::map_colour(tile_server::terrain_height(g.lat_deg, g.lon_deg), 2000.0);
  };
  const std::array<uint8_t, 3> red_alert{200, 20, 20}, yellow_alert{210, 190, 0};
  int red = 0, matched = 0, mismatched = 0;
  std::string mismatches;
  for (int y = -300; y <= 300; y += 25)
    for (int x = -330; x <= 400; x += 25) {
      const int r2 = x * x + y * y;
      if (r2 < 40 * 40 || (r2 > 165 * 165 && r2 < 200 * 200)) continue;  // ownship, range ring
      if (std::abs(y) < 25 && x < 0) continue;                            // ground-track vector, LOWI
      if (x > 360 && y > 250) continue;                                   // north arrow
      const double east = x * 25.43956, north = y * 25.43956;
      const auto want = truth(east, north);
      bool stable = true;
      for (const auto& [de, dn] : {std::pair{400.0, 0.0}, {-400.0, 0.0}, {0.0, 400.0}, {0.0, -400.0}})
        stable = stable && truth(east + de, north + dn) == want;
      if (!stable) continue;
      const bool alert = want == red_alert || want == yellow_alert;
      const int px = col(75.0f + float(x)), py = row(-20.0f + float(y));
      if (mfd.near(px, py, {want[0], want[1], want[2]}, alert ? 4 : 14)) {
        ++matched;
        red += want == red_alert;
      } else {
        ++mismatched;
        const auto got = mfd.at(px, py);
        mismatches += fmt::format(" ({},{}): want {},{},{} got {},{},{};", x, y, want[0], want[1], want[2], got[0], got[1], got[2]);
      }
    }
  EXPECT_GT(red, 10);
  EXPECT_GT(matched, 200);
  // Tiles far from the aircraft may still be coarse: a few samples near a class edge may differ.
  EXPECT_LE(mismatched, matched / 20) << mismatches;
  fs::remove_all(dir);
}
