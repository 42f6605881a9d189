/*
 * Checks that applying the floating origin rewrites each placed entity's Transform from its
 * double-precision GeoPos, relative to the WorldOrigin resource. Scene builds a world whose origin
 * lies on the ground at 47 N, 11 E, and the tests then call apply_floating_origin directly. With
 * exactly one camera the origin may follow it, otherwise it stays put. The last test runs a whole
 * App frame instead, to check the order against transform propagation.
 */
#include <gtest/gtest.h>

#include "engine/transform.hpp"
#include "world/geo.hpp"
#include "render/camera.hpp"

using namespace torvane;
using engine::Entity;
using engine::Transform;

namespace {

glm::dvec3 at(double lat, double lon, double h) {
  const double la = lat * geo::rad_per_deg, lo = lon * geo::rad_per_deg;
  return geo::ellipsoid_point(la, lo) + h * geo::up_at(la, lo);
}

struct Scene {
  engine::World world;
  Scene() { world.insert_resource(geo::ecef_to_geodetic_enu(at(47.0, 11.0, 0.0))); }
  Entity placed(glm::dvec3 p) { return world.spawn_with(geo::GeoPos{p}, Transform{}); }
  Entity camera(glm::dvec3 p) { return world.spawn_with(geo::GeoPos{p}, Transform{}, render::Camera3d{}); }
  const geo::WorldOrigin& origin() { return *world.resource<geo::WorldOrigin>(); }
};

}  // namespace

TEST(FloatingOrigin, FollowsTheOneCameraOverTheGround) {
  Scene s;
  // A copy, since origin() refers to the live resource and would show any later move.
  const glm::dvec3 start = s.origin().origin;
  const Entity cam = s.camera(at(47.0, 11.0, 20000.0));  // straight above: no move
  const Entity thing = s.placed(start);
  const engine::Tick before = s.world.resource_changed_tick<geo::WorldOrigin>();
  // Advancing the tick first gives any write to the origin a later stamp, so the equality below
  // proves that none happened.
  s.world.increment_change_tick();
  geo::apply_floating_origin(s.world);
  EXPECT_EQ(s.origin().origin, start);
  EXPECT_EQ(s.world.resource_changed_tick<geo::WorldOrigin>(), before);
  // Floats near 20000 are about 0.002 apart, hence the looser tolerance than at 1000 m below.
  EXPECT_NEAR(s.world.get<Transform>(cam)->translation.y, 20000.0f, 1e-2f);
  EXPECT_EQ(s.world.get<Transform>(thing)->translation, glm::vec3(0.0f));
  EXPECT_EQ(s.world.get<Transform>(thing)->rotation, s.origin().ecef_to_render_f32);

  // About 11 km east: the origin moves below the camera in the same frame, and every transform is
  // rewritten against the new origin.
  s.world.get<geo::GeoPos>(cam)->ecef = at(47.0, 11.15, 1000.0);
  s.world.increment_change_tick();
  geo::apply_floating_origin(s.world);
  EXPECT_GT(s.world.resource_changed_tick<geo::WorldOrigin>(), before);
  EXPECT_LT(glm::length(s.origin().origin - at(47.0, 11.15, 0.0)), 1e-6);
  const glm::vec3 cam_t = s.world.get<Transform>(cam)->translation;
  EXPECT_NEAR(cam_t.x, 0.0f, 1e-3f);
  EXPECT_NEAR(cam_t.y, 1000.0f, 1e-3f);
  EXPECT_NEAR(cam_t.z, 0.0f, 1e-3f);
  EXPECT_LT(s.world.get<Transform>(thing)->translation.x, -11000.0f);  // the old origin is now to the west
}

TEST(FloatingOrigin, NoneOrSeveralCamerasLeaveTheOriginButStillPlaceEntities) {
  for (int cameras : {0, 2}) {
    Scene s;
    const glm::dvec3 start = s.origin().origin;
    // Thousands of kilometres off, so following either camera would visibly change the origin.
    for (int i = 0; i < cameras; ++i) s.camera(at(10.0, 10.0 + i, 0.0));  // far away
    geo::GeoRot rot{glm::dquat(1.0, 0.0, 0.0, 0.0)};
    const Entity e = s.placed(at(47.0, 11.0, 0.0) + glm::dvec3(0.0, 0.0, 0.0));
    s.world.insert(e, rot);
    s.world.get<Transform>(e)->scale = glm::vec3(3.0f);
    geo::apply_floating_origin(s.world);
    EXPECT_EQ(s.origin().origin, start) << cameras;
    const Transform& t = *s.world.get<Transform>(e);
    EXPECT_EQ(t.scale, glm::vec3(3.0f)) << "scale is left alone";
    // An identity GeoRot leaves just the origin's rotation; without an absolute value, the dot
    // product also pins the quaternion's sign.
    EXPECT_NEAR(glm::dot(t.rotation, s.origin().ecef_to_render_f32), 1.0f, 1e-6f);
  }
}

TEST(FloatingOrigin, RunsBeforeTransformPropagation) {
  engine::App app;
  app.add_plugin(engine::TransformPlugin{});
  app.add_plugin(geo::GeoPlugin{});
  app.insert_resource(geo::ecef_to_geodetic_enu(at(0.0, 0.0, 0.0)));
  const Entity e = app.world.spawn_with(geo::GeoPos{at(0.0, 0.0, 100.0)}, Transform{}, engine::GlobalTransform{});
  app.update();
  // After a single update, propagating first would have left the default translation here, with y
  // at 0 instead of 100.
  EXPECT_NEAR(app.world.get<engine::GlobalTransform>(e)->matrix[3].y, 100.0f, 1e-3f);
}
