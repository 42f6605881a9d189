#include "world/geo.hpp"

#include <cmath>

#include "engine/transform.hpp"
#include "render/camera.hpp"

namespace torvane::geo {
namespace {

const glm::dquat identity{1.0, 0.0, 0.0, 0.0};

bool all_finite(glm::dvec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Scales a finite vector by a power of two so that its largest component lies in [0.5, 1). Being a
// power of two, the scale is exact: directions computed from the result agree to the bit with those
// computed from `v`, while squares and cross products can no longer overflow or underflow.
glm::dvec3 power_of_two_scaled(glm::dvec3 v) {
  const double largest = std::fmax(std::fabs(v.x), std::fmax(std::fabs(v.y), std::fabs(v.z)));
  if (largest == 0.0) return v;
  int exponent = 0;
  std::frexp(largest, &exponent);
  return {std::ldexp(v.x, -exponent), std::ldexp(v.y, -exponent), std::ldexp(v.z, -exponent)};
}

// The unit world axis that makes the largest angle with the unit vector `f`.
glm::dvec3 least_aligned_axis(glm::dvec3 f) {
  const glm::dvec3 m = glm::abs(f);
  if (m.x <= m.y && m.x <= m.z) return {1.0, 0.0, 0.0};
  if (m.y <= m.z) return {0.0, 1.0, 0.0};
  return {0.0, 0.0, 1.0};
}

// Latitude and longitude of `p` as `ecef_to_geodetic` reports them, back in radians.
void geodetic_radians(glm::dvec3 p, double& lat_rad, double& lon_rad) {
  const Geodetic g = ecef_to_geodetic(p);
  lat_rad = g.lat_deg * rad_per_deg;
  lon_rad = g.lon_deg * rad_per_deg;
}

}  // namespace

double prime_vertical_radius(double lat_rad) {
  const double s = std::sin(lat_rad);
  return wgs84::a / std::sqrt(1.0 - wgs84::e2 * (s * s));
}

glm::dvec3 east_at(double lon_rad) { return {-std::sin(lon_rad), std::cos(lon_rad), 0.0}; }

glm::dvec3 north_at(double lat_rad, double lon_rad) {
  const double sl = std::sin(lat_rad);
  return {-sl * std::cos(lon_rad), -sl * std::sin(lon_rad), std::cos(lat_rad)};
}

glm::dvec3 up_at(double lat_rad, double lon_rad) {
  const double cl = std::cos(lat_rad);
  return {cl * std::cos(lon_rad), cl * std::sin(lon_rad), std::sin(lat_rad)};
}

glm::dvec3 ellipsoid_point(double lat_rad, double lon_rad) {
  const double n = prime_vertical_radius(lat_rad);
  const double cl = std::cos(lat_rad);
  return {n * cl * std::cos(lon_rad), n * cl * std::sin(lon_rad), n * wgs84::one_minus_e2 * std::sin(lat_rad)};
}

Geodetic ecef_to_geodetic(glm::dvec3 p) {
  const double lon = std::atan2(p.y, p.x);
  const double rho = std::sqrt(p.x * p.x + p.y * p.y);
  if (rho < pole_limit_m) {
    // On the polar axis the longitude is undefined: report 0, not whatever atan2 makes of the noise.
    return {p.z >= 0.0 ? 90.0 : -90.0, 0.0, std::fabs(p.z) - wgs84::b};
  }
  const double theta = std::atan2(p.z * wgs84::a, rho * wgs84::b);
  const double st = std::sin(theta);
  const double ct = std::cos(theta);
  const double lat = std::atan2(p.z + wgs84::ep2_b * (st * st * st), rho - wgs84::e2_a * (ct * ct * ct));
  // Distance along the normal, written so that it stays exact next to the poles, where
  // rho / cos(lat) - N(lat) would divide a tiny rho by a tiny cosine.
  const double sl = std::sin(lat);
  const double height =
      rho * std::cos(lat) + p.z * sl - wgs84::a * std::sqrt(1.0 - wgs84::e2 * (sl * sl));
  return {lat * deg_per_rad, lon * deg_per_rad, height};
}

glm::dmat3 enu_matrix_at(glm::dvec3 p) {
  double lat = 0.0, lon = 0.0;
  geodetic_radians(p, lat, lon);
  return glm::dmat3(east_at(lon), north_at(lat, lon), up_at(lat, lon));
}

glm::dvec3 ground_point(glm::dvec3 p) {
  double lat = 0.0, lon = 0.0;
  geodetic_radians(p, lat, lon);
  return ellipsoid_point(lat, lon);
}

WorldOrigin ecef_to_geodetic_enu(glm::dvec3 p) {
  double lat = 0.0, lon = 0.0;
  geodetic_radians(p, lat, lon);
  const glm::dvec3 e = east_at(lon);
  const glm::dvec3 n = north_at(lat, lon);
  const glm::dvec3 u = up_at(lat, lon);

  WorldOrigin o;
  o.origin = ellipsoid_point(lat, lon);
  // Rows E, U, -N; GLM stores columns.
  o.ecef_to_render_matrix = glm::dmat3(glm::dvec3(e.x, u.x, -n.x), glm::dvec3(e.y, u.y, -n.y),
                                       glm::dvec3(e.z, u.z, -n.z));
  o.ecef_to_render = quat_from_axes(o.ecef_to_render_matrix[0], o.ecef_to_render_matrix[1],
                                    o.ecef_to_render_matrix[2]);
  const glm::dquat& q = o.ecef_to_render;
  o.ecef_to_render_f32 = glm::quat(static_cast<float>(q.w), static_cast<float>(q.x),
                                   static_cast<float>(q.y), static_cast<float>(q.z));
  return o;
}

glm::dquat quat_from_axes(glm::dvec3 X, glm::dvec3 Y, glm::dvec3 Z) {
  double t = 0.0, qx = 0.0, qy = 0.0, qz = 0.0, qw = 0.0;
  if (Z.z <= 0.0) {
    if (Y.y - X.x <= 0.0) {
      t = 1.0 + X.x - Y.y - Z.z;
      qx = t, qy = X.y + Y.x, qz = X.z + Z.x, qw = Y.z - Z.y;
    } else {
      t = 1.0 - X.x + Y.y - Z.z;
      qx = X.y + Y.x, qy = t, qz = Y.z + Z.y, qw = Z.x - X.z;
    }
  } else {
    if (X.x + Y.y <= 0.0) {
      t = 1.0 - X.x - Y.y + Z.z;
      qx = X.z + Z.x, qy = Y.z + Z.y, qz = t, qw = X.y - Y.x;
    } else {
      t = 1.0 + X.x + Y.y + Z.z;
      qx = Y.z - Z.y, qy = Z.x - X.z, qz = X.y - Y.x, qw = t;
    }
  }
  const double s = 0.5 / std::sqrt(t);
  qx *= s, qy *= s, qz *= s, qw *= s;
  const double len = std::sqrt(qx * qx + qy * qy + qz * qz + qw * qw);
  return glm::dquat(qw / len, qx / len, qy / len, qz / len);
}

glm::dquat look_rotation(glm::dvec3 dir, glm::dvec3 up) {
  if (!all_finite(dir)) return identity;
  dir = power_of_two_scaled(dir);
  const double dir_len = glm::length(dir);
  if (dir_len == 0.0) return identity;
  const glm::dvec3 f = dir / dir_len;

  // Below this sine of the angle between dir and up, f × up is mostly rounding noise.
  constexpr double parallel_sine = 1e-9;
  glm::dvec3 r{0.0};
  double r_len = 0.0;
  if (all_finite(up)) {
    up = power_of_two_scaled(up);
    r = glm::cross(f, up);
    r_len = glm::length(r);
    if (!(r_len > parallel_sine * glm::length(up))) r_len = 0.0;
  }
  if (r_len == 0.0) {
    r = glm::cross(f, least_aligned_axis(f));
    r_len = glm::length(r);
  }
  r /= r_len;
  const glm::dvec3 u = glm::cross(r, f);
  return quat_from_axes(r, u, -f);
}

glm::vec3 ecef_to_render(const WorldOrigin& origin, glm::dvec3 point) {
  return glm::vec3(origin.ecef_to_render_matrix * (point - origin.origin));
}

glm::vec3 ecef_dir_to_render(const WorldOrigin& origin, glm::dvec3 dir) {
  return glm::vec3(origin.ecef_to_render_matrix * dir);
}

glm::quat render_rotation(const WorldOrigin& origin, const GeoRot* rot) {
  if (rot == nullptr) return origin.ecef_to_render_f32;
  const glm::dquat p = origin.ecef_to_render * rot->q;
  const double len = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z + p.w * p.w);
  // A zero or broken GeoRot must not put NaN into a transform: draw it as if it had none.
  if (!(len > 0.0) || !std::isfinite(len)) return origin.ecef_to_render_f32;
  return glm::quat(static_cast<float>(p.w / len), static_cast<float>(p.x / len),
                   static_cast<float>(p.y / len), static_cast<float>(p.z / len));
}

std::optional<WorldOrigin> recentre_origin(const WorldOrigin& current, glm::dvec3 camera) {
  // A non-finite camera gives a NaN distance, which never exceeds the limit.
  if (glm::distance(ground_point(camera), current.origin) > recentre_distance_m) {
    return ecef_to_geodetic_enu(camera);
  }
  return std::nullopt;
}

void apply_floating_origin(engine::World& world) {
  WorldOrigin* origin = world.resource<WorldOrigin>();
  if (!origin) return;
  if (auto camera = world.query<GeoPos, render::Camera3d>().single()) {
    if (auto moved = recentre_origin(*origin, world.get<GeoPos>(*camera)->ecef)) {
      world.insert_resource(*moved);
      origin = world.resource<WorldOrigin>();
    }
  }
  const WorldOrigin& o = *origin;
  world.query<GeoPos, engine::Transform>().each([&](engine::Entity e, GeoPos& pos, engine::Transform& t) {
    t.translation = ecef_to_render(o, pos.ecef);
    t.rotation = render_rotation(o, world.get<GeoRot>(e));
    world.set_changed<engine::Transform>(e);
  });
}

void GeoPlugin::build(engine::App& app) {
  app.add_system(engine::Label::PostUpdate,
                 engine::system("torvane::geo::apply_floating_origin",
                                [](engine::SystemContext& ctx) { apply_floating_origin(ctx.world); })
                     .before(engine::kTransformPropagate));
}

}  // namespace torvane::geo
