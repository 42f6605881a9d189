/*
 * Checks the numbers the cloud passes work with in each frame. The first tests call sizing, jitter
 * and rectangle functions directly and compare the rectangles with a brute-force walk over every
 * pixel or texel. The others register update_cloud_frame as the one system of an app with a fixed
 * clock, where each app.update() is one frame that leaves a CloudFrame on the camera or removes
 * it. Drift, frame index and history carry over from one update to the next, so the number and
 * order of updates in a test matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "clouds/cloud_frame.hpp"
#include "clouds/cloud_render.hpp"
#include "engine/time.hpp"
#include "render/camera.hpp"
#include "render/scene.hpp"
#include "render/scene_pass.hpp"
#include "render/window.hpp"
#include "world/geo.hpp"
#include "world/sky.hpp"

using namespace torvane;
using namespace torvane::clouds;
using cloud_render::CloudFrame;

TEST(CloudResolution, DivisorStepsAndTextureSizes) {
  // The rows fit a base divisor of 2, 3 or 4 that grows with the width above 1920 and is rounded
  // up: at 1921, 2 x 1921 / 1920 is just over 2 and gives 3. Narrower views keep the base. The
  // step count depends on the resolution alone, and an unknown enum value acts as High.
  const struct {
    CloudResolution resolution;
    std::uint32_t width, divisor, steps;
  } cases[] = {
      {CloudResolution::High, 1600, 2, 128}, {CloudResolution::Medium, 1600, 3, 96}, {CloudResolution::Low, 1600, 4, 64},
      {CloudResolution::High, 3840, 4, 128}, {CloudResolution::Medium, 3840, 6, 96}, {CloudResolution::Low, 3840, 8, 64},
      {CloudResolution::High, 960, 2, 128},  {CloudResolution::High, 1921, 3, 128}, {CloudResolution(7), 1600, 2, 128},
  };
  for (const auto& c : cases) {
    const Divisor d = resolution_divisor(c.resolution, c.width);
    EXPECT_EQ(d.divisor, c.divisor) << int(c.resolution) << " at " << c.width;
    EXPECT_EQ(d.steps, c.steps) << int(c.resolution);
  }
  using cloud_render::cloud_texture_size;
  // Sizes round up, so the last partial texel is kept: 1600 / 3 = 533.3 gives 534. A divisor that
  // is zero, negative or NaN leaves the full size, and a huge one still leaves one texel.
  EXPECT_EQ(cloud_texture_size({1600, 900}, 2.0f), glm::uvec2(800, 450));
  EXPECT_EQ(cloud_texture_size({1600, 900}, 3.0f), glm::uvec2(534, 300));
  EXPECT_EQ(cloud_texture_size({1601, 900}, 2.0f), glm::uvec2(801, 450));
  for (float bad : {0.0f, -3.0f, std::nanf("")}) EXPECT_EQ(cloud_texture_size({1600, 900}, bad), glm::uvec2(1600, 900));
  EXPECT_EQ(cloud_texture_size({1, 1}, 1e30f), glm::uvec2(1, 1));
}

TEST(CloudResolution, HistoryParityJitterAndTemporalSwitch) {
  // The two textures swap roles by the parity of the frame: what frame 10 writes is what frame 11
  // reads.
  EXPECT_STREQ(cloud_render::history_names(10).read, "cloud_history_1");
  EXPECT_STREQ(cloud_render::history_names(10).write, "cloud_history_2");
  EXPECT_STREQ(cloud_render::history_names(11).read, "cloud_history_2");
  // The pixel offset is divided by the view size, 0.25 / 1600 = 0.00015625. A view of size zero
  // leaves the offset undivided instead of dividing by zero.
  const glm::vec4 j = cloud_render::jitter_for(glm::vec2(0.25f, -0.25f), {1600, 900});
  EXPECT_FLOAT_EQ(j.x, 0.00015625f);
  EXPECT_FLOAT_EQ(j.y, -0.25f / 900.0f);
  EXPECT_EQ(cloud_render::jitter_for(std::nullopt, {1600, 900}), glm::vec4(0.0f));
  EXPECT_EQ(cloud_render::jitter_for(glm::vec2(0.5f, 0.5f), {0, 0}), glm::vec4(0.5f, 0.5f, 0.0f, 0.0f));
  EXPECT_TRUE(temporal_allowed(std::nullopt));
  EXPECT_FALSE(temporal_allowed("0"));
  for (const char* on : {"00", "off", "", " 0"}) EXPECT_TRUE(temporal_allowed(std::string(on))) << on;
}

// The composite's bands leave out only pixels whose neighbourhood (the texels the composite and the
// temporal pass draw on) sees nothing but ground; below the layer looking down, none is drawn.
TEST(CloudResolution, CompositeBandsCoverEveryPixelNearARayAboveTheGround) {
  constexpr glm::uvec2 kView{160, 90};
  constexpr double kRadius = 6'371'000.0;
  // The layer base is set to 2800 m below. The whole view is needed when the camera is above that
  // base (3000 m), looks up so that no ray meets the ground (pitch 80), or is under the ground
  // sphere (-50 m).
  const struct {
    double altitude, pitch_deg, roll_deg;
    bool whole;  // the bands must cover the whole view
  } cases[] = {{2000.0, -90.0, 0.0, false}, {2000.0, 0.0, 0.0, false}, {2000.0, -10.0, 35.0, false},
               {2000.0, 80.0, 0.0, true},   {3000.0, -90.0, 0.0, true}, {-50.0, -90.0, 0.0, true}};
  render::Projection projection;
  const glm::mat4 clip_from_view(render::projection_matrix(projection, double(kView.x) / kView.y));
  for (const auto& c : cases) {
    const glm::quat rotation = glm::angleAxis(glm::radians(float(c.pitch_deg)), glm::vec3(1, 0, 0)) *
                               glm::angleAxis(glm::radians(float(c.roll_deg)), glm::vec3(0, 0, 1));
    CloudFrame frame;
    // The camera sits at the origin, so its view matrix is just the inverse rotation, with no
    // translation.
    frame.world_from_clip = glm::inverse(clip_from_view * glm::inverse(glm::mat4_cast(rotation)));
    frame.cloud_pos.z = float(c.altitude);
    frame.layer.x = 2800.0f;
    frame.planet.z = float(kRadius);
    // This is the resolution divisor: the 160 x 90 view gets a cloud texture of 80 x 45.
    frame.temporal.z = 2.0f;
    const auto bands = cloud_render::composite_bands(frame, kView);
    // A band holds x, y, width and height; its right and lower edges are exclusive.
    auto covered = [&](int x, int y) {
      for (const glm::ivec4& b : bands)
        if (x >= b.x && x < b.x + b.z && y >= b.y && y < b.y + b.w) return true;
      return false;
    };
    // Rays from the camera (at the origin, y up) that meet the ground sphere.
    auto ground = [&](int x, int y) {
      // Goes through the pixel centre: column 0 maps to 0.5 / 160 x 2 - 1 = -0.99375 in clip
      // space.
      const glm::vec4 p = frame.world_from_clip * glm::vec4((x + 0.5f) / kView.x * 2 - 1, (y + 0.5f) / kView.y * 2 - 1, 1, 1);
      const glm::dvec3 d = glm::normalize(glm::dvec3(p) / double(p.w));
      const double r0 = kRadius + c.altitude;
      // A ray meets the ground if it points down and its closest approach to the planet's centre
      // is less than the radius. From 2000 m that takes a dip of more than about 1.4 degrees, so a
      // level view has ground only below that line.
      return c.altitude > 0.0 && -d.y * r0 > 0.0 && r0 * r0 * (1.0 - d.y * d.y) < kRadius * kRadius;
    };
    std::vector<bool> sky(size_t(kView.x) * kView.y);
    for (int y = 0; y < int(kView.y); ++y)
      for (int x = 0; x < int(kView.x); ++x) sky[size_t(y) * kView.x + x] = !ground(x, y);
    int left_out = 0;
    for (int y = 0; y < int(kView.y); ++y)
      for (int x = 0; x < int(kView.x); ++x) {
        if (covered(x, y)) continue;
        ++left_out;
        // A pixel may be left out only if all pixels up to 5 away, clamped at the view's edge, see
        // ground too. One sky pixel among these 11 x 11 fails the case.
        for (int dy = -5; dy <= 5; ++dy)
          for (int dx = -5; dx <= 5; ++dx) {
            const int nx = std::clamp(x + dx, 0, int(kView.x) - 1), ny = std::clamp(y + dy, 0, int(kView.y) - 1);
            ASSERT_FALSE(sky[size_t(ny) * kView.x + nx]) << "pixel " << x << ", " << y << " of case pitch " << c.pitch_deg;
          }
      }
    // Every texel a drawn pixel reads is drawn by the temporal pass.
    const glm::uvec2 low = cloud_render::cloud_texture_size(kView, frame.temporal.z);
    // Turns the bands from view pixels into texels of the smaller texture. They must also take in
    // the neighbours that interpolation reads at a band's edge.
    const auto texel_bands = cloud_render::temporal_bands(bands, kView, low);
    auto drawn = [&](int x, int y) {
      for (const glm::ivec4& b : texel_bands)
        if (x >= b.x && x < b.x + b.z && y >= b.y && y < b.y + b.w) return true;
      return false;
    };
    for (int y = 0; y < int(kView.y); ++y)
      for (int x = 0; x < int(kView.x); ++x) {
        if (!covered(x, y)) continue;
        // Position in texel units, shifted by half so that whole numbers are texel centres. Pixel
        // 0 gives 0.5 / 160 x 80 - 0.5 = -0.25, which lies between texels -1 and 0, and the clamp
        // below turns -1 into 0. The loop visits the 2 x 2 texels around the position.
        const glm::vec2 p = (glm::vec2(x, y) + 0.5f) / glm::vec2(kView) * glm::vec2(low) - 0.5f;
        for (int i = 0; i < 4; ++i) {
          const glm::ivec2 t = glm::clamp(glm::ivec2(glm::floor(p)) + glm::ivec2(i & 1, i >> 1), glm::ivec2(0), glm::ivec2(low) - 1);
          ASSERT_TRUE(drawn(t.x, t.y)) << "texel " << t.x << ", " << t.y << " of pixel " << x << ", " << y;
        }
      }
    // Bands that always covered the whole view would pass every check above, so the other cases
    // must leave out more than an eighth of it, 1800 of 14400 pixels.
    if (c.whole) EXPECT_EQ(left_out, 0) << c.altitude << " m, pitch " << c.pitch_deg;
    else EXPECT_GT(left_out, int(kView.x * kView.y) / 8) << c.altitude << " m, pitch " << c.pitch_deg;
  }
  // A default frame, with nothing filled in, must still yield exactly one band.
  EXPECT_TRUE(cloud_render::composite_bands(CloudFrame{}, kView).size() == 1);
}

// What the temporal pass clears after drawing its bands: every texel that no band covers, and none
// that one does (the bands may overlap, reach past the image or be empty).
TEST(CloudResolution, UncoveredPartsAreTheTexelsNoPartCovers) {
  constexpr glm::uvec2 kSize{24, 16};
  // Each part is x, y, width and height. No parts means that everything is uncovered, and a full
  // cover leaves nothing. The part at 20, 10 with size 9 x 9 reaches past the 24 x 16 image, so
  // only 4 x 6 texels of it count.
  const std::vector<std::vector<glm::ivec4>> cases = {
      {},
      {{0, 0, 24, 16}},
      {{-5, -5, 40, 40}},
      {{3, 2, 10, 5}},
      {{3, 2, 10, 5}, {8, 4, 12, 9}, {0, 14, 2, 2}},
      {{2, 0, 4, 16}, {10, 0, 4, 16}, {4, 6, 8, 2}},
      {{1, 1, 20, 10}, {5, 3, 3, 3}},
      {{5, 5, 0, 4}, {20, 10, 9, 9}},
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    const auto& parts = cases[c];
    std::vector<int> count(kSize.x * kSize.y, 0);
    auto mark = [&](const glm::ivec4& r) {
      for (int y = std::max(r.y, 0); y < std::min(r.y + r.w, int(kSize.y)); ++y)
        for (int x = std::max(r.x, 0); x < std::min(r.x + r.z, int(kSize.x)); ++x) ++count[size_t(y) * kSize.x + x];
    };
    std::vector<bool> in_part(count.size());
    for (const glm::ivec4& p : parts) mark(p);
    // Keeps which texels the parts cover, then zeroes the counters so that they can count the
    // returned rectangles.
    for (size_t i = 0; i < count.size(); ++i) in_part[i] = count[i] > 0, count[i] = 0;
    for (const glm::ivec4& r : cloud_render::uncovered_parts(parts, kSize)) {
      // mark clips to the image and would hide a rectangle that reaches outside, so the bounds are
      // checked first. Unlike the input parts, a returned rectangle may not be empty.
      ASSERT_TRUE(r.z > 0 && r.w > 0 && r.x >= 0 && r.y >= 0 && r.x + r.z <= int(kSize.x) && r.y + r.w <= int(kSize.y)) << c;
      mark(r);
    }
    // An uncovered texel must be counted exactly once, so overlapping results fail as well as
    // gaps.
    for (size_t i = 0; i < count.size(); ++i)
      ASSERT_EQ(count[i], in_part[i] ? 0 : 1) << "case " << c << ", texel " << i % kSize.x << ", " << i / kSize.x;
  }
}

namespace {

const double kLat = 47.26 * geo::rad_per_deg, kLon = 11.43 * geo::rad_per_deg;

// update_cloud_frame alone, on a fixed 0.1 s clock, with one camera.
class CloudFrameSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("TORVANE_CLOUD_TEMPORAL");
    // The step is given in nanoseconds.
    app.insert_resource(engine::TimeUpdateStrategy::fixed(100'000'000));
    app.insert_resource(CloudSettings{});
    app.insert_resource(cloud_render::CloudTextures{});
    app.insert_resource(sky::SunTime{12.0, 172.0});
    app.insert_resource(render::WindowState{1600, 900, 1.0});
    ground = geo::ellipsoid_point(kLat, kLon);
    app.insert_resource(geo::ecef_to_geodetic_enu(ground));
    app.add_system(engine::Label::PostUpdate, engine::system("frame", update_cloud_frame));
    render::Projection projection;
    projection.aspect = 16.0f / 9.0f;
    // The camera starts 1000 m above the ground point and looks level to the north.
    camera = app.world.spawn_with(render::Camera3d{}, geo::GeoPos{at(0.0, 1000.0)},
                                  geo::GeoRot{geo::look_rotation(geo::north_at(kLat, kLon), geo::up_at(kLat, kLon))}, projection);
  }
  // Offsets run along the tangent plane at the ground point, not along the curved surface: 4000 m
  // north ends about 1.3 m above the ellipsoid.
  glm::dvec3 at(double north, double height) {
    return ground + geo::north_at(kLat, kLon) * north + geo::up_at(kLat, kLon) * height;
  }
  // Null when the last update left no CloudFrame. Call it again after every update, since the
  // system can remove the component.
  const CloudFrame* frame() { return app.world.get<CloudFrame>(camera); }
  CloudSettings& settings() { return *app.world.resource<CloudSettings>(); }

  engine::App app;
  engine::Entity camera;
  glm::dvec3 ground;
};

}  // namespace

TEST_F(CloudFrameSystem, AnchorDriftAndTheFrameIndex) {
  app.update();
  ASSERT_TRUE(settings().anchor);
  EXPECT_LT(glm::distance(*settings().anchor, ground), 1e-6);
  ASSERT_TRUE(frame());
  const glm::vec2 start(frame()->cloud_pos);
  EXPECT_EQ(frame()->cloud_pos.w, 1.0f);
  EXPECT_NEAR(frame()->cloud_pos.z, 1000.0f, 1e-3f);
  EXPECT_EQ(frame()->temporal, glm::vec4(0.0f, 0.3f, 2.0f, 0.0f)) << "no history in the first frame";
  for (int i = 0; i < 100; ++i) app.update();  // 10 s more
  // The first update already drifted by 0.1 s x 7 m/s = 0.7 m, which is taken off here so that
  // exactly 10 s remain. The north part is 2.5 m/s, so 0.25 m comes off there.
  EXPECT_NEAR(settings().drift.x - 0.7, 70.0, 1e-6);
  EXPECT_NEAR(settings().drift.y - 0.25, 25.0, 1e-6);
  // This offset is compared from zero, so it spans all 101 updates, 10.1 s.
  EXPECT_NEAR(settings().weather_offset.x, -0.25 * 10.1, 1e-6);
  EXPECT_NEAR(settings().weather_offset.y, 0.15 * 10.1, 1e-6);
  EXPECT_NEAR(frame()->cloud_pos.x - start.x, -70.0f, 1e-2f);
  EXPECT_NEAR(frame()->cloud_pos.y - start.y, -25.0f, 1e-2f);
  // The index counts updates and wraps at 64, so 101 updates give 37.
  EXPECT_EQ(frame()->cloud_pos.w, float(101 % 64));
  EXPECT_EQ(frame()->temporal.x, 1.0f);
  // With a history half of the texels are marched, the other half the next frame.
  const float phase = frame()->temporal.w;
  EXPECT_TRUE(phase == 1.0f || phase == 2.0f) << phase;
  app.update();
  // The phase alternates between 1 and 2, and 3 minus one gives the other.
  EXPECT_EQ(frame()->temporal.w, 3.0f - phase);
  app.update();
  EXPECT_EQ(frame()->temporal.w, phase);
  EXPECT_EQ(frame()->layer, glm::vec4(2800.0f, 5800.0f, 0.47f, 0.08f));
  // 128 is the step count of High; the first two parts of wind hold only a direction, hence the
  // length of 1 below.
  EXPECT_EQ(frame()->wind.z, 128.0f);
  EXPECT_NEAR(glm::length(glm::vec2(frame()->wind)), 1.0f, 1e-6f);
}

TEST_F(CloudFrameSystem, HistoryIsDroppedByJumpsResolutionOffAndTheSwitch) {
  // The first frame has no history, so it takes a second one before there is something to drop.
  app.update();
  app.update();
  ASSERT_EQ(frame()->temporal.x, 1.0f);
  // Runs two updates: the first must come without a history, the second with one. Make the change
  // that drops the history just before the call.
  auto expect_fresh = [&](const char* why) {
    app.update();
    ASSERT_TRUE(frame()) << why;
    EXPECT_EQ(frame()->temporal.x, 0.0f) << why;
    EXPECT_EQ(frame()->temporal.w, 0.0f) << why << ": without a history every texel is marched";
    app.update();
    EXPECT_EQ(frame()->temporal.x, 1.0f) << why << ", one frame later";
  };
  app.world.get<geo::GeoPos>(camera)->ecef = at(2000.0, 1000.0);
  expect_fresh("a jump of 2000 m");
  // Changes the texture size, so the old history no longer fits. At a width of 1600, Low has a
  // divisor of 4.
  settings().resolution = CloudResolution::Low;
  app.update();
  EXPECT_EQ(frame()->temporal.x, 0.0f);
  EXPECT_EQ(frame()->temporal.z, 4.0f);
  // Rebuilds the history at the new size before the next switch is tried.
  app.update();

  settings().enabled = false;
  app.update();
  EXPECT_FALSE(frame()) << "clouds off: no uniform";
  settings().enabled = true;
  expect_fresh("clouds back on");

  // The variable is changed between updates and must take effect at once, so the system cannot
  // cache its first reading.
  setenv("TORVANE_CLOUD_TEMPORAL", "0", 1);
  app.update();
  EXPECT_EQ(frame()->temporal.x, 0.0f);
  // One update is enough to get the history back here, unlike after a jump or after clouds off.
  setenv("TORVANE_CLOUD_TEMPORAL", "00", 1);
  app.update();
  EXPECT_EQ(frame()->temporal.x, 1.0f);
  unsetenv("TORVANE_CLOUD_TEMPORAL");

  // Comes last because the textures are not put back, so no later step could get a frame.
  app.world.remove_resource<cloud_render::CloudTextures>();
  app.update();
  EXPECT_FALSE(frame()) << "fields not baked: no uniform";
}

TEST_F(CloudFrameSystem, ReprojectionSurvivesAnOriginMove) {
  app.update();
  const glm::mat4 first = frame()->prev_clip_from_world;  // no history yet: this frame's own
  // A copy, because the resource is replaced below and the old origin is still needed for the
  // comparison.
  const geo::WorldOrigin before = *app.world.resource<geo::WorldOrigin>();
  const glm::dvec3 point = at(3000.0, 4000.0);
  // The origin moves 4 km north; the camera stays.
  app.insert_resource(geo::ecef_to_geodetic_enu(at(4000.0, 0.0)));
  app.update();
  const geo::WorldOrigin& after = *app.world.resource<geo::WorldOrigin>();
  EXPECT_EQ(frame()->temporal.x, 1.0f);
  // The same fixed point goes through the old matrix with the old origin and through the
  // carried-over matrix with the new one. Both must land on the same spot of the screen; a matrix
  // still relative to the old origin would be 4 km off. The division by w below turns clip
  // coordinates into screen positions.
  const glm::vec4 was = first * glm::vec4(geo::ecef_to_render(before, point), 1.0f);
  const glm::vec4 now = frame()->prev_clip_from_world * glm::vec4(geo::ecef_to_render(after, point), 1.0f);
  EXPECT_NEAR(now.x / now.w, was.x / was.w, 1e-3f);
  EXPECT_NEAR(now.y / now.w, was.y / was.w, 1e-3f);
}

TEST_F(CloudFrameSystem, CameraOverThePole) {
  // Longitude is undefined on the polar axis. The anchor must still come out as the pole itself,
  // at the semi-minor axis b, with the camera 500 m above it.
  app.world.get<geo::GeoPos>(camera)->ecef = glm::dvec3(0.0, 0.0, geo::wgs84::b + 500.0);
  app.update();
  ASSERT_TRUE(settings().anchor);
  EXPECT_NEAR(glm::distance(*settings().anchor, glm::dvec3(0.0, 0.0, geo::wgs84::b)), 0.0, 1e-6);
  EXPECT_NEAR(frame()->cloud_pos.z, 500.0f, 1e-3f);
}
