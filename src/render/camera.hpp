// Cameras of the renderer, and the per-camera settings of the image a 3D camera produces.
//
// The settings components are plain data on the camera entity; a component that is absent switches
// its effect off.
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

// The camera the screen-text overlay draws into.
struct OverlayCamera {};

// The camera the settings window (immediate-mode GUI) draws into.
struct GuiCamera {};

// Exposure of the HDR image, as an exposure value at ISO 100.
struct Exposure {
  float ev100 = 13.0f;
  bool operator==(const Exposure&) const = default;
};

// Tone curve from the HDR image to the display. The numbers are the codes the camera settings store.
enum class Tonemapping : std::uint8_t {
  None = 1,
  Reinhard = 2,
  ReinhardLuminance = 3,
  AcesFitted = 4,
  AgX = 5,
  SomewhatBoringDisplayTransform = 6,
  TonyMcMapface = 7,
  BlenderFilmic = 8,
};

// Colour fringes towards the edges of the image, with the renderer's built-in colour ramp.
struct ChromaticAberration {
  float intensity = 0.004f;
  std::uint32_t max_samples = 6;
  bool operator==(const ChromaticAberration&) const = default;
};

// Barrel (intensity > 0) or pincushion distortion of the image. The defaults leave the image as it is.
struct LensDistortion {
  float intensity = 0.0f;
  float scale = 1.0f;                 // zoom applied after the distortion
  glm::vec2 multiplier{1.0f, 1.0f};   // per-axis weight of the distortion
  glm::vec2 center{0.5f, 0.5f};       // in texture coordinates
  float edge_curvature = 0.0f;
  bool operator==(const LensDistortion&) const = default;
};

// Physically based sky and aerial perspective: table sizes and sample counts.
struct AtmosphereSettings {
  enum class Rendering : std::uint8_t { LookupTexture, Raymarched };
  Rendering rendering = Rendering::LookupTexture;
  glm::uvec2 transmittance_lut_size{256, 128};
  glm::uvec2 multiscattering_lut_size{32, 32};
  glm::uvec2 sky_view_lut_size{400, 200};
  glm::uvec3 aerial_view_lut_size{32, 32, 32};
  std::uint32_t transmittance_lut_samples = 40;
  std::uint32_t multiscattering_lut_dirs = 64;
  std::uint32_t multiscattering_lut_samples = 20;
  std::uint32_t sky_view_lut_samples = 16;
  std::uint32_t aerial_view_lut_samples = 10;
  float aerial_view_lut_max_distance = 150'000.0f;  // m
  std::uint32_t sky_max_samples = 16;
  bool operator==(const AtmosphereSettings&) const = default;
};

// The camera renders a depth prepass / a motion-vector prepass before its main pass.
struct DepthPrepass {};
struct MotionVectorPrepass {};

// Multisample anti-aliasing: samples per pixel (1 is off).
struct Msaa {
  std::uint32_t samples = 1;
};

}  // namespace torvane::render
