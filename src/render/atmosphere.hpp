// The physically based atmosphere: sky, sun disc, aerial perspective, the sun light's colour at the
// camera and the sky's ambient light.
//
// What it renders from:
//   - the atmosphere entity: Atmosphere (radii, ground albedo) and optionally AtmosphereMedium
//     (absent: the Earth-like medium below);
//   - the sun: the first entity with SunLight and engine::GlobalTransform; the light travels along the
//     entity's local -Z axis. `SunLight::color * SunLight::illuminance` is the sun's illuminance
//     outside the atmosphere, in lux; the sky is computed for exactly that illuminance, so sky and lit
//     surfaces share physical units;
//   - the view's camera (with engine::GlobalTransform and Projection), its AtmosphereSettings
//     (absent: the defaults) and optionally SkyEnvironmentLight and SunDisk (on the sun entity).
// Every view has its own tables and environment light (kept in its ViewState).
//
// Planet frame. Render space is relative to the floating origin, which lies on the ground (the bottom
// sphere of the atmosphere) with +y up, so the planet centre is at (0, -(bottom_radius +
// PlanetFrame::origin_altitude), 0) in render space. A camera at render height y is at altitude
// y + origin_altitude (plus the curvature of the sphere away from the origin). Cameras below the
// ground sphere are treated as standing on it.
//
// Tables (GL textures, RGBA32F):
//   transmittance      AtmosphereSettings::transmittance_lut_size; transmittance from a point to the top
//                      of the atmosphere as a function of its distance r to the planet centre and the
//                      cosine mu of the ray's zenith angle. Parametrisation: x_r = rho / H, x_mu =
//                      (d - d_min) / (d_max - d_min) with rho = sqrt(r^2 - R^2), H = sqrt(top^2 - R^2),
//                      d the distance to the top, d_min = top - r, d_max = rho + H; texel i holds
//                      x = i / (size - 1) (see transmittance_lut_ray). Rays below the horizon are not
//                      in the table (they end on the ground).
//   multiple scattering  multiscattering_lut_size; the isotropic light of all orders above the second
//                      per unit sun illuminance, by the sun's zenith cosine (u, -1..1) and altitude (v).
//   sky view           sky_view_lut_size, for the camera whenever its sky has changed (SkyState):
//                      luminance (cd/m^2) seen from the camera by view direction: u = azimuth from
//                      the sun, 0..pi; v = 0.5 (1 - sqrt(1 - z / z_h)) above the horizon,
//                      0.5 (1 + sqrt((z - z_h) / (pi - z_h))) below it, z the view's zenith angle
//                      and z_h that of the horizon. Includes the lit ground.
//   aerial perspective aerial_view_lut_size volumes over the camera's frustum, every frame: in-scattered
//                      luminance and transmittance from the camera to distance D (w / slices)^2 along
//                      each pixel's ray, D = aerial_view_lut_max_distance, slice k at w = k + 0.5.
// The transmittance and multiple-scattering tables are recomputed only when the atmosphere, its
// medium, or their sizes and sample counts change.
//
// Passes: "atmosphere" before "main_opaque" (the tables, SunIrradiance, the sky environment),
// "sky" and "aerial_perspective" after "main_opaque" (before "main_transparent"):
//   sky                 where the depth buffer holds the far plane (0), the sky from the sky-view table
//                       plus the sun disc (SunDisk: angular size, intensity; limb darkened);
//   aerial_perspective  every other pixel: colour * transmittance + in-scattered light, by distance.
// Blended geometry drawn later gets no aerial perspective. Output stays linear HDR in cd/m^2, but is
// clamped to kMaxSkyLuminance, which the half-float view target can hold (the sun disc saturates).
//
// Sky environment light (camera with SkyEnvironmentLight): an order-2 spherical-harmonic fit (9
// coefficients) of the cosine-convolved sky and a specular cube map of min(size,
// kMaxEnvironmentCubeSize) texels a side with mip levels, both in render space and made with the
// sky-view table (see SkyState); the view's rotation into render space is written every frame. The
// standard shader reads them through assets/shaders/sky_environment.glsl: uniform block
// `SkyEnvironment` at binding kSkyEnvironmentBinding, cube sampler on texture unit
// kSkyEnvironmentCubeUnit. The block is always bound (all zero when the camera has no SkyEnvironmentLight or there is no atmosphere).
#pragma once

#include <cstdint>
#include <optional>

#include <glm/glm.hpp>

#include "engine/app.hpp"
#include "render/light.hpp"

namespace torvane::render {

inline constexpr const char* kAtmospherePass = "atmosphere";
inline constexpr const char* kSkyPass = "sky";
inline constexpr const char* kAerialPerspectivePass = "aerial_perspective";

inline constexpr unsigned kSkyEnvironmentBinding = 6;   // uniform block of sky_environment.glsl
inline constexpr unsigned kSkyEnvironmentCubeUnit = 6;  // its cube map
inline constexpr uint32_t kMaxEnvironmentCubeSize = 128;  // the ultra preset's size
inline constexpr float kMaxSkyLuminance = 64'000.0f;  // cd/m^2; a half float, just under the largest

// Scattering and absorption of the air (component on the atmosphere entity). The defaults are the
// usual Earth values: Rayleigh scattering of air molecules, Mie scattering and absorption of aerosols
// (both falling off exponentially with altitude) and ozone absorption in a layer whose density is a
// tent peaking at `ozone_center_altitude`, falling to zero `ozone_width / 2` above and below it.
struct AtmosphereMedium {
  glm::vec3 rayleigh_scattering{5.802e-6f, 13.558e-6f, 33.1e-6f};  // 1/m at the ground
  float rayleigh_scale_height = 8'000.0f;                           // m
  float mie_scattering = 3.996e-6f;                                 // 1/m at the ground
  float mie_absorption = 4.4e-6f;                                   // 1/m at the ground
  float mie_scale_height = 1'200.0f;                                // m
  float mie_asymmetry = 0.8f;                                       // g of the phase function
  glm::vec3 ozone_absorption{0.650e-6f, 1.881e-6f, 0.085e-6f};      // 1/m at the peak
  float ozone_center_altitude = 25'000.0f;                          // m
  float ozone_width = 30'000.0f;                                    // m

  bool operator==(const AtmosphereMedium&) const = default;
};

// Where the planet lies below render space (a resource; absent means origin_altitude 0).
struct PlanetFrame {
  double origin_altitude = 0.0;  // of the render origin above the ground sphere, m
};

// The sun light at the camera after its way through the atmosphere (a resource, rewritten by the
// "atmosphere" pass of each view, marked changed only when it changes; after a frame it holds the
// last view's, the window's when a camera draws into it). Direct sunlight on a surface
// near the camera is `illuminance`; lighting code that takes the sun's SunLight colour and
// illuminance multiplies them by `transmittance`, which turns red and then zero as the sun sets.
// Without an atmosphere entity the transmittance is 1; without a sun the illuminance is 0.
struct SunIrradiance {
  glm::vec3 transmittance{1.0f};
  glm::vec3 illuminance{0.0f};  // lux, rgb: SunLight color * illuminance * transmittance
  bool operator==(const SunIrradiance&) const = default;
};

// The atmosphere's GL objects of the view being drawn, for its later passes that want to read them (a
// resource, refreshed by the "atmosphere" pass of each view; ids are 0 before the first frame with an
// atmosphere and a camera).
struct AtmosphereTextures {
  unsigned transmittance = 0, multiscattering = 0, sky_view = 0;
  unsigned aerial_scattering = 0, aerial_transmittance = 0;  // 3D
  unsigned environment_cube = 0;                              // 0 without SkyEnvironmentLight
  unsigned environment_block = 0;                             // the SkyEnvironment uniform buffer
};

// Adds the three passes and the atmosphere's GL state (shaders are built when a window exists; a
// shader that does not build is logged and ends the application with an error). Called by
// RenderPlugin.
void add_atmosphere(engine::App& app);

// When the sky-view table and the sky environment light are made again. The sky seen from the camera
// depends on its altitude and the sun's height; both change slowly, and a step below these bounds
// does not show: the table is kept until the altitude has moved by kSkyAltitudeStep plus
// kSkyAltitudeFraction of itself, the sun's zenith cosine or a direction (unit vectors) by
// kSkyAngleStep, or the sun's illuminance by kSkyIlluminanceStep of itself. The aerial perspective
// follows the view and is made every frame.
struct SkyState {
  double altitude = 0.0;          // camera above the ground sphere, m
  double sun_zenith_cos = 0.0;
  glm::vec3 sun_illuminance{0.0f};  // lux outside the atmosphere (0 without a sun)
  glm::vec3 zenith{0.0f}, sun_azimuth{0.0f};  // render axes
  uint32_t samples = 0;           // of the sky-view table
};
inline constexpr double kSkyAltitudeStep = 10.0;       // m
inline constexpr double kSkyAltitudeFraction = 0.01;
inline constexpr double kSkyAngleStep = 1e-3;          // about 0.06 degrees
inline constexpr double kSkyIlluminanceStep = 1e-3;
bool sky_changed(const SkyState& before, const SkyState& now);

struct FrustumTangents;
// The pixels of a width × height view, (x, y, width, height) from its lower left corner, that the
// sun's disc can cover: every pixel whose ray (through its centre, on the view's frustum `t`) lies
// within `radius` of `to_sun` (view space, unit length), with a margin. The whole view when the disc
// reaches the plane of the camera; nothing (nullopt) when it lies behind it or off the view.
std::optional<glm::ivec4> sun_disc_pixels(const glm::dvec3& to_sun, double radius, const FrustumTangents& t,
                                          uint32_t width, uint32_t height);

// ---- the same physics on the CPU ----

// Extinction (1/m, rgb) of the medium at an altitude above the ground sphere; below it, the ground's.
glm::dvec3 extinction_at(const AtmosphereMedium& medium, double altitude);

// Transmittance from a point at distance r from the planet centre, along a ray whose zenith angle has
// the cosine mu, to the top of the atmosphere (midpoint rule with `samples` steps). Zero when the ray
// meets the ground; r is clamped into [bottom, top].
glm::dvec3 transmittance_to_top(const Atmosphere& atmosphere, const AtmosphereMedium& medium, double r, double mu,
                                uint32_t samples = 256);

// Transmittance of sunlight reaching a point at distance r: transmittance_to_top along the sun
// direction (cosine mu_sun to the zenith), times the part of the sun's disc (angular diameter
// `angular_size`) above the horizon.
glm::dvec3 sun_transmittance(const Atmosphere& atmosphere, const AtmosphereMedium& medium, double r, double mu_sun,
                             double angular_size);

// The ray a texel of the transmittance table stands for.
struct TransmittanceRay {
  double r = 0.0, mu = 0.0;
};
TransmittanceRay transmittance_lut_ray(const Atmosphere& atmosphere, glm::uvec2 size, glm::uvec2 texel);

}  // namespace torvane::render
