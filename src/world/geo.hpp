// WGS84 geodesy for the simulator's world coordinates.
//
// World positions are WGS84 Earth-centred Earth-fixed (ECEF) coordinates in metres, held as doubles.
// The renderer draws in 32-bit floats relative to a floating origin (`WorldOrigin`): a point on the
// ellipsoid near the camera, with render axes +x east, +y up (ellipsoid normal), +z south.
//
// Everything here is a pure function of its arguments: no state, no allocation, safe on any thread.
// The engine system that moves the origin and rewrites transforms each frame is built on
// `recentre_origin`, `ecef_to_render` and `render_rotation`.
//
// Quaternions are GLM's: `glm::dquat(w, x, y, z)` takes the scalar part first.
#pragma once

#include <optional>
#include <string>

#include "engine/app.hpp"

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

namespace torvane::geo {

// WGS84 constants, used exactly as written so that every copy of the arithmetic agrees to the bit.
namespace wgs84 {
inline constexpr double a = 6378137.0;                 // semi-major axis, m
inline constexpr double b = 6356752.314245179;         // semi-minor axis a (1 - f), m; f = 1/298.257223563
inline constexpr double e2 = 0.0066943799901413165;    // first eccentricity squared, f (2 - f)
inline constexpr double one_minus_e2 = 0.9933056200098587;
inline constexpr double ep2_b = 42841.31151331357;     // second eccentricity squared times b, (a² - b²) / b
inline constexpr double e2_a = 42697.67270717997;      // e² a
}  // namespace wgs84

// Distance from the polar axis (m) below which a point counts as on the axis.
inline constexpr double pole_limit_m = 1e-6;
inline constexpr double rad_per_deg = 0.017453292519943295;
inline constexpr double deg_per_rad = 57.29577951308232;

// Distance over the ground (m) the camera may travel from the origin before the origin follows it.
inline constexpr double recentre_distance_m = 5000.0;

struct Geodetic {
  double lat_deg = 0.0;   // geodetic latitude
  double lon_deg = 0.0;   // longitude, east positive, [-180, 180]
  double height_m = 0.0;  // above the ellipsoid
};

// Floating render origin. The four fields describe one rotation and one point and are always built
// together by `ecef_to_geodetic_enu`; never change one alone.
struct WorldOrigin {
  glm::dquat ecef_to_render{1.0, 0.0, 0.0, 0.0};      // turns ECEF axes into render axes
  glm::quat ecef_to_render_f32{1.0f, 0.0f, 0.0f, 0.0f};  // the same, each component rounded once
  glm::dvec3 origin{0.0};                               // ECEF, on the ellipsoid (height 0)
  glm::dmat3 ecef_to_render_matrix{1.0};                // rows E, U, -N: matrix · ECEF vector = render
};

// Component: an entity's ECEF position, m.
struct GeoPos {
  glm::dvec3 ecef{0.0};
};

// Component: an entity's orientation, turning its model axes (+x right, +y up, -z forward) into ECEF.
// An entity without one has its model axes equal to the ECEF axes.
struct GeoRot {
  glm::dquat q{1.0, 0.0, 0.0, 0.0};
};

// Prime-vertical radius of curvature N(φ) = a / √(1 − e² sin² φ), φ in radians.
double prime_vertical_radius(double lat_rad);

// Local frame at geodetic latitude/longitude (radians), ECEF unit vectors.
glm::dvec3 east_at(double lon_rad);
glm::dvec3 north_at(double lat_rad, double lon_rad);
glm::dvec3 up_at(double lat_rad, double lon_rad);

// ECEF point of the ellipsoid (height 0) at geodetic latitude/longitude in radians.
glm::dvec3 ellipsoid_point(double lat_rad, double lon_rad);

// Geodetic coordinates of an ECEF point, by one step of Bowring's method. Points closer than
// `pole_limit_m` to the polar axis are at latitude ±90 (+90 for z ≥ 0), longitude 0, height |z| − b.
Geodetic ecef_to_geodetic(glm::dvec3 p);

// 3×3 matrix with columns east, north, up at the point's latitude and longitude (the height plays no
// part): it turns east/north/up components into ECEF. Latitude and longitude go through degrees and
// back, exactly as `ecef_to_geodetic` reports them.
glm::dmat3 enu_matrix_at(glm::dvec3 p);

// The origin for the ellipsoid point below `p` (along its ellipsoid normal) and the rotation there.
WorldOrigin ecef_to_geodetic_enu(glm::dvec3 p);

// The quaternion that turns the unit x, y, z axes into the orthonormal vectors X, Y, Z. Its sign is
// fixed: the largest of the four candidate components, chosen by the branch rule, is positive.
glm::dquat quat_from_axes(glm::dvec3 x_axis, glm::dvec3 y_axis, glm::dvec3 z_axis);

// Rotation that turns model axes (+x right, +y up, −z forward) so that −z points along `dir` and +y
// lies in the plane of `dir` and `up`, on the side of `up`. Never returns a non-finite quaternion:
// a zero or non-finite `dir` gives the identity; an `up` that is zero, non-finite or parallel to `dir`
// is replaced by the world axis least aligned with `dir`.
glm::dquat look_rotation(glm::dvec3 dir, glm::dvec3 up);

// Render-space position of an ECEF point: matrix · (point − origin) in double, rounded at the end.
glm::vec3 ecef_to_render(const WorldOrigin& origin, glm::dvec3 point);

// Render-space components of an ECEF direction (no translation).
glm::vec3 ecef_dir_to_render(const WorldOrigin& origin, glm::dvec3 dir);

// Render rotation of an entity: q·g normalised in double and rounded to float when it has a `GeoRot`,
// `ecef_to_render_f32` when it has none (`rot == nullptr`).
glm::quat render_rotation(const WorldOrigin& origin, const GeoRot* rot);

// The ellipsoid point below the camera, by the same rule as `ecef_to_geodetic_enu`. Its height plays
// no part.
glm::dvec3 ground_point(glm::dvec3 p);

// A new origin below the camera when its ground point is strictly more than `recentre_distance_m`
// from the current origin; nothing otherwise.
std::optional<WorldOrigin> recentre_origin(const WorldOrigin& current, glm::dvec3 camera);

// ---- the floating origin in the running application ----

// Registers apply_floating_origin in post-update, before transform propagation.
class GeoPlugin {
 public:
  std::string name() const { return "torvane::geo::GeoPlugin"; }
  void build(engine::App& app);
};

// Moves WorldOrigin under the one 3D camera when the camera has travelled more than 5000 m over the
// ground, then rewrites the render transform of every entity with a GeoPos relative to the origin.
void apply_floating_origin(engine::World& world);

}  // namespace torvane::geo
