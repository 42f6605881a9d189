// Cameras of the renderer and the settings a camera carries for its image.
#pragma once

#include <cstdint>

#include <glm/glm.hpp>

namespace torvane::render {

// Marks the entity from which the 3D world is rendered; it also carries engine::GlobalTransform and
// Projection. A camera looks along its local -Z axis with +Y up. With no active camera nothing of the
// 3D scene is drawn; of several active cameras none is (and a warning says so).
struct Camera3d {
  bool active = true;
};

// Manual exposure of a physical camera: a scene luminance L is recorded as L / (1.2 · 2^ev100).
struct Exposure {
  float ev100 = 13.0f;
  bool operator==(const Exposure&) const = default;
};

// The tone curve that maps the exposed HDR image to the display; the seven curves keep the codes 2 to 8.
enum class Tonemapping : uint8_t {
  None = 1,
  Reinhard = 2,
  ReinhardLuminance = 3,
  AcesFitted = 4,
  AgX = 5,
  SomewhatBoringDisplayTransform = 6,
  TonyMcMapface = 7,
  BlenderFilmic = 8,
};

// Colour fringes toward the image edges.
struct ChromaticAberration {
  float intensity = 0.02f;
  uint32_t max_samples = 8;
};

// Barrel or pincushion distortion of the final image.
struct LensDistortion {
  float intensity = 0.0f;
  float scale = 1.0f;
  glm::vec2 multiplier{1.0f, 1.0f};
  glm::vec2 center{0.5f, 0.5f};
  float edge_curvature = 0.0f;
};

// How the camera renders the atmosphere: sizes of the look-up tables and sample counts.
struct AtmosphereSettings {
  glm::uvec2 transmittance_lut_size{256, 128};
  glm::uvec2 multiscattering_lut_size{32, 32};
  glm::uvec2 sky_view_lut_size{400, 200};
  glm::uvec3 aerial_view_lut_size{32, 32, 32};
  uint32_t transmittance_lut_samples = 40;
  uint32_t multiscattering_lut_dirs = 64;
  uint32_t multiscattering_lut_samples = 20;
  uint32_t sky_view_lut_samples = 16;
  uint32_t aerial_view_lut_samples = 10;
  float aerial_view_lut_max_distance = 150'000.0f;  // m
  uint32_t sky_max_samples = 16;
};

// Depth and motion vectors drawn before the main passes (temporal anti-aliasing needs both).
struct DepthPrepass {};
struct MotionVectorPrepass {};

// Multisample anti-aliasing; 1 is off.
struct Msaa {
  uint32_t samples = 1;
};

}  // namespace torvane::render
