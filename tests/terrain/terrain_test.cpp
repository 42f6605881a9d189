#include "terrain/terrain.hpp"

#include <gtest/gtest.h>

#include "log_capture.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <numbers>
#include <set>
#include <thread>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "engine/log.hpp"
#include "engine/transform.hpp"
#include "world/geo.hpp"
#include "render/camera.hpp"
#include "render/scene.hpp"
#include "render/window.hpp"
#include "terrain/terrain_fetch.hpp"
#include "tile_gen.hpp"

namespace torvane::terrain {

void PrintTo(const TileKey& k, std::ostream* os) { *os << fmt::format("{}", k); }

namespace {

using engine::Visibility;
using namespace std::chrono_literals;

constexpr TileKey kRoot{0, 0, 0};

glm::dvec3 tile_center(const TileKey& k) {
  const double lat = mercator_row_latitude(k.z, k.y + 0.5);
  const double lon = ((k.x + 0.5) / std::ldexp(1.0, k.z) * 360.0 - 180.0) * geo::rad_per_deg;
  return geo::ellipsoid_point(lat, lon);
}

// A small tile: heights from `h(row, column)`, a single triangle and a 1 x 1 image.
template <class H>
TileData make_tile(const TileKey& k, H h) {
  TileData d;
  for (int r = 0; r < kGridSide; ++r)
    for (int c = 0; c < kGridSide; ++c) d.heights.push_back(float(h(r, c)));
  d.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  d.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
  d.uvs = {{0, 0}, {1, 0}, {0, 1}};
  d.indices = {0, 1, 2};
  d.pixels = {10, 20, 30, 255};
  d.width = d.height = d.mip_count = 1;
  d.center = tile_center(k);
  return d;
}
TileData make_tile(const TileKey& k, float height = 0.0f) {
  return make_tile(k, [=](int, int) { return height; });
}

TileLoaded loaded_entry(const TileKey& k, uint64_t last_used, uint64_t ready_frame,
                        engine::Entity e = engine::Entity::null()) {
  return TileLoaded{{}, e, tile_center(k), last_used, ready_frame};
}

using torvane::test::LogCapture;

// ---- the per-frame system, driven through a schedule with channels the test holds ----

class TerrainUpdate : public ::testing::Test {
 protected:
  TerrainUpdate() {
    auto [req_tx, req_rx] = engine::make_channel<TileKey>();
    auto [res_tx, res_rx] = engine::make_channel<TileResult>();
    Terrain t;
    t.requests = std::move(req_tx);
    t.results = std::move(res_rx);
    world.insert_resource(std::move(t));
    requests = std::move(req_rx);
    results = std::move(res_tx);
    schedule.add(engine::system("torvane::terrain::update_terrain", update_terrain));
    camera = world.spawn_with(render::Camera3d{}, geo::GeoPos{camera_at(46.5, 7.5, 2000.0)});
  }

  static glm::dvec3 camera_at(double lat, double lon, double height) {
    const double la = lat * geo::rad_per_deg, lo = lon * geo::rad_per_deg;
    return geo::ellipsoid_point(la, lo) + geo::up_at(la, lo) * height;
  }

  Terrain& terrain() { return *world.resource<Terrain>(); }
  void run(int times = 1) {
    for (int i = 0; i < times; ++i) schedule.run(world);
  }
  std::vector<TileKey> sent() {
    std::vector<TileKey> keys;
    while (auto k = requests.try_recv()) keys.push_back(*k);
    return keys;
  }
  void deliver(const TileKey& k) { ASSERT_TRUE(results.send(TileResult{k, make_tile(k)})); }
  void fail(const TileKey& k, std::string text) { ASSERT_TRUE(results.send(TileResult{k, engine::Error{std::move(text)}})); }
  TileLoaded* loaded(const TileKey& k) {
    auto it = terrain().tiles.find(k);
    return it == terrain().tiles.end() ? nullptr : std::get_if<TileLoaded>(&it->second);
  }
  Visibility visibility(const TileKey& k) {
    const TileLoaded* t = loaded(k);
    const Visibility* v = t ? world.get<Visibility>(t->entity) : nullptr;
    return v ? *v : Visibility::Visible;  // Visible is never written by the tile system
  }

  // Runs without effect, then takes in the waiting result once `fix` leaves one camera.
  template <class Fix>
  void expect_idle_until(Fix fix) {
    run();
    deliver({1, 0, 0});
    run(3);
    EXPECT_EQ(terrain().frame, 0u);
    EXPECT_TRUE(terrain().tiles.empty());
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(terrain().loading + terrain().loaded + terrain().shown, 0u);
    fix();
    run();
    EXPECT_EQ(terrain().frame, 1u);
    EXPECT_NE(loaded({1, 0, 0}), nullptr);
  }

  engine::World world;
  engine::Schedule schedule;
  engine::Receiver<TileKey> requests;
  engine::Sender<TileResult> results;
  engine::Entity camera;
};

TEST_F(TerrainUpdate, FirstRunRequestsTheRootAndTheGroundBelowTheCamera) {
  // From an empty table the tiles over the point below the camera are asked for at once, down to
  // where they are expected to stop being refined: the lower the camera, the finer.
  const struct {
    double height;
    uint8_t deepest;
  } cases[] = {{100.0, 17}, {2000.0, 15}, {20000.0, 12}, {7e7, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.height);
    Terrain& t = terrain();
    t.tiles.clear();
    t.in_flight = 0;
    world.get<geo::GeoPos>(camera)->ecef = camera_at(46.5, 7.5, c.height);
    run();
    std::vector<TileKey> expected;
    for (uint8_t z = 0; z <= c.deepest; ++z) expected.push_back(tile_point_at(46.5, 7.5, z)->key);
    EXPECT_EQ(sent(), expected);
    EXPECT_EQ(t.in_flight, expected.size());
    EXPECT_EQ(t.loading, expected.size());
    EXPECT_EQ(t.shown, 0u);
    EXPECT_EQ(t.loaded, 0u);
    ASSERT_EQ(t.tiles.size(), expected.size());
    for (const TileKey& k : expected) EXPECT_TRUE(std::holds_alternative<TilePending>(t.tiles.at(k)));
  }
}

TEST_F(TerrainUpdate, RootArrivesHiddenRequestsItsChildrenAndShowsNextRun) {
  run();
  sent();
  TileData expected = make_tile(kRoot);
  deliver(kRoot);
  run();  // B = 2
  const TileLoaded* root = loaded(kRoot);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->last_used, 2u);
  EXPECT_EQ(root->ready_frame, 5u);
  EXPECT_EQ(root->heights.size(), size_t(kGridVertices));
  // The child below the camera was asked for with the root.
  EXPECT_EQ(sent(), (std::vector<TileKey>{{1, 0, 0}, {1, 0, 1}, {1, 1, 1}}));
  EXPECT_EQ(terrain().in_flight, 18u);
  EXPECT_EQ(terrain().shown, 1u);
  EXPECT_EQ(terrain().loaded, 1u);

  const engine::Entity e = root->entity;
  ASSERT_TRUE(world.alive(e));
  EXPECT_EQ(*world.get<Visibility>(e), Visibility::Hidden);
  EXPECT_EQ(world.get<engine::Name>(e)->value, "tile 0/0/0");
  EXPECT_EQ(world.get<geo::GeoPos>(e)->ecef, expected.center);
  EXPECT_EQ(*world.get<engine::Transform>(e), engine::Transform{});
  EXPECT_TRUE(world.has<engine::GlobalTransform>(e));
  EXPECT_TRUE(world.has<engine::InheritedVisibility>(e));
  EXPECT_TRUE(world.has<render::NotShadowCaster>(e));
  // The finest level of detail is the built index list; the coarser ones follow it on the same vertices.
  const render::Mesh& mesh = *world.get<render::Mesh3d>(e)->mesh;
  ASSERT_EQ(mesh.lods.size(), size_t(kTileLods));
  EXPECT_EQ(mesh.lods[0], (render::IndexRange{0, uint32_t(expected.indices.size())}));
  EXPECT_EQ(std::vector<uint32_t>(mesh.indices.begin(), mesh.indices.begin() + expected.indices.size()), expected.indices);
  EXPECT_EQ(mesh.lods.back().first + mesh.lods.back().count, mesh.indices.size());
  EXPECT_EQ(*world.get<render::MeshLod>(e), render::MeshLod{});
  EXPECT_EQ(world.get<render::Mesh3d>(e)->mesh->uvs, expected.uvs);
  const auto& material = *world.get<render::MeshMaterial3d>(e)->material;
  EXPECT_EQ(material.perceptual_roughness, 1.0f);
  EXPECT_EQ(material.reflectance, 0.1f);
  EXPECT_FALSE(material.double_sided);
  ASSERT_TRUE(material.base_color_texture);
  EXPECT_EQ(material.base_color_texture->pixels, expected.pixels);
  EXPECT_FALSE(material.base_color_texture->keep_pixels);

  // The height query uses the tile at once; it stands in for its parent only from B + 3.
  EXPECT_TRUE(terrain_height_at(terrain(), 10.0, 20.0).has_value());
  EXPECT_FALSE(tile_loaded_at_zoom(terrain(), 10.0, 20.0, 0));

  run();  // B + 1
  EXPECT_EQ(*world.get<Visibility>(e), Visibility::Inherited);
  const engine::Tick changed = world.changed_tick<Visibility>(e);
  run();  // B + 2: no write when nothing changes
  EXPECT_EQ(world.changed_tick<Visibility>(e), changed);
  EXPECT_FALSE(tile_loaded_at_zoom(terrain(), 10.0, 20.0, 0));
  run();  // B + 3
  EXPECT_TRUE(tile_loaded_at_zoom(terrain(), 10.0, 20.0, 0));
}

TEST_F(TerrainUpdate, ChildrenReplaceTheirParentOnlyWhenAllFourAreReady) {
  run();
  deliver(kRoot);
  run();  // 2
  const auto children = kRoot.children();
  sent();
  for (int i = 0; i < 3; ++i) deliver(children[i]);
  run();  // 3: three arrive, ready at 6
  run();  // 4
  deliver(children[3]);
  run();  // 5: the last arrives, ready at 8
  for (uint64_t frame = 5; frame <= 7; ++frame) {
    SCOPED_TRACE(frame);
    EXPECT_EQ(terrain().frame, frame);
    EXPECT_EQ(visibility(kRoot), Visibility::Inherited);
    for (const TileKey& c : children) EXPECT_EQ(visibility(c), Visibility::Hidden);
    EXPECT_EQ(terrain().max_zoom, 0);
    run();
  }
  EXPECT_EQ(terrain().frame, 8u);
  EXPECT_EQ(visibility(kRoot), Visibility::Hidden);
  for (const TileKey& c : children) EXPECT_EQ(visibility(c), Visibility::Inherited);
  EXPECT_EQ(terrain().shown, 4u);
  EXPECT_EQ(terrain().max_zoom, 1);
}

TEST_F(TerrainUpdate, SixtyWantedAreRequestedNearestFirstAtMostFortyEightAtATime) {
  // Every tile splits; zoom 0 to 2 are loaded and ready, so the 16 tiles of zoom 2 ask for their
  // children, at distances set by their centres. One of them already has its children (not ready,
  // farther away): the walk goes on below them and asks for their children in distance order too.
  Terrain& t = terrain();
  t.detail = 1e9;
  world.get<geo::GeoPos>(camera)->ecef = glm::dvec3(0.0);
  t.tiles[kRoot] = loaded_entry(kRoot, 0, 0);
  for (const TileKey& a : kRoot.children()) {
    t.tiles[a] = loaded_entry(a, 0, 0);
    for (const TileKey& b : a.children()) t.tiles[b] = loaded_entry(b, 0, 0);
  }
  std::vector<std::pair<int, TileKey>> parents;  // (rank, key)
  std::vector<TileKey> ahead;
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 4; ++x) {
      const TileKey k{2, x, y};
      const int rank = int((y * 4 + x) * 7 % 16);
      std::get<TileLoaded>(t.tiles[k]).center = glm::dvec3(1e9 + 1e7 * rank, 0.0, 0.0);
      if (rank == 3) {
        for (const TileKey& c : k.children()) {
          t.tiles[c] = loaded_entry(c, 0, 1000);
          std::get<TileLoaded>(t.tiles[c]).center = glm::dvec3(3e9, 0.0, 0.0);
        }
        // Walked depth first, the last child first.
        for (int c = 3; c >= 0; --c)
          for (const TileKey& g : k.children()[size_t(c)].children()) ahead.push_back(g);
      } else {
        parents.emplace_back(rank, k);
      }
    }
  }
  std::sort(parents.begin(), parents.end(), [](auto& a, auto& b) { return a.first < b.first; });
  std::vector<TileKey> wanted;
  for (const auto& [rank, k] : parents)
    for (const TileKey& c : k.children()) wanted.push_back(c);
  ASSERT_EQ(wanted.size(), 60u);

  run();
  const std::vector<TileKey> first = sent();
  EXPECT_EQ(first, std::vector<TileKey>(wanted.begin(), wanted.begin() + 48));
  EXPECT_EQ(terrain().in_flight, 48u);
  run();
  EXPECT_TRUE(sent().empty());

  // Delivered tiles lie farthest of all here: what they want comes last.
  const auto deliver_far = [&](const TileKey& k) {
    TileData data = make_tile(k);
    data.center = glm::dvec3(5e9, 0.0, 0.0);
    ASSERT_TRUE(results.send(TileResult{k, std::move(data)}));
  };
  for (int i = 0; i < 5; ++i) deliver_far(first[i]);
  run();
  EXPECT_EQ(sent(), std::vector<TileKey>(wanted.begin() + 48, wanted.begin() + 53));
  EXPECT_EQ(terrain().in_flight, 48u);

  for (size_t i = 5; i < first.size(); ++i) deliver_far(first[i]);
  run();
  const std::vector<TileKey> last = sent();
  ASSERT_EQ(last.size(), 43u);
  EXPECT_EQ(std::vector<TileKey>(last.begin(), last.begin() + 7), std::vector<TileKey>(wanted.begin() + 53, wanted.end()));
  EXPECT_EQ(std::vector<TileKey>(last.begin() + 7, last.begin() + 23), ahead);
  for (size_t i = 23; i < last.size(); ++i) {
    const TileLoaded* parent = loaded(TileKey{3, last[i].x / 2, last[i].y / 2});
    EXPECT_TRUE(parent && parent->ready_frame > terrain().frame) << last[i].x << "," << last[i].y;
  }
  EXPECT_EQ(terrain().loading, 48u);
}

TEST_F(TerrainUpdate, FromAnEmptyTableTheGroundUnderTheCameraArrivesAtOnce) {
  // Every request is answered before the next run (a warm cache). The tiles below the camera are asked
  // for in the first run, so zoom 11 there arrives in frame 2 and is ready in frame 5, not a zoom level
  // per frame (frame 16).
  uint64_t arrived = 0;
  for (int i = 0; i < 60 && !tile_loaded_at_zoom(terrain(), 46.5, 7.5, 11); ++i) {
    run();
    if (!arrived && loaded(tile_point_at(46.5, 7.5, 11)->key)) arrived = terrain().frame;
    for (const TileKey& k : sent()) deliver(k);
  }
  EXPECT_EQ(arrived, 2u);
  EXPECT_EQ(terrain().frame, 5u);
  // Nothing is shown before it is ready, and every shown tile's parent is hidden.
  for (const auto& [key, state] : terrain().tiles) {
    const auto* tile = std::get_if<TileLoaded>(&state);
    if (tile && visibility(key) == Visibility::Inherited) EXPECT_LE(tile->ready_frame, terrain().frame) << int(key.z) << "/" << key.x << "/" << key.y;
  }
}

TEST_F(TerrainUpdate, EqualDistancesKeepTheOrderOfTheDepthFirstWalk) {
  // The four tiles of zoom 1 are equally far; the walk takes the last pushed (south-east) first.
  Terrain& t = terrain();
  t.detail = 1e9;
  world.get<geo::GeoPos>(camera)->ecef = glm::dvec3(0.0);
  t.tiles[kRoot] = loaded_entry(kRoot, 0, 0);
  for (const TileKey& a : kRoot.children()) {
    t.tiles[a] = loaded_entry(a, 0, 0);
    std::get<TileLoaded>(t.tiles[a]).center = glm::dvec3(0.0, 0.0, 1e9);
  }
  std::vector<TileKey> expected;
  for (const TileKey& a : {TileKey{1, 1, 1}, TileKey{1, 0, 1}, TileKey{1, 1, 0}, TileKey{1, 0, 0}})
    for (const TileKey& c : a.children()) expected.push_back(c);
  run();
  EXPECT_EQ(sent(), expected);
}

TEST_F(TerrainUpdate, FailedTileIsRetriedOnlyAfterSixHundredFrames) {
  LogCapture capture({"torvane::terrain"});
  Terrain& t = terrain();
  t.tiles[kRoot] = TilePending{};
  t.in_flight = 1;
  t.frame = 99;
  const auto before = std::chrono::steady_clock::now();
  fail(kRoot, "timed out");
  run();  // 100
  auto& failed = std::get<TileFailed>(t.tiles.at(kRoot));
  EXPECT_EQ(failed.failed_frame, 100u);
  EXPECT_GE(failed.failed_at, before);
  EXPECT_EQ(t.in_flight, 0u);
  EXPECT_EQ(t.failed, 1u);
  failed.failed_at = std::chrono::steady_clock::now() + 1h;  // frames alone decide here
  t.frame = 699;
  run();  // 700
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(std::holds_alternative<TileFailed>(t.tiles.at(kRoot)));
  run();  // 701
  EXPECT_EQ(sent(), std::vector<TileKey>{kRoot});
  EXPECT_TRUE(std::holds_alternative<TilePending>(t.tiles.at(kRoot)));
  EXPECT_EQ(t.failed, 0u);
  EXPECT_EQ(t.in_flight, 1u);
}

// At a few frames per second 600 frames are minutes; ten seconds of wall time bring the retry
// forward, and the tile that failed once loads.
TEST_F(TerrainUpdate, TransientFailureIsRetriedAfterTenSecondsAndLoads) {
  LogCapture capture({"torvane::terrain"});
  run();
  ASSERT_EQ(sent().front(), kRoot);
  fail(kRoot, "HTTP status 503");
  run(3);
  EXPECT_TRUE(sent().empty());
  std::get<TileFailed>(terrain().tiles.at(kRoot)).failed_at -= kRetryAfterTime;  // ten seconds later
  run();
  EXPECT_EQ(terrain().frame, 5u);
  ASSERT_EQ(sent(), std::vector<TileKey>{kRoot});
  deliver(kRoot);
  run();
  EXPECT_NE(loaded(kRoot), nullptr);
  EXPECT_EQ(terrain().failed, 0u);
}

TEST(TileRetry, AfterSixHundredFramesOrTenSecondsWhicheverComesFirst) {
  const auto t0 = std::chrono::steady_clock::now();
  const TileFailed failed{100, t0};
  struct Case {
    uint64_t frame;
    std::chrono::steady_clock::duration later;
    bool due;
  };
  const Case cases[] = {
      {101, 0s, false},   {700, 9999ms, false}, {701, 0s, true},
      {101, 10s, true},   {700, 10s, true},     {5000, 1h, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "frame " << c.frame << ", " << c.later.count() << " ns later");
    EXPECT_EQ(retry_due(failed, c.frame, t0 + c.later), c.due);
  }
}

TEST_F(TerrainUpdate, EachFailureIsWarnedAndCounted) {
  LogCapture capture({"torvane::terrain"});
  fail({1, 0, 0}, "timed out");
  fail({3, 5, 2}, "cannot decode");
  run();
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{"warning|tile TileKey { z: 1, x: 0, y: 0 } failed: timed out",
                                                       "warning|tile TileKey { z: 3, x: 5, y: 2 } failed: cannot decode"}));
  EXPECT_EQ(terrain().failed, 2u);
  EXPECT_TRUE(std::holds_alternative<TileFailed>(terrain().tiles.at({1, 0, 0})));
  EXPECT_TRUE(std::holds_alternative<TileFailed>(terrain().tiles.at({3, 5, 2})));
}

TEST_F(TerrainUpdate, UnvisitedTilesOfZoomThreeAndFinerAreEvictedAfter601Frames) {
  // With detail 0 nothing splits, so only the root is visited.
  Terrain& t = terrain();
  t.detail = 0.0;
  const std::vector<TileKey> keys = {kRoot, {1, 1, 0}, {2, 2, 1}, {3, 4, 2}, {9, 300, 200}};
  std::vector<engine::Entity> entities;
  for (const TileKey& k : keys) {
    entities.push_back(world.spawn_with(Visibility::Hidden));
    t.tiles[k] = loaded_entry(k, 100, 0, entities.back());
  }
  t.frame = 699;
  run();  // 700
  EXPECT_EQ(t.tiles.size(), keys.size());
  run();  // 701
  EXPECT_EQ(t.loaded, keys.size());  // counted in the run that evicts them
  for (size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(int(keys[i].z));
    const bool kept = keys[i].z < 3;
    EXPECT_EQ(t.tiles.contains(keys[i]), kept);
    EXPECT_EQ(world.alive(entities[i]), kept);
  }
  EXPECT_EQ(std::get<TileLoaded>(t.tiles.at(kRoot)).last_used, 701u);
}

TEST_F(TerrainUpdate, WithoutACameraNothingHappensAndResultsWait) {
  world.remove<render::Camera3d>(camera);
  world.spawn_with(geo::GeoPos{});  // a GeoPos alone is no camera
  expect_idle_until([&] { world.insert(camera, render::Camera3d{}); });
}

TEST_F(TerrainUpdate, WithTwoCamerasNothingHappens) {
  const engine::Entity second = world.spawn_with(render::Camera3d{}, geo::GeoPos{});
  expect_idle_until([&] { world.despawn(second); });
}

TEST_F(TerrainUpdate, OutsideTheViewTilesAreRefinedOnlyNearTheCamera) {
  // Streams until nothing more is asked for; returns the loaded keys.
  auto stream = [&] {
    for (int i = 0; i < 150; ++i) {
      run();
      for (const TileKey& k : sent()) deliver(k);
    }
    std::set<std::pair<int, std::pair<uint32_t, uint32_t>>> keys;
    for (const auto& [k, state] : terrain().tiles)
      if (std::holds_alternative<TileLoaded>(state)) keys.insert({k.z, {k.x, k.y}});
    return keys;
  };
  const auto all_round = stream();

  // The same camera looking north with a 60 degree lens in a 960 x 540 window.
  const double la = 46.5 * geo::rad_per_deg, lo = 7.5 * geo::rad_per_deg;
  const glm::dquat looking_north = glm::quat_cast(glm::dmat3(geo::east_at(lo), geo::up_at(la, lo), -geo::north_at(la, lo)));
  world.insert(camera, geo::GeoRot{looking_north});
  render::Projection lens;
  lens.aspect = 16.0f / 9.0f;
  world.insert(camera, lens);
  world.insert_resource(render::WindowState{960, 540, 1.0});
  const TerrainView view = terrain_view(world.get<geo::GeoPos>(camera)->ecef, &looking_north, &lens, 540.0);
  EXPECT_NEAR(view.detail_scale, 0.6, 1e-6);
  const auto viewed = stream();  // tiles no longer wanted stay loaded until evicted; count the refined ones
  std::set<std::pair<int, std::pair<uint32_t, uint32_t>>> refined;
  for (const auto& [k, state] : terrain().tiles) {
    const auto* tile = std::get_if<TileLoaded>(&state);
    if (!tile || tile->last_used != terrain().frame) continue;
    refined.insert({k.z, {k.x, k.y}});
    if (k.z == 0) continue;
    // Its parent was split: in view, or within about its own size of the camera.
    const TileKey parent{uint8_t(k.z - 1), k.x / 2, k.y / 2};
    const double size = tile_ground_size(parent);
    const glm::dvec3 center = loaded(parent)->center;
    if (!tile_in_view(view, center, size)) {
      EXPECT_GT(size * kOutOfViewDetail, tile_distance(size, center, view.position)) << int(k.z) << " " << k.x << " " << k.y;
    }
  }
  EXPECT_LT(refined.size() * 2, all_round.size()) << refined.size() << " of " << all_round.size();
}

// ---- selection rules ----

TEST(TileSelection, TheViewScalesDetailAndBoundsACone) {
  const glm::dvec3 at(6378137.0, 0.0, 0.0);
  TerrainView v = terrain_view(at, nullptr, nullptr, 0.0);
  EXPECT_EQ(v.detail_scale, 1.0);
  EXPECT_TRUE(tile_in_view(v, -at, 10.0)) << "without a known view everything is in it";

  render::Projection lens;  // 60 degrees high
  lens.aspect = 16.0f / 9.0f;
  struct Case {
    double height, fov_deg, scale;
  };
  for (const Case c : {Case{900, 60, 1.0}, Case{540, 60, 0.6}, Case{900, 90, 0.5773503}, Case{0, 60, 1.0}}) {
    lens.fov_y = float(c.fov_deg * std::numbers::pi / 180.0);
    EXPECT_NEAR(terrain_view(at, nullptr, &lens, c.height).detail_scale, c.scale, 1e-6) << c.height << " " << c.fov_deg;
  }
  lens.fov_y = float(std::numbers::pi / 3.0);
  const glm::dquat turn(1.0, 0.0, 0.0, 0.0);  // looking along -z
  v = terrain_view(at, &turn, &lens, 900.0);
  EXPECT_NEAR(v.cone_half_angle, std::atan(std::hypot(std::tan(std::numbers::pi / 6.0) * 16.0 / 9.0, std::tan(std::numbers::pi / 6.0))), 1e-6);
  const glm::dvec3 ahead(0.0, 0.0, -1.0), aside(0.0, 1.0, 0.0);
  EXPECT_TRUE(tile_in_view(v, at + ahead * 1e5, 1000.0));
  EXPECT_FALSE(tile_in_view(v, at - ahead * 1e5, 1000.0)) << "behind";
  EXPECT_FALSE(tile_in_view(v, at + aside * 1e5, 1000.0)) << "beside";
  EXPECT_TRUE(tile_in_view(v, at - ahead * 1e4, 2e4)) << "the camera stands on it";
  EXPECT_TRUE(tile_in_view(v, at + aside * 1e5 + ahead * 1e4, 1.5e5)) << "it reaches into the view";
}

TEST(TileSelection, LevelOfDetailKeepsTheErrorOnScreenWithinAPixel) {
  // A tilted plane is drawn exactly at every level; a bump on an odd vertex is lost from level 1 on.
  std::vector<glm::vec3> grid(kGridVertices);
  for (int r = 0; r < kGridSide; ++r)
    for (int c = 0; c < kGridSide; ++c) grid[size_t(r * kGridSide + c)] = glm::vec3(c * 10.0f, -r * 10.0f, c * 3.0f + r);
  for (float e : tile_lod_errors(grid)) EXPECT_NEAR(e, 0.0f, 1e-3f);
  grid[size_t(5 * kGridSide + 7)].z += 12.0f;
  const auto errors = tile_lod_errors(grid);
  EXPECT_EQ(errors[0], 0.0f);
  for (int level = 1; level < kTileLods; ++level) EXPECT_NEAR(errors[size_t(level)], 12.0f, 1e-3f) << level;

  // An error of e metres is one pixel at e times the pixels per radian.
  const std::array<float, kTileLods> rising{0.0f, 1.0f, 4.0f, 16.0f};
  struct Case {
    double distance;
    uint8_t level;
  };
  for (const Case c : {Case{100.0, 0}, Case{1000.0, 1}, Case{4000.0, 2}, Case{15999.0, 2}, Case{16000.0, 3}})
    EXPECT_EQ(tile_lod(rising, c.distance, 1000.0), c.level) << c.distance;
}

TEST(TileSelection, RefinementCompareGroundSizeWithDistance) {
  const glm::dvec3 c(6378137.0, 0.0, 0.0);
  // 1000 m tile, centre 3000 m away: 3000 - 710 = 2290 < 3000.
  EXPECT_DOUBLE_EQ(tile_distance(1000.0, c, c + glm::dvec3(0.0, 3000.0, 0.0)), 2290.0);
  EXPECT_EQ(tile_distance(1000.0, c, c), 1.0);
  EXPECT_EQ(tile_distance(1000.0, c, glm::dvec3(NAN)), 1.0);
  struct Case {
    uint8_t z;
    double size, distance, detail;
    bool split;
  };
  const Case cases[] = {
      {16, 1000.0, 2290.0, 3.0, true},   {17, 1000.0, 1.0, 1e12, false}, {16, 1000.0, 3000.0, 3.0, false},
      {16, 1000.0, 2999.0, 3.0, true},   {0, 1.0, 1.0, NAN, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << int(k.z) << " " << k.size << " " << k.distance << " " << k.detail);
    EXPECT_EQ(tile_wants_split(k.z, k.size, k.distance, k.detail), k.split);
  }
  // Ground size follows the middle row's latitude: the equator's length at the root.
  EXPECT_DOUBLE_EQ(tile_ground_size(kRoot), kEquatorLength);
  EXPECT_NEAR(tile_ground_size({1, 0, 0}), std::cos(mercator_row_latitude(1, 0.5)) * kEquatorLength / 2, 1e-6);
}

TEST(TileKeyText, DebugTextListsZoomFirst) {
  EXPECT_EQ(fmt::format("{}", TileKey{3, 5, 2}), "TileKey { z: 3, x: 5, y: 2 }");
}

// ---- workers ----

TEST(TileWorkers, EightServeInParallelAndEndWhenTerrainIsDropped) {
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
  };
  auto gate = std::make_shared<Gate>();
  // Each build waits for all eight to be under way at once.
  auto builder = [gate](const TileKey& k) -> engine::Result<TileData> {
    std::unique_lock lock(gate->m);
    ++gate->arrived;
    gate->cv.notify_all();
    gate->cv.wait(lock, [&] { return gate->arrived >= kTileWorkers; });  // hangs unless in parallel
    return make_tile(k);
  };
  engine::App app;
  app.add_plugin(TerrainPlugin(builder));
  Terrain& t = *app.world.resource<Terrain>();
  EXPECT_TRUE(t.tiles.empty());
  EXPECT_EQ(t.frame, 0u);
  EXPECT_EQ(t.detail, 3.0);
  EXPECT_EQ(t.in_flight + t.loaded + t.shown + t.loading + t.failed + t.max_zoom, 0u);
  EXPECT_TRUE(app.schedule(engine::Label::Update).contains("torvane::terrain::update_terrain"));

  std::set<std::pair<uint32_t, uint32_t>> asked, answered;
  for (uint32_t i = 0; i < 8; ++i) {
    ASSERT_TRUE(t.requests.send(TileKey{3, i, 7 - i}));
    asked.insert({i, 7 - i});
  }
  for (int i = 0; i < 8; ++i) {
    auto r = t.results.recv();
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->outcome.ok()) << r->outcome.error();
    answered.insert({r->key.x, r->key.y});
  }
  EXPECT_EQ(answered, asked);

  EXPECT_EQ(t.workers->running(), size_t(kTileWorkers));

  // Dropping Terrain ends and joins the idle workers; the last of them closes the result channel.
  const engine::Receiver<TileResult> results = t.results;
  app.world.remove_resource<Terrain>();
  EXPECT_TRUE(results.senders_gone());
}

// Workers in the middle of a download when Terrain goes (at exit, say) give up at once, keys still
// waiting are never started, and every thread has ended by the time the resource is gone: none runs
// on into the process's exit.
TEST(TileWorkers, DroppingTerrainAbortsDownloadsAndJoinsEveryWorker) {
  tile_server::TileServer server;
  const TileSource stalled{"terrarium", server.elevation_url("stall"), "png", 15};
  std::latch downloading(kTileWorkers);
  std::atomic<int> finished{0};
  TileBuilder builder = [&](const TileKey& k) -> engine::Result<TileData> {
    downloading.count_down();
    auto file = tile_url_and_fetch(stalled, k);  // the server sends a few bytes, then nothing
    ++finished;
    return engine::Error{file ? "unexpected file" : file.error()};
  };
  engine::App app;
  app.add_plugin(TerrainPlugin(builder));
  Terrain& t = *app.world.resource<Terrain>();
  for (uint32_t i = 0; i < kTileWorkers + 4; ++i) ASSERT_TRUE(t.requests.send(TileKey{15, 9001 + i, 9001}));
  downloading.wait();
  app.world.remove_resource<Terrain>();
  EXPECT_EQ(finished, kTileWorkers);
}

TEST(TileWorkers, WorkerWhoseResultsAreNotTakenFinishesItsTileAndEnds) {
  auto [req_tx, req_rx] = engine::make_channel<TileKey>();
  auto [res_tx, res_rx] = engine::make_channel<TileResult>();
  auto started = std::make_shared<std::promise<void>>();
  auto proceed = std::make_shared<std::promise<void>>();
  auto builds = std::make_shared<std::atomic<int>>(0);
  std::shared_future<void> go = proceed->get_future().share();
  TileBuilder builder = [=](const TileKey& k) -> engine::Result<TileData> {
    if (builds->fetch_add(1) == 0) started->set_value();
    go.wait();
    return make_tile(k);
  };
  req_tx.send({5, 1, 1});
  req_tx.send({5, 2, 2});
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ended = done->get_future();
  std::thread([rx = req_rx, tx = std::move(res_tx), builder, done] {
    run_tile_worker(rx, tx, builder);
    done->set_value();
  }).detach();

  started->get_future().wait();
  { auto gone = std::move(res_rx); }
  proceed->set_value();
  ended.wait();
  EXPECT_EQ(builds->load(), 1);
  auto left = req_rx.try_recv();
  ASSERT_TRUE(left);
  EXPECT_EQ(*left, (TileKey{5, 2, 2}));
}

TEST(TileWorkers, BuildThatThrowsFailsTheTileAndTheWorkerGoesOn) {
  auto [req_tx, req_rx] = engine::make_channel<TileKey>();
  auto [res_tx, res_rx] = engine::make_channel<TileResult>();
  req_tx.send({4, 1, 1});
  req_tx.send({4, 2, 2});
  { auto last = std::move(req_tx); }  // the worker returns once both are done
  run_tile_worker(req_rx, res_tx, [](const TileKey& k) -> engine::Result<TileData> {
    if (k.x == 1) throw std::runtime_error("out of memory");
    return make_tile(k);
  });
  auto first = res_rx.try_recv();
  ASSERT_TRUE(first);
  ASSERT_FALSE(first->outcome.ok());
  EXPECT_EQ(first->outcome.error(), "out of memory");
  auto second = res_rx.try_recv();
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->outcome.ok());
}

// ---- ground-height queries ----

class TerrainQuery : public ::testing::Test {
 protected:
  template <class H>
  void load(const TileKey& k, H h, uint64_t ready_frame = 0) {
    TileLoaded tile = loaded_entry(k, 0, ready_frame);
    tile.heights = make_tile(k, h).heights;
    t.tiles[k] = std::move(tile);
  }
  void load(const TileKey& k, float height, uint64_t ready_frame = 0) {
    load(k, [=](int, int) { return height; }, ready_frame);
  }
  std::optional<double> height(double lat, double lon) { return terrain_height_at(t, lat, lon); }

  Terrain t;
};

TEST_F(TerrainQuery, EmptyTableAndRootOnly) {
  const std::pair<double, double> points[] = {{0.0, 0.0}, {47.3, 8.5}, {-33.9, 151.2}, {85.0, -179.9}};
  for (auto [lat, lon] : points) {
    EXPECT_FALSE(height(lat, lon).has_value());
    EXPECT_EQ(finest_loaded_zoom(t, lat, lon), 0);
    for (int z = 0; z <= 17; ++z) EXPECT_FALSE(tile_loaded_at_zoom(t, lat, lon, uint8_t(z)));
  }
  load(kRoot, 250.0f);
  for (auto [lat, lon] : points) {
    EXPECT_EQ(height(lat, lon), 250.0);
    EXPECT_EQ(finest_loaded_zoom(t, lat, lon), 0);
    EXPECT_TRUE(tile_loaded_at_zoom(t, lat, lon, 0));
  }
}

TEST_F(TerrainQuery, FinestLoadedTileAnswersWhateverItsReadiness) {
  const double lat = 46.55, lon = 7.98;
  const TileKey fine = tile_point_at(lat, lon, 17)->key;
  const TileKey coarse = tile_point_at(lat, lon, 16)->key;
  ASSERT_EQ(fine.x / 2, coarse.x);
  load(coarse, 1600.0f);
  t.frame = 50;
  struct Case {
    const char* what;
    TileState fine;
    double height;
    uint8_t finest;
  };
  TileLoaded arriving = loaded_entry(fine, 50, 53);
  arriving.heights.assign(kGridVertices, 1700.0f);
  const Case cases[] = {
      {"pending", TilePending{}, 1600.0, 16},
      {"failed", TileFailed{40}, 1600.0, 16},
      {"arrived this frame", arriving, 1700.0, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    t.tiles[fine] = c.fine;
    EXPECT_EQ(height(lat, lon), c.height);
    EXPECT_EQ(finest_loaded_zoom(t, lat, lon), c.finest);
    EXPECT_FALSE(tile_loaded_at_zoom(t, lat, lon, 17));
  }
  t.frame = 53;
  EXPECT_TRUE(tile_loaded_at_zoom(t, lat, lon, 17));
  EXPECT_EQ(finest_loaded_zoom(t, lat, lon), 17);
}

TEST_F(TerrainQuery, HeightsInterpolateTheGridBilinearly) {
  // A bilinear function of the grid coordinates is reproduced exactly inside every cell.
  auto h = [](double row, double col) { return 3.0 * col + 5.0 * row + 0.25 * row * col - 100.0; };
  const TileKey k{12, 2132, 1443};
  load(k, [&](int r, int c) { return h(r, c); });
  const double side = std::ldexp(1.0, k.z);
  const std::pair<double, double> cells[] = {{0.01, 0.02}, {16.0, 16.0}, {19.9, 7.3}, {0.25, 31.5}, {31.99, 0.5}};
  for (auto [gy, gx] : cells) {
    SCOPED_TRACE(testing::Message() << gy << " " << gx);
    const double lat = mercator_row_latitude(k.z, k.y + gy / 32.0) * geo::deg_per_rad;
    const double lon = (k.x + gx / 32.0) / side * 360.0 - 180.0;
    ASSERT_TRUE(height(lat, lon).has_value());
    EXPECT_NEAR(*height(lat, lon), h(gy, gx), 1e-6);
  }
}

TEST_F(TerrainQuery, LatitudeIsClampedAndLongitudeWrapped) {
  // Zoom 1, northern half: the western tile reads 1000 + column, the eastern one 2000 + column; the
  // root below answers 5 + row everywhere else.
  load({1, 0, 0}, [](int, int c) { return 1000 + c; });
  load({1, 1, 0}, [](int, int c) { return 2000 + c; });
  load(kRoot, [](int r, int) { return 5 + r; });
  EXPECT_EQ(height(89.0, 10.0), height(85.05, 10.0));
  EXPECT_EQ(height(-90.0, 10.0), height(-85.05, 10.0));
  EXPECT_NEAR(*height(-90.0, 10.0), 5 + 32, 0.01);

  // A boundary longitude belongs to the eastern tile, at its western column.
  EXPECT_DOUBLE_EQ(*height(30.0, 0.0), 2000.0);
  EXPECT_DOUBLE_EQ(*height(30.0, -180.0), 1000.0);
  EXPECT_NEAR(*height(30.0, -1e-9), 1032.0, 1e-6);

  const std::pair<double, double> wrapped[] = {
      {190.0, -170.0}, {180.0, -180.0}, {-190.0, 170.0}, {540.0, -180.0}, {-180.5, 179.5}, {900.25, -179.75}};
  for (auto [lon, same] : wrapped) {
    SCOPED_TRACE(lon);
    EXPECT_EQ(height(30.0, lon), height(30.0, same));
    EXPECT_EQ(tile_point_at(30.0, lon, 9)->key, tile_point_at(30.0, same, 9)->key);
  }
}

TEST_F(TerrainQuery, NonFiniteInputHasNoAnswer) {
  load(kRoot, 1.0f);
  const double bad[][2] = {{NAN, 0.0}, {0.0, NAN}, {INFINITY, 0.0}, {0.0, -INFINITY}};
  for (const auto& p : bad) {
    SCOPED_TRACE(testing::Message() << p[0] << " " << p[1]);
    EXPECT_FALSE(height(p[0], p[1]).has_value());
    EXPECT_FALSE(tile_loaded_at_zoom(t, p[0], p[1], 0));
    EXPECT_EQ(finest_loaded_zoom(t, p[0], p[1]), 0);
    EXPECT_FALSE(tile_point_at(p[0], p[1], 5).has_value());
  }
}

}  // namespace
}  // namespace torvane::terrain
