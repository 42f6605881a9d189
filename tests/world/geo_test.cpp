// Geodesy checked against GeographicLib, and the floating-origin helpers built on it.
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include <GeographicLib/Constants.hpp>
#include <GeographicLib/Geocentric.hpp>
#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/LocalCartesian.hpp>
#include <gtest/gtest.h>

#include "flight/flight_state.hpp"
#include "world/geo.hpp"

namespace {

using namespace torvane::geo;
using torvane::flight::attitude_from_state;
using torvane::flight::FlightState;
using torvane::flight::StartPosition;
using torvane::flight::state_from_start;

const GeographicLib::Geocentric& wgs() { return GeographicLib::Geocentric::WGS84(); }

glm::dvec3 reference_ecef(double lat, double lon, double h) {
  glm::dvec3 p;
  wgs().Forward(lat, lon, h, p.x, p.y, p.z);
  return p;
}

// Columns east, north, up at (lat, lon) from GeographicLib's local rotation (row-major, ENU -> ECEF).
glm::dmat3 reference_enu(double lat, double lon) {
  std::vector<double> m(9);
  double x, y, z;
  wgs().Forward(lat, lon, 0.0, x, y, z, m);
  return glm::dmat3(m[0], m[3], m[6], m[1], m[4], m[7], m[2], m[5], m[8]);
}

::testing::AssertionResult near(glm::dvec3 actual, glm::dvec3 expected, double tol) {
  const double d = glm::distance(actual, expected);
  if (d <= tol) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << actual.x << ", " << actual.y << ", " << actual.z << ") is " << d
                                       << " from (" << expected.x << ", " << expected.y << ", " << expected.z
                                       << "), tolerance " << tol;
}

::testing::AssertionResult near(const glm::dmat3& actual, const glm::dmat3& expected, double tol) {
  for (int c = 0; c < 3; ++c) {
    if (auto r = near(actual[c], expected[c], tol); !r) return r << " in column " << c;
  }
  return ::testing::AssertionSuccess();
}

bool finite(glm::dquat q) {
  return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

// How far (m) the reported geodetic coordinates put the point from where it is.
double position_error(const Geodetic& g, glm::dvec3 p) {
  return glm::distance(reference_ecef(g.lat_deg, g.lon_deg, g.height_m), p);
}

// Places from pole to pole, as close to the poles as doubles let us come, and every longitude edge.
const double kLats[] = {-90, -89.99999999999, -89.9999999, -89.9999, -60.5, -45, -1e-9, 0,
                        12.3, 45, 47.2602, 89.9, 89.9999, 89.9999999, 89.99999999999, 90};
const double kLons[] = {-180, -179.99999, -97.5, -0.0001, 0, 11.43, 90, 135.7, 179.99999, 180};
const double kHeights[] = {-100, 0, 1, 2000, 10000, 20000};

TEST(Wgs84, ConstantsFollowFromSemiMajorAxisAndFlattening) {
  using GeographicLib::Constants;
  const double a = Constants::WGS84_a<double>();
  const double f = Constants::WGS84_f<double>();
  const double b = a * (1 - f);
  const double e2 = f * (2 - f);
  EXPECT_EQ(wgs84::a, a);
  EXPECT_NEAR(wgs84::b, b, 1e-15 * b);
  EXPECT_NEAR(wgs84::e2, e2, 1e-15 * e2);
  EXPECT_NEAR(wgs84::one_minus_e2, 1 - e2, 1e-15);
  EXPECT_NEAR(wgs84::ep2_b, (a * a - b * b) / b, 1e-15 * wgs84::ep2_b);
  EXPECT_NEAR(wgs84::e2_a, e2 * a, 1e-15 * wgs84::e2_a);
  EXPECT_EQ(rad_per_deg, std::numbers::pi / 180);
  EXPECT_EQ(deg_per_rad, 180 / std::numbers::pi);
}

// Every conversion that produces a position or a frame, over the whole globe and the flight envelope.
TEST(Geodesy, AgreesWithGeographicLibEverywhere) {
  for (double lat : kLats) {
    for (double lon : kLons) {
      for (double h : kHeights) {
        SCOPED_TRACE(::testing::Message() << "lat " << lat << " lon " << lon << " h " << h);
        const glm::dvec3 p = reference_ecef(lat, lon, h);

        const Geodetic g = ecef_to_geodetic(p);
        EXPECT_LT(position_error(g, p), 1e-5);
        EXPECT_LE(std::fabs(g.lat_deg), 90.0);
        EXPECT_LE(std::fabs(g.lon_deg), 180.0);
        // The frame belongs to the reported latitude and longitude (which the line above checks).
        EXPECT_TRUE(near(enu_matrix_at(p), reference_enu(g.lat_deg, g.lon_deg), 1e-12));
        EXPECT_TRUE(near(ecef_to_geodetic_enu(p).origin, reference_ecef(lat, lon, 0), 1e-5));

        const FlightState s = state_from_start({lat, lon, h, 0, 0});
        EXPECT_TRUE(near(s.position, p, 1e-5));
      }
    }
  }
}

TEST(Geodesy, AgreesWithGeographicLibOnRandomPoints) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> lat(-90, 90), lon(-180, 180), h(-100, 20000);
  for (int i = 0; i < 20000; ++i) {
    const glm::dvec3 p = reference_ecef(lat(rng), lon(rng), h(rng));
    ASSERT_LT(position_error(ecef_to_geodetic(p), p), 1e-5) << p.x << " " << p.y << " " << p.z;
  }
}

TEST(EcefToGeodetic, SpecialPoints) {
  const double a = wgs84::a, b = wgs84::b;
  struct Case {
    const char* what;
    glm::dvec3 p;
    double lat, lon, h;
  };
  const Case cases[] = {
      {"equator, prime meridian", {a, 0, 0}, 0, 0, 0},
      {"equator, 90 E", {0, a, 0}, 0, 90, 0},
      {"equator, antimeridian", {-a, 0, 0}, 0, 180, 0},
      {"north pole", {0, 0, b}, 90, 0, 0},
      {"below the south pole", {0, 0, -(b + 100)}, -90, 0, 100},
      {"centre of the earth", {0, 0, 0}, 90, 0, -b},
      // 5e-7 m off the axis: counts as on it, so the longitude is 0 and not atan2's 53.13 degrees.
      {"5e-7 m off the axis, north", {3e-7, 4e-7, b + 10}, 90, 0, 10},
      {"5e-7 m off the axis, south", {3e-7, 4e-7, -(b + 10)}, -90, 0, 10},
      // 2e-6 m off the axis: an ordinary point with a real longitude and the right height.
      {"2e-6 m off the axis", {1.2e-6, 1.6e-6, b + 10}, 90, std::atan2(1.6, 1.2) * 180 / std::numbers::pi, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Geodetic g = ecef_to_geodetic(c.p);
    EXPECT_NEAR(g.lat_deg, c.lat, 1e-9);
    EXPECT_NEAR(g.lon_deg, c.lon, 1e-9);
    EXPECT_NEAR(g.height_m, c.h, 1e-6);
  }
}

TEST(QuatFromAxes, FollowsTheBranchRuleForItsSign) {
  struct Case {
    const char* what;
    glm::dvec3 x, y, z;
    glm::dquat expected;  // w, x, y, z
  };
  const double h = std::sqrt(0.5);
  const Case cases[] = {
      {"identity", {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0, 0}},
      {"half turn about x", {1, 0, 0}, {0, -1, 0}, {0, 0, -1}, {0, 1, 0, 0}},
      {"half turn about y", {-1, 0, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1, 0}},
      {"half turn about z", {-1, 0, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, 0, 1}},
      {"quarter turn about z", {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {h, 0, 0, h}},
      // The z component holds t here, so it is the positive one and w comes out negative.
      {"quarter turn back about z", {0, -1, 0}, {1, 0, 0}, {0, 0, 1}, {-h, 0, 0, h}},
      // Z.z = 0 sits on the edge of the first branch; x holds t.
      {"quarter turn back about x", {1, 0, 0}, {0, 0, -1}, {0, 1, 0}, {-h, h, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const glm::dquat q = quat_from_axes(c.x, c.y, c.z);
    EXPECT_NEAR(q.w, c.expected.w, 1e-15);
    EXPECT_NEAR(q.x, c.expected.x, 1e-15);
    EXPECT_NEAR(q.y, c.expected.y, 1e-15);
    EXPECT_NEAR(q.z, c.expected.z, 1e-15);
  }
}

TEST(QuatFromAxes, RecoversRandomRotations) {
  std::mt19937_64 rng(11);
  std::normal_distribution<double> n;
  for (int i = 0; i < 1000; ++i) {
    const glm::dquat q = glm::normalize(glm::dquat(n(rng), n(rng), n(rng), n(rng)));
    const glm::dquat r = quat_from_axes(q * glm::dvec3(1, 0, 0), q * glm::dvec3(0, 1, 0), q * glm::dvec3(0, 0, 1));
    ASSERT_NEAR(std::fabs(glm::dot(q, r)), 1.0, 1e-14) << i;  // the same rotation, either sign
    ASSERT_NEAR(glm::length(r), 1.0, 1e-15);
  }
}

TEST(LookRotation, PointsForwardAlongDirWithUpOnUpsSide) {
  EXPECT_EQ(look_rotation({0, 0, -1}, {0, 1, 0}), glm::dquat(1, 0, 0, 0));

  struct Case {
    glm::dvec3 dir, up;
    double up_scale;  // the length of up must not matter, from tiny to huge
  };
  const Case cases[] = {
      {{1, 2, 3}, {0, 0, 1}, 1},       {{-5, 0.1, 0}, {0, 1, 0}, 1},     {{0, -1, 0}, {1, 1, 0}, 1},
      {{0, 0, 1}, {0, 1, 0}, 1},       {{1, 1, 1}, {0, 0, 1}, 1e300},    {{1, 1, 1}, {0, 0, 1}, 1e-300},
      {{1, 0, 0}, {1, 1e-6, 0}, 1},  // nearly parallel, but clearly not
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "dir " << c.dir.x << " " << c.dir.y << " " << c.dir.z);
    const glm::dquat q = look_rotation(c.dir, c.up * c.up_scale);
    const glm::dvec3 model_up = q * glm::dvec3(0, 1, 0);
    EXPECT_TRUE(near(q * glm::dvec3(0, 0, -1), glm::normalize(c.dir), 1e-12));
    EXPECT_NEAR(glm::dot(model_up, glm::normalize(glm::cross(c.dir, c.up))), 0.0, 1e-12);  // in the plane
    EXPECT_GT(glm::dot(model_up, c.up), 0.0);
  }
}

TEST(LookRotation, DegenerateInputsGiveAFiniteRotation) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    glm::dvec3 dir, up;
    glm::dvec3 forward;  // expected unit direction of model -z; zero means the identity is expected
  };
  const Case cases[] = {
      {"zero dir", {0, 0, 0}, {0, 1, 0}, {0, 0, 0}},
      {"NaN dir", {nan, 0, -1}, {0, 1, 0}, {0, 0, 0}},
      {"infinite dir", {0, inf, 0}, {0, 0, 1}, {0, 0, 0}},
      {"sun at the zenith", {0, 1, 0}, {0, 1, 0}, {0, 1, 0}},
      {"looking straight down", {0, -3, 0}, {0, 1, 0}, {0, -1, 0}},
      {"parallel in ECEF", {1e6, 2e6, -3e6}, {-1, -2, 3}, glm::normalize(glm::dvec3(1, 2, -3))},
      // dir × up is not zero here but pure rounding noise, pointing nowhere in particular.
      {"parallel up to rounding", {0.1, 0.3, 0.5}, glm::dvec3(0.1, 0.3, 0.5) * 5.0,
       glm::normalize(glm::dvec3(1, 3, 5))},
      {"zero up", {0, 0, -1}, {0, 0, 0}, {0, 0, -1}},
      {"NaN up", {1, 0, 0}, {0, nan, 0}, {1, 0, 0}},
      {"infinite up", {1, 0, 0}, {0, inf, inf}, {1, 0, 0}},
      {"huge dir", {1e300, 1e300, 0}, {0, 0, 1}, {std::sqrt(0.5), std::sqrt(0.5), 0}},
      {"tiny dir", {0, 0, 4e-320}, {0, 1, 0}, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const glm::dquat q = look_rotation(c.dir, c.up);
    ASSERT_TRUE(finite(q));
    EXPECT_NEAR(glm::length(q), 1.0, 1e-15);
    if (c.forward == glm::dvec3(0)) {
      EXPECT_EQ(q, glm::dquat(1, 0, 0, 0));
    } else {
      EXPECT_TRUE(near(q * glm::dvec3(0, 0, -1), c.forward, 1e-12));
    }
  }
}

TEST(WorldOrigin, AtZeroZeroRenderAxesAreEastUpSouth) {
  const WorldOrigin o = ecef_to_geodetic_enu({wgs84::a + 300, 0, 0});
  EXPECT_EQ(o.origin, glm::dvec3(wgs84::a, 0, 0));
  struct Case {
    glm::dvec3 ecef, render;
  };
  const Case cases[] = {{{0, 1, 0}, {1, 0, 0}}, {{1, 0, 0}, {0, 1, 0}}, {{0, 0, 1}, {0, 0, -1}}};
  for (const Case& c : cases) {
    EXPECT_TRUE(near(o.ecef_to_render_matrix * c.ecef, c.render, 1e-15));
    EXPECT_TRUE(near(o.ecef_to_render * c.ecef, c.render, 1e-15));
    EXPECT_TRUE(near(glm::dvec3(ecef_dir_to_render(o, c.ecef)), c.render, 1e-7));
  }
}

// Render positions against GeographicLib's local east/north/up coordinates: render is (e, u, -n).
TEST(WorldOrigin, RenderPositionsMatchLocalCartesian) {
  struct Place {
    double lat, lon;
  };
  // The frame at a pole has longitude 0 by the polar rule.
  const Place places[] = {{0, 0}, {47.2602, 11.43}, {-33.9, -70.6}, {89.9999, 180}, {90, 0}, {-90, 0}, {12, -180}};
  const glm::dvec3 offsets[] = {{0, 0, 0}, {100, 0, 0}, {0, 100, 0}, {0, 0, 20000}, {-3000, 4000, 500}};
  for (const Place& pl : places) {
    SCOPED_TRACE(::testing::Message() << "lat " << pl.lat << " lon " << pl.lon);
    const WorldOrigin o = ecef_to_geodetic_enu(reference_ecef(pl.lat, pl.lon, 1234));
    const GeographicLib::LocalCartesian local(pl.lat, pl.lon, 0, wgs());

    // The three forms of the rotation agree, and the float one is the double one rounded.
    EXPECT_NEAR(glm::length(o.ecef_to_render), 1.0, 1e-15);
    const glm::dvec3 v(0.6, -0.8, 0);
    EXPECT_TRUE(near(o.ecef_to_render * v, o.ecef_to_render_matrix * v, 1e-15));
    EXPECT_EQ(o.ecef_to_render_f32, glm::quat(o.ecef_to_render));

    for (const glm::dvec3& enu : offsets) {
      glm::dvec3 p;
      double lat, lon, h;
      local.Reverse(enu.x, enu.y, enu.z, lat, lon, h);
      wgs().Forward(lat, lon, h, p.x, p.y, p.z);
      const glm::dvec3 expected(enu.x, enu.z, -enu.y);
      EXPECT_TRUE(near(glm::dvec3(ecef_to_render(o, p)), expected, 1e-5 + 2e-7 * glm::length(enu)));
    }
  }
}

TEST(WorldOrigin, HundredMetresOverTheGround) {
  const double lat0 = 47.2602, lon0 = 11.43;
  const WorldOrigin o = ecef_to_geodetic_enu(reference_ecef(lat0, lon0, 0));
  struct Case {
    double azimuth, x, z;
  };
  const Case cases[] = {{0, 0, -100}, {90, 100, 0}, {180, 0, 100}, {270, -100, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.azimuth);
    double lat, lon;
    GeographicLib::Geodesic::WGS84().Direct(lat0, lon0, c.azimuth, 100, lat, lon);
    const glm::vec3 t = ecef_to_render(o, reference_ecef(lat, lon, 0));
    EXPECT_NEAR(t.x, c.x, 2e-3);
    EXPECT_NEAR(t.z, c.z, 2e-3);
    EXPECT_NEAR(t.y, -100.0 * 100.0 / (2 * 6.37e6), 1e-4);  // the surface drops below the tangent plane
  }
}

TEST(WorldOrigin, SameOriginAlongOneNormal) {
  const glm::dvec3 ground = reference_ecef(-41.3, 174.8, 0);
  const WorldOrigin base = ecef_to_geodetic_enu(ground);
  EXPECT_TRUE(near(base.origin, ground, 1e-6));
  for (double h : {-100.0, 1.0, 5000.0, 20000.0}) {
    SCOPED_TRACE(h);
    const WorldOrigin o = ecef_to_geodetic_enu(reference_ecef(-41.3, 174.8, h));
    EXPECT_TRUE(near(o.origin, base.origin, 1e-5));
    EXPECT_TRUE(near(o.ecef_to_render_matrix, base.ecef_to_render_matrix, 1e-12));
    EXPECT_NEAR(std::fabs(glm::dot(o.ecef_to_render, base.ecef_to_render)), 1.0, 1e-15);
  }
}

TEST(RecentreOrigin, MovesOnlyWhenTheGroundPointIsMoreThan5000mAway) {
  // A camera 3 km above (a, 0, 0): its ground point is exactly (a, 0, 0), so the distances are exact.
  const double a = wgs84::a;
  const glm::dvec3 camera(a + 3000, 0, 0);
  struct Case {
    glm::dvec3 origin;
    bool moves;
  };
  const Case cases[] = {
      {{a, 5000.0, 0}, false}, {{a, 5000.001, 0}, true}, {{a, 0, -4999.9}, false}, {{a, 0, -6000}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.origin.y << " " << c.origin.z);
    WorldOrigin current = ecef_to_geodetic_enu({a, 0, 0});
    current.origin = c.origin;
    const std::optional<WorldOrigin> next = recentre_origin(current, camera);
    ASSERT_EQ(next.has_value(), c.moves);
    if (!next) continue;
    EXPECT_EQ(next->origin, glm::dvec3(a, 0, 0));
    EXPECT_EQ(next->origin, ground_point(camera));
    EXPECT_TRUE(near(glm::dvec3(ecef_to_render(*next, camera)), {0, 3000, 0}, 1e-9));
  }
}

TEST(RecentreOrigin, HeightAloneNeverMovesTheOrigin) {
  const WorldOrigin o = ecef_to_geodetic_enu(reference_ecef(47.2602, 11.43, 0));
  for (double h : {20000.0, 400000.0, -100.0}) {
    SCOPED_TRACE(h);
    const glm::dvec3 camera = reference_ecef(47.2602, 11.43, h);
    EXPECT_FALSE(recentre_origin(o, camera).has_value());
    EXPECT_TRUE(near(glm::dvec3(ecef_to_render(o, camera)), {0, h, 0}, 1e-7 * std::fabs(h)));
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(recentre_origin(o, {nan, 0, 0}).has_value());
}

TEST(RecentreOrigin, CameraOnThePolarAxisMovesTheOriginToThePole) {
  const WorldOrigin start = ecef_to_geodetic_enu(reference_ecef(47.2602, 11.43, 0));
  for (double side : {1.0, -1.0}) {
    SCOPED_TRACE(side);
    // 5e-7 m off the axis, where atan2 would say longitude 53 degrees: the rule says 0.
    const glm::dvec3 camera(3e-7, 4e-7, side * (wgs84::b + 1000));
    const std::optional<WorldOrigin> o = recentre_origin(start, camera);
    ASSERT_TRUE(o.has_value());
    EXPECT_TRUE(near(o->origin, {0, 0, side * wgs84::b}, 1e-6));
    EXPECT_EQ(o->origin.y, 0.0);
    EXPECT_TRUE(near(glm::dvec3(ecef_dir_to_render(*o, {0, 1, 0})), {1, 0, 0}, 1e-7));  // east is +y at lon 0
    EXPECT_TRUE(near(glm::dvec3(ecef_to_render(*o, camera)), {0, 1000, 0}, 1e-6));
  }
}

TEST(RenderRotation, ComposesGeoRotWithTheOrigin) {
  const WorldOrigin o = ecef_to_geodetic_enu(reference_ecef(47.2602, 11.43, 0));
  EXPECT_EQ(render_rotation(o, nullptr), o.ecef_to_render_f32);

  const GeoRot identity;
  const glm::quat r = render_rotation(o, &identity);
  EXPECT_NEAR(std::fabs(glm::dot(r, o.ecef_to_render_f32)), 1.0f, 1e-7f);

  // A model looking north-east and up a little ends up looking that way in render space, whatever
  // the GeoRot's length.
  const glm::dvec3 north_east_up = glm::transpose(o.ecef_to_render_matrix) * glm::dvec3(1, 0.2, -1);
  const glm::dvec3 up = glm::transpose(o.ecef_to_render_matrix) * glm::dvec3(0, 1, 0);
  for (double scale : {1.0, 3.0}) {
    const GeoRot g{look_rotation(north_east_up, up) * scale};
    const glm::quat q = render_rotation(o, &g);
    EXPECT_NEAR(glm::length(q), 1.0f, 1e-6f);
    EXPECT_TRUE(near(glm::dvec3(q * glm::vec3(0, 0, -1)), glm::normalize(glm::dvec3(1, 0.2, -1)), 1e-6));
    // Model right is south-east.
    EXPECT_TRUE(near(glm::dvec3(q * glm::vec3(1, 0, 0)), glm::normalize(glm::dvec3(1, 0, 1)), 1e-6));
  }

  const GeoRot broken{glm::dquat(0, 0, 0, 0)};
  EXPECT_EQ(render_rotation(o, &broken), o.ecef_to_render_f32);
}

TEST(StateFromStart, StartAtZeroZero) {
  struct Case {
    const char* what;
    StartPosition start;
    glm::dvec3 velocity, nose;
  };
  const Case cases[] = {
      {"north", {0, 0, 0, 0, 10}, {0, 0, 10}, {0, 0, 1}},
      {"east", {0, 0, 0, 90, 10}, {0, 10, 0}, {0, 1, 0}},
      {"standing, facing north", {0, 0, 0, 0, 0}, {0, 0, 0}, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FlightState s = state_from_start(c.start);
    EXPECT_EQ(s.position, glm::dvec3(wgs84::a, 0, 0));
    EXPECT_TRUE(near(s.velocity, c.velocity, 1e-14));
    EXPECT_TRUE(near(s.attitude * glm::dvec3(1, 0, 0), c.nose, 1e-15));
    EXPECT_TRUE(near(s.attitude * glm::dvec3(0, 0, 1), {-1, 0, 0}, 1e-15));  // body z is down
    EXPECT_EQ(s.body_rates, glm::dvec3(0));
  }
  const FlightState north = state_from_start({0, 0, 0, 0, 10});
  EXPECT_TRUE(near(north.attitude * glm::dvec3(0, 1, 0), {0, 1, 0}, 1e-15));  // right wing east
  EXPECT_EQ(state_from_start({0, 0, 0, 0, 0}).attitude, north.attitude);
}

// Heading, pitch and roll read back from the local frame, anywhere, including at a pole.
TEST(AttitudeFromState, ReadsBackHeadingPitchAndRoll) {
  struct Case {
    double lat, lon, heading, pitch, roll;
  };
  const Case cases[] = {
      {47.2602, 11.43, 262, 0, 0}, {0, 0, 0, 30, 0},         {-33.9, -70.6, 45, -20, 0},
      {12, 180, 90, 0, 25},        {60, -179.9, 359.5, 0, -40}, {90, 0, 180, 0, 0},
      {-89.9999, 33, 300, 10, 0},  {0, 0, 180, 89, 0},          {0, 0, -1e-18, 0, 0},  // a hair west of north
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "lat " << c.lat << " heading " << c.heading);
    FlightState s = state_from_start({c.lat, c.lon, 1500, 0, 60});
    // Aircraft Euler order on top of the level, north-facing start: yaw about body z (down), pitch
    // about body y (right), roll about body x (forward).
    const double r = rad_per_deg;
    s.attitude = s.attitude * glm::angleAxis(c.heading * r, glm::dvec3(0, 0, 1)) *
                 glm::angleAxis(c.pitch * r, glm::dvec3(0, 1, 0)) * glm::angleAxis(c.roll * r, glm::dvec3(1, 0, 0));
    const torvane::flight::Attitude att = attitude_from_state(s);
    EXPECT_NEAR(att.heading, c.heading, 1e-6);
    EXPECT_GE(att.heading, 0.0);
    EXPECT_LT(att.heading, 360.0);
    EXPECT_NEAR(att.pitch, c.pitch, 1e-6);
    EXPECT_NEAR(att.roll, c.roll, 1e-6);
  }
}

}  // namespace
