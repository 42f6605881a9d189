/*
 * Checks tile fetching from start to finish: building URLs and cache paths, downloading over HTTP,
 * storing under cache/, and serving later requests from disk. The fixture gives a test its own
 * working directory and server. The server's request count tells a download from a cache hit, and
 * the files on disk show what was stored. Tile generator functions supply the expected bytes, so
 * content is compared without relying on the response. Timeouts, environment variables and the
 * current directory belong to the whole process, so these tests must not run in parallel threads
 * of one process.
 */
#include "terrain/terrain_fetch.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <thread>

#include "engine/image_codec.hpp"
#include "image_files.hpp"
#include "tile_gen.hpp"

namespace torvane::terrain {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using tile_server::TileServer;

// The last field is the stall window, and zero seconds turns the low-speed limit off. The stall
// case further down keeps the first two values and sets only this one to a second.
constexpr FetchTimeouts kNoLowSpeedLimit{std::chrono::seconds(15), 100, std::chrono::seconds(0)};

// The check that tile building makes: the file must decode.
std::optional<std::string> decodes(std::span<const uint8_t> file) {
  // Returning nullopt accepts the file. Otherwise the decoder's message becomes the error of the
  // fetch, which is why the damaged-file test looks for PNG wording at its start.
  auto image = image::decode(file, image::PixelFormat::rgba8);
  if (!image) return image.error();
  return std::nullopt;
}

// Every test runs in a fresh working directory (so the cache starts cold) against its own loopback
// server. Downloads have no low-speed limit here, so a loaded machine cannot fail them; only the test
// of a stalled server sets one.
class TileFetch : public ::testing::Test {
 protected:
  // The old directory is recorded before the change, since TearDown must return there. Relative
  // paths such as "cache/..." resolve inside the new directory from here on.
  void SetUp() override {
    home_ = fs::current_path();
    std::string dir = (fs::temp_directory_path() / "torvane-fetch-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and dir
    // holds the real name afterwards.
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    dir_ = dir;
    fs::current_path(dir_);
    // The timeouts outlive the fixture, so the earlier ones are kept for TearDown. Without that, a
    // test's limits would leak into the next one.
    saved_ = fetch_timeouts();
    set_fetch_timeouts(kNoLowSpeedLimit);
  }
  void TearDown() override {
    set_fetch_timeouts(saved_);
    // Leave the directory before deleting it, so that the process is not left with a working
    // directory that no longer exists.
    fs::current_path(home_);
    std::error_code ec;
    // A test may leave a folder without write permission, and its entries could then not be
    // deleted. Owner rights are added throughout before remove_all runs.
    for (const auto& entry : fs::recursive_directory_iterator(dir_, ec))
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }

  // The fault changes only the URL, while the source name stays "terrarium". Healthy and faulty
  // sources therefore share one cache path per tile, which lets a test follow a bad download with
  // a good one for the same file.
  TileSource elevation(std::string_view fault = {}) const {
    return {"terrarium", server_.elevation_url(fault), "png", 15};
  }
  TileSource imagery() const { return {"esri_world_imagery", server_.imagery_url(), "jpg", 19}; }

  // Temporary files left anywhere under the working directory.
  std::vector<fs::path> part_files() const {
    // An absent cache folder simply gives an empty list. Only the last extension counts, so both
    // "360.part" and "360.png.part" are found.
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(".", ec))
      if (entry.path().extension() == ".part") found.push_back(entry.path());
    return found;
  }

  TileServer server_;
  fs::path home_, dir_;
  FetchTimeouts saved_;
};

TEST(TileUrls, FillTemplatesAndCachePaths) {
  const TileSource elev{"terrarium", "https://h/terrarium/{z}/{x}/{y}.png", "png", 15};
  const TileSource imag{"esri_world_imagery", "https://h/tile/{z}/{y}/{x}", "jpg", 19};
  // Placeholders that occur twice must both be filled, in the path as well as in the query.
  const TileSource twice{"t", "http://h/{z}/{x}/{y}?z={z}&x={x}&y={y}", "png", 15};
  EXPECT_EQ(tile_url(elev, {3, 5, 2}), "https://h/terrarium/3/5/2.png");
  EXPECT_EQ(tile_url(imag, {3, 5, 2}), "https://h/tile/3/2/5");
  EXPECT_EQ(tile_url(twice, {12, 2170, 1423}), "http://h/12/2170/1423?z=12&x=2170&y=1423");
  // Cache paths are zoom, column, row, whatever order the URL template uses: {12, 2170, 1423} is
  // requested as 12/1423/2170 from the imagery source but stored under 12/2170/1423. They carry no
  // "cache/" prefix, so tests that open the file add it.
  EXPECT_EQ(tile_cache_path(elev, {15, 17000, 11000}), "terrarium/15/17000/11000.png");
  EXPECT_EQ(tile_cache_path(imag, {12, 2170, 1423}), "esri_world_imagery/12/2170/1423.jpg");
  EXPECT_EQ(tile_cache_path(imag, {0, 0, 0}), "esri_world_imagery/0/0/0.jpg");
}

TEST(TileUrls, SourcesAndTheirSettings) {
  EXPECT_EQ(elevation_source().name, "terrarium");
  EXPECT_EQ(elevation_source().ext, "png");
  EXPECT_EQ(elevation_source().max_zoom, 15);
  EXPECT_EQ(imagery_source().name, "esri_world_imagery");
  EXPECT_EQ(imagery_source().ext, "jpg");
  EXPECT_EQ(imagery_source().max_zoom, 19);
  // The built-in address is checked only when the environment does not override it, so the test
  // also passes on a machine that has its own tile server configured.
  if (!std::getenv("TORVANE_IMAGERY_URL")) {
    EXPECT_EQ(imagery_source().url,
              "https://server.arcgisonline.com/ArcGIS/rest/services/World_Imagery/MapServer/tile/"
              "{z}/{y}/{x}");
  }
  if (!std::getenv("TORVANE_ELEVATION_URL")) {
    EXPECT_EQ(elevation_source().url,
              "https://s3.amazonaws.com/elevation-tiles-prod/terrarium/{z}/{x}/{y}.png");
  }

  const char* var = "TORVANE_TEST_TILE_URL";
  const std::string fallback = "https://default/{z}/{x}/{y}";
  struct Case {
    const char* value;  // nullptr: unset
    std::string expected;
  };
  const Case cases[] = {
      {nullptr, fallback},
      {"http://127.0.0.1:8080/{z}/{x}/{y}.png", "http://127.0.0.1:8080/{z}/{x}/{y}.png"},
      {"https://tiles.example/{z}/{y}/{x}", "https://tiles.example/{z}/{y}/{x}"},
      {"ftp://tiles.example/{z}/{x}/{y}", fallback},
      {"127.0.0.1:8080/{z}/{x}/{y}", fallback},
      {"HTTP://tiles.example/{z}/{x}/{y}", fallback},
      {"", fallback},
  };
  for (const Case& c : cases) {
    if (c.value)
      ::setenv(var, c.value, 1);
    else
      ::unsetenv(var);
    EXPECT_EQ(tile_url_setting(var, fallback), c.expected) << (c.value ? c.value : "(unset)");
  }
  ::unsetenv(var);
}

TEST_F(TileFetch, ColdCacheDownloadsOnceThenServesFromCache) {
  const TileKey key{15, 17000, 11000};
  const Bytes served = tile_server::elevation_png(15, 17000, 11000);

  const auto first = tile_url_and_fetch(elevation(), key);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(*first, served);
  const auto requests = server_.requests();
  // This must be an ASSERT, because the lines below index the first request.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].path.ends_with("/15/17000/11000.png")) << requests[0].path;
  EXPECT_EQ(requests[0].user_agent, "torvane/0.1 (prototype)");
  EXPECT_EQ(read_file("cache/terrarium/15/17000/11000.png"), served);
  EXPECT_TRUE(part_files().empty());

  // The counter is compared with its own earlier value, so downloads made by other tests in the
  // same process do not matter.
  const uint64_t downloads = tile_download_count();
  const auto second = tile_url_and_fetch(elevation(), key);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(*second, served);
  EXPECT_EQ(server_.request_count(), 1u);
  EXPECT_EQ(tile_download_count(), downloads);
}

TEST_F(TileFetch, ImageryAsksRowBeforeColumnAndCachesColumnFirst) {
  const auto bytes = tile_url_and_fetch(imagery(), {12, 2170, 1423});
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_EQ(*bytes, tile_server::imagery_jpeg(12, 2170, 1423));
  ASSERT_EQ(server_.request_count(), 1u);
  EXPECT_TRUE(server_.requests()[0].path.ends_with("/12/1423/2170")) << server_.requests()[0].path;
  EXPECT_EQ(read_file("cache/esri_world_imagery/12/2170/1423.jpg"), *bytes);
}

TEST_F(TileFetch, FailedDownloadsReturnTheUrlAndCacheNothing) {
  // A port that nobody listens on any more.
  const std::string closed_port = [] {
    // The URL is built while the server still exists, and the server is destroyed as the lambda
    // returns, so the string names the port it used to have.
    TileServer gone;
    return gone.elevation_url();
  }();
  struct Case {
    std::string name, url_template, expected_text;
    FetchTimeouts timeouts = kNoLowSpeedLimit;
  };
  // A stall fails by the low-speed limit, however loaded the machine: the server stalls for a minute.
  const FetchTimeouts one_second_stall{std::chrono::seconds(15), 100, std::chrono::seconds(1)};
  // The size limit is 10 * 1024 * 1024 = 10485760 bytes, and 11 MiB is 11534336, so both big cases
  // exceed it. One covers a size known up front, the other a size that shows only as data arrives.
  const Case cases[] = {
      {"404", server_.elevation_url("404"), "HTTP status 404"},
      {"500", server_.elevation_url("500"), "HTTP status 500"},
      {"11 MiB announced", server_.elevation_url("big"), "10485760"},
      {"11 MiB streamed", server_.elevation_url("bigstream"), "10485760"},
      {"stalled after a few bytes", server_.elevation_url("stall"), "", one_second_stall},
      {"connection refused", closed_port, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set for every case, so the one-second stall window does not carry over to the case after it.
    set_fetch_timeouts(c.timeouts);
    const TileSource source{"terrarium", c.url_template, "png", 15};
    // All cases ask for the same tile. If one failure were cached, the next case would be served
    // from disk and its expected error would not appear.
    const std::string url = tile_url(source, {5, 17, 11});
    const auto result = tile_url_and_fetch(source, {5, 17, 11});
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().starts_with(url + ": ")) << result.error();
    // Longer than the URL plus ": ", so some reason must follow the prefix.
    EXPECT_GT(result.error().size(), url.size() + 2) << result.error();
    EXPECT_NE(result.error().find(c.expected_text), std::string::npos) << result.error();
    EXPECT_FALSE(fs::exists("cache/terrarium/5/17/11.png"));
    EXPECT_TRUE(part_files().empty());
  }
}

// A download that fails its check never takes the tile's name, so a crash right after it cannot leave
// a broken file for the next run; a cached file that fails it is removed, and the next request
// downloads the tile again.
TEST_F(TileFetch, FilesThatFailTheCheckNeverStayInTheCache) {
  const TileKey key{9, 271, 179};
  const std::string path = tile_cache_path(elevation(), key);
  const Bytes good = tile_server::elevation_png(9, 271, 179);
  for (const char* fault : {"truncated", "notimage"}) {
    SCOPED_TRACE(fault);
    const auto damaged = tile_url_and_fetch(elevation(fault), key, decodes);
    // The download itself succeeds here and the check rejects it, so the error is the check's own
    // text without the URL prefix that failed downloads carry.
    ASSERT_FALSE(damaged.ok());
    EXPECT_TRUE(damaged.error().starts_with("PNG") || damaged.error().starts_with("not a PNG"))
        << damaged.error();
    EXPECT_FALSE(fs::exists("cache/" + path));
    EXPECT_TRUE(part_files().empty());
  }
  const auto fresh = tile_url_and_fetch(elevation(), key, decodes);
  ASSERT_TRUE(fresh.ok()) << fresh.error();
  EXPECT_EQ(*fresh, good);
  EXPECT_EQ(read_file("cache/" + path), good);

  // A broken file in the cache (written by an older version, or damaged on disk).
  std::ofstream("cache/" + path, std::ios::binary | std::ios::trunc) << "<html>";
  // The broken cached file costs the caller one failed call: that call makes no request and
  // removes the file, and only the following one downloads, raising the count by exactly one.
  const uint64_t requests = server_.request_count();
  const auto broken = tile_url_and_fetch(elevation(), key, decodes);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(server_.request_count(), requests);
  EXPECT_FALSE(fs::exists("cache/" + path));
  const auto again = tile_url_and_fetch(elevation(), key, decodes);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(server_.request_count(), requests + 1);
  EXPECT_EQ(read_file("cache/" + path), good);

  discard_cached_tile(path);
  EXPECT_FALSE(fs::exists("cache/" + path));
  discard_cached_tile("terrarium/0/0/0.png");  // nothing there: no error
}

// Temporary files of the tile left by a process that was killed before its rename go when the tile is
// stored next; those of running processes (this one included) and of other tiles stay.
TEST_F(TileFetch, StoringATileClearsItsStaleTemporaryFiles) {
  // The child leaves through _exit, so it runs neither exit handlers nor the fixture's teardown,
  // which would act on the parent's directory.
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  // The child must be reaped, because until then its process id still exists and would not look
  // dead.
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  const fs::path folder = "cache/terrarium/10/544";
  fs::create_directories(folder);
  // Builds row.pid.writer.part, for example "360.4242.17.part" for row 360, process 4242 and
  // writer 17.
  const auto name = [](std::string_view row, pid_t pid, int writer) {
    return fmt::format("{}.{}.{}.part", row, pid, writer);
  };
  // A name with no process id at all counts as stale too, as does any writer number of a dead
  // process.
  const std::vector<std::string> stale = {"360.part", name("360", dead, 0), name("360", dead, 17)};
  // The kept names guard against loose matching: "3600" begins with "360" but is another row, "x"
  // is not a process id, and the parent process stands for another program that is still running.
  const std::vector<std::string> kept = {name("360", ::getpid(), 999999), name("360", ::getppid(), 3),
                                         name("361", dead, 0), name("3600", dead, 0), "360.x.1.part",
                                         "360.png.part"};
  for (const auto& file : stale) std::ofstream(folder / file) << "half a tile";
  for (const auto& file : kept) std::ofstream(folder / file) << "half a tile";

  const auto bytes = tile_url_and_fetch(elevation(), {10, 544, 360});
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_EQ(read_file(folder / "360.png"), *bytes);
  for (const auto& file : stale) EXPECT_FALSE(fs::exists(folder / file)) << file;
  for (const auto& file : kept) EXPECT_TRUE(fs::exists(folder / file)) << file;
}

TEST_F(TileFetch, StoreFailuresStillReturnTheDownload) {
  const TileKey key{10, 544, 360};
  const Bytes served = tile_server::elevation_png(10, 544, 360);
  struct Case {
    const char* name;
    std::function<void()> prepare;
    bool needs_unprivileged;
  };
  // Each case blocks a different step: creating folders below a plain file, giving the tile a name
  // that a folder already holds, and creating a file in a folder without write permission.
  const Case cases[] = {
      {"cache is a file", [] { std::ofstream("cache") << "x"; }, false},
      {"tile path is a folder",
       [] { fs::create_directories("cache/terrarium/10/544/360.png/inside"); }, false},
      {"read-only folder",
       [] {
         fs::create_directories("cache/terrarium/10/544");
         // Permissions are replaced, not added, so the folder can still be listed and entered but
         // nothing can be created in it.
         fs::permissions("cache/terrarium/10/544", fs::perms::owner_read | fs::perms::owner_exec);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_unprivileged && ::geteuid() == 0) continue;  // root writes anyway
    std::error_code ec;
    fs::remove_all("cache", ec);
    c.prepare();
    const uint64_t before = server_.request_count();
    // The second round shows that the first stored nothing: a hit would leave the count one short.
    for (int round = 0; round < 2; ++round) {
      const auto bytes = tile_url_and_fetch(elevation(), key);
      ASSERT_TRUE(bytes.ok()) << bytes.error();
      EXPECT_EQ(*bytes, served);
    }
    EXPECT_EQ(server_.request_count(), before + 2);  // nothing cached, so both downloaded
    // Tests for a regular file, not mere existence, because one case puts a folder at this path.
    EXPECT_FALSE(fs::is_regular_file("cache/terrarium/10/544/360.png"));
    EXPECT_TRUE(part_files().empty());
    // Gives write permission back so the folder can be cleared later. Where the folder was never
    // created, the error goes to ec and is ignored.
    fs::permissions("cache/terrarium/10/544", fs::perms::owner_all, fs::perm_options::add, ec);
  }
}

// Several workers missing the cache for the same file at once: whatever order their writes and
// renames take, every caller gets the whole file, and so does anyone reading the cache meanwhile.
// The file is padded to 8 MiB so that the writes take long enough to overlap.
TEST_F(TileFetch, ConcurrentWritersNeverTearTheFile) {
  const TileKey key{15, 17426, 11510};
  const TileSource source = elevation("padded");
  Bytes served = tile_server::elevation_png(15, 17426, 11510);
  // Zero bytes after the image bring it to 8388608 bytes, matching what the padded URL serves and
  // still below the 10485760 limit on downloads.
  served.resize(8u << 20, 0);
  const fs::path path = "cache/" + tile_cache_path(source, key);
  constexpr int kThreads = 12;
  for (int round = 0; round < 3; ++round) {
    // Removes the previous round's file, so that every round starts with a cache miss. In the
    // first round there is nothing to remove.
    discard_cached_tile(tile_cache_path(source, key));
    // Twelve writers and the reader make 13 arrivals, and none proceeds before the last arrives,
    // which makes the fetches overlap.
    std::latch start(kThreads + 1);
    std::atomic<bool> done{false};
    // A plain int is enough: only the reader changes it, and it is read after that thread is
    // joined.
    int torn_reads = 0;
    std::thread reader([&] {
      start.arrive_and_wait();
      while (!done) {
        std::error_code ec;
        // A file that does not exist yet is not a torn read, but once the name exists its content
        // must be complete.
        if (fs::exists(path, ec) && read_file(path) != served) ++torn_reads;
      }
    });
    // Starting from an error makes a slot that was never filled count as a failure. Each writer
    // assigns only its own slot, so the vector needs no lock.
    std::vector<engine::Result<Bytes>> results(kThreads, engine::Error{"not run"});
    std::vector<std::thread> writers;
    for (int i = 0; i < kThreads; ++i)
      writers.emplace_back([&, i] {
        start.arrive_and_wait();
        results[size_t(i)] = tile_url_and_fetch(source, key);
      });
    for (auto& t : writers) t.join();
    // Set only after all writers have finished, so the reader keeps checking through the last
    // rename.
    done = true;
    reader.join();
    EXPECT_EQ(torn_reads, 0);
    for (const auto& r : results) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_TRUE(*r == served);
    }
    EXPECT_TRUE(read_file(path) == served);
    EXPECT_TRUE(part_files().empty());
  }
}

}  // namespace
}  // namespace torvane::terrain
