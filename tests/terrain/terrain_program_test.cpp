// The whole program against the loopback tile server: terrain from the server and then from the cache
// alone, and every way the server can misbehave.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "engine/image_codec.hpp"
#include "image_files.hpp"
#include "run_program.hpp"
#include "tile_gen.hpp"

namespace fs = std::filesystem;
using torvane::test::run_program;

namespace {

class TerrainProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!torvane::test::have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    dir = torvane::test::program_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override {
    if (!HasFailure() && !dir.empty()) fs::remove_all(dir);
  }
  torvane::test::ProgramResult fly(const std::string& elevation, const std::string& imagery, const char* shot_at) {
    return run_program({{"TORVANE_WINDOW", "160x90"},
                        {"TORVANE_SHOT", (dir / "s.png").string()},
                        {"TORVANE_SHOT_AT", shot_at},
                        {"TORVANE_ELEVATION_URL", elevation},
                        {"TORVANE_IMAGERY_URL", imagery}},
                       dir);
  }
  // Every cached file, and whether each one decodes.
  std::vector<std::pair<fs::path, bool>> cached_files() {
    std::vector<std::pair<fs::path, bool>> out;
    if (!fs::exists(dir / "cache")) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir / "cache")) {
      if (!e.is_regular_file()) continue;
      out.emplace_back(e.path(), torvane::image::decode(torvane::test::read_file(e.path()), torvane::image::PixelFormat::rgba8).ok());
    }
    return out;
  }
  fs::path dir;
};

const char* kRootFailed = "tile TileKey { z: 0, x: 0, y: 0 } failed: ";

}  // namespace

TEST_F(TerrainProgram, StreamsIntoTheCacheAndFliesFromItWithTheServerGone) {
  std::string elevation, imagery;
  {
    torvane::tile_server::TileServer server;
    elevation = server.elevation_url();
    imagery = server.imagery_url();
    const auto r = fly(elevation, imagery, "4");
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("failed"), std::string::npos) << r.out;
  }
  const auto files = cached_files();
  size_t elevation_files = 0, imagery_files = 0;
  for (const auto& [path, decodes] : files) {
    EXPECT_TRUE(decodes) << path;
    EXPECT_NE(path.extension(), ".part") << path;
    const std::string rel = fs::relative(path, dir / "cache").string();
    elevation_files += rel.rfind("terrarium/", 0) == 0 && path.extension() == ".png";
    imagery_files += rel.rfind("esri_world_imagery/", 0) == 0 && path.extension() == ".jpg";
  }
  EXPECT_GT(elevation_files, 4u);
  EXPECT_GT(imagery_files, 4u);
  EXPECT_TRUE(fs::exists(dir / "cache/terrarium/0/0/0.png"));
  EXPECT_TRUE(fs::exists(dir / "cache/esri_world_imagery/0/0/0.jpg"));

  // Server gone: what is cached still loads (the root among it), and the run ends normally.
  const auto r = fly(elevation, imagery, "4");
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find(kRootFailed), std::string::npos) << r.out;
  EXPECT_EQ(cached_files().size(), files.size()) << "every good cached tile is kept";
}

TEST_F(TerrainProgram, MisbehavingServersAreWarningsNeverBrokenFiles) {
  torvane::tile_server::TileServer server;
  for (const char* mode : {"404", "500", "big", "truncated", "notimage", "stall"}) {
    SCOPED_TRACE(mode);
    fs::remove_all(dir / "cache");
    const bool elevation_side = std::string(mode) != "notimage";  // one fault on each file kind
    const auto r = fly(elevation_side ? server.elevation_url(mode) : server.elevation_url(),
                       elevation_side ? server.imagery_url() : server.imagery_url(mode), "2");
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;  // also with a worker stuck in a stalled download
    if (std::string(mode) != "stall") {
      EXPECT_NE(r.out.find(kRootFailed), std::string::npos) << r.out;
    }
    for (const auto& [path, decodes] : cached_files()) EXPECT_TRUE(decodes) << path;
  }
}

// The run ends while the tile workers are busy: eight downloads in flight from a slow server and more
// requests waiting. The workers are stopped and joined before the process exits, so nothing of them
// runs on into the exit (a sanitizer build reports any such access, and run_program fails on it).
TEST_F(TerrainProgram, ExitsCleanlyWhileDownloadsAreInFlight) {
  torvane::tile_server::TileServer server;
  const auto r = fly(server.elevation_url("slow"), server.imagery_url("slow"), "3");
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_GT(server.request_count(), 8u);
  for (const auto& [path, decodes] : cached_files()) EXPECT_TRUE(decodes) << path;
}

namespace {

// Pixels below the skyline that stand out from the ground two rows above and below them by more
// than `step` levels: at dusk the ground is dark and the sky bright, so sky seen through a crack
// between tiles shows as such a thin bright line. The skyline of a column is its first sharp step
// down from the top; the bottom quarter, where the attribution line is written, is left out. Also
// counts the columns where ground was found.
struct Cracks {
  size_t pixels = 0, ground_columns = 0;
};
Cracks bright_cracks(const torvane::image::Image& shot, int step) {
  const int w = int(shot.width), h = int(shot.height);
  auto at = [&](int x, int y) { return &shot.pixels[(size_t(y) * size_t(w) + size_t(x)) * 3]; };
  auto level = [&](int x, int y) { return (int(at(x, y)[0]) + at(x, y)[1] + at(x, y)[2]) / 3; };
  Cracks cracks;
  for (int x = 0; x < w; ++x) {
    int skyline = -1;
    for (int y = 1; y < h && skyline < 0; ++y)
      for (int k = 0; k < 3; ++k)
        if (std::abs(int(at(x, y)[k]) - int(at(x, y - 1)[k])) > 12) skyline = y;
    if (skyline < 0 || skyline > h / 2) continue;
    ++cracks.ground_columns;
    for (int y = skyline + 3; y < h * 3 / 4; ++y)
      if (level(x, y) - std::max(level(x, y - 2), level(x, y + 2)) > step) ++cracks.pixels;
  }
  return cracks;
}

}  // namespace

TEST_F(TerrainProgram, NoSkyShowsBetweenTilesAtDuskFromLowDown) {
  // Low over the valley floor at dusk, looking along the valley: tiles of many zooms meet on the
  // slopes in view. Nothing but terrain and sky on screen (no clouds), and a crisp picture:
  // anti-aliasing over frames and bloom would smear a crack one pixel wide.
  torvane::tile_server::TileServer server;
  const auto r = run_program({{"TORVANE_WINDOW", "320x180"},
                              {"TORVANE_SHOT", (dir / "dusk.png").string()},
                              {"TORVANE_SHOT_AT", "10"},
                              {"TORVANE_UTC", "19.2"},
                              {"TORVANE_START", "47.26,11.39,700,70,50"},
                              {"TORVANE_PERF", "noaircraft,noca,notaa,nobloom"},
                              {"TORVANE_SCRIPT", "deflect"},
                              {"TORVANE_NOUI", ""},
                              {"TORVANE_CLOUDS", "off"},
                              {"TORVANE_ELEVATION_URL", server.elevation_url()},
                              {"TORVANE_IMAGERY_URL", server.imagery_url()}},
                             dir);
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  const auto shot = torvane::test::read_image(dir / "dusk.png", torvane::image::PixelFormat::rgb8);
  ASSERT_EQ(shot.width, 320u);
  const Cracks cracks = bright_cracks(shot, 20);
  EXPECT_GT(cracks.ground_columns, size_t(shot.width) / 5) << "slopes against the sky on both sides";
  EXPECT_EQ(cracks.pixels, 0u);
}
