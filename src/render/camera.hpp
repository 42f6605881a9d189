// Cameras of the renderer, and the per-camera settings of the image a 3D camera produces.
//
// The settings components are plain data on the camera entity; a component that is absent switches
// its effect off.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <glm/glm.hpp>

#include "render/scene.hpp"

namespace torvane::render {

// Marks an entity from which the 3D world is rendered; it also carries engine::GlobalTransform and
// Projection. A camera looks along its local -Z axis with +Y up. Every active camera is drawn each
// frame into its own target (RenderTarget; the window when it has none), with its own view target,
// atmosphere tables, exposure and image passes. Cameras that render into textures go first, by
// ascending `order` (then by entity), the window's last. The window shows exactly one camera: with no
// active window camera it shows the clear colour; of several, none (and a warning says so).
struct Camera3d {
  bool active = true;
  int order = 0;
};

// Where a camera's finished image goes, instead of the window: level 0 of a 2D texture of
// `width` x `height` texels (a GL texture name), which the caller owns and may change from frame to
// frame. The image is written as display values (sRGB-encoded, as into the window), so a texture of
// format GL_SRGB8_ALPHA8 holds exactly the picture the window would show. A texture name of 0 or a
// side of 0 skips the camera for the frame.
struct RenderTarget {
  uint32_t texture = 0;
  uint32_t width = 0, height = 0;
  bool operator==(const RenderTarget&) const = default;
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

// Colour grading of the exposed HDR colour, before the tone curve: neutral apart from the global
// exposure, in EV on top of the camera's exposure (positive brightens, +1 doubles).
struct ColorGrading {
  float exposure = 0.0f;
  bool operator==(const ColorGrading&) const = default;
};

// Darkening (or tinting) toward the edges of the image, drawn by the "post" pass (post.hpp).
struct Vignette {
  float intensity = 0.0f;    // 0 off, 1 the full colour at the edge
  float radius = 0.75f;      // normalised distance from the centre where the darkening is halfway
  float smoothness = 5.0f;   // the darkening rises over a distance of 2 / smoothness around the radius
  float roundness = 1.0f;    // 1 round on screen, 0 following the image's shape
  glm::vec2 center{0.5f, 0.5f};  // texture coordinates, v upward
  float edge_compensation = 1.0f;  // 1 the corners sit at distance 1, 0 the top and bottom edges do
  glm::vec3 color{0.0f};           // linear display colour at full strength
  bool operator==(const Vignette&) const = default;
};

// A piecewise-linear curve from the metered brightness (EV) to an exposure compensation (EV), held
// by handle as an asset. Outside its points it keeps the end values.
struct CompensationCurve {
  std::vector<glm::vec2> points;  // x rising

  // Refuses no points, non-finite values and x that does not rise.
  static std::optional<CompensationCurve> from_points(std::vector<glm::vec2> points);
  float evaluate(float ev) const;
};

// Metered automatic exposure (auto_exposure.hpp): the camera's image is brightened or darkened on
// top of its Exposure so that its metered brightness lands on the compensation curve's target.
struct AutoExposure {
  glm::vec2 range{-8.0f, 8.0f};     // EV of the correction, and of the metered brightness counted
  glm::vec2 filter{0.10f, 0.90f};   // the part of the brightness histogram averaged (percentiles)
  float speed_brighten = 3.0f;      // EV per second
  float speed_darken = 1.0f;        // EV per second
  float exponential_transition_distance = 1.5f;  // EV; closer than this the adaptation slows down
  Handle<Image> metering_mask;      // weight of each part of the view, row 0 at the top; none: even
  Handle<CompensationCurve> compensation_curve;  // none: no compensation
  bool operator==(const AutoExposure&) const = default;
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

// Glow around bright parts of the image.
struct Bloom {
  enum class CompositeMode : std::uint8_t { EnergyConserving, Additive };
  float intensity = 0.15f;
  float low_frequency_boost = 0.7f;
  float low_frequency_boost_curvature = 0.95f;
  float high_pass_frequency = 1.0f;
  float prefilter_threshold = 0.0f;
  float prefilter_threshold_softness = 0.0f;
  CompositeMode composite_mode = CompositeMode::EnergyConserving;
  std::uint32_t max_mip_dimension = 512;  // pixels, largest level of the blur chain
  glm::vec2 scale{1.0f, 1.0f};
  bool operator==(const Bloom&) const = default;
};

// Temporal anti-aliasing; it needs TemporalJitter and MipBias on the same camera. `reset` drops the
// accumulated history on the next frame.
struct TemporalAntiAliasing {
  bool reset = true;
  bool operator==(const TemporalAntiAliasing&) const = default;
};

// Sub-pixel offset of the projection this frame, in pixels.
struct TemporalJitter {
  glm::vec2 offset{0.0f};
  bool operator==(const TemporalJitter&) const = default;
};

// Texture level-of-detail bias of the camera's materials.
struct MipBias {
  float value = -1.0f;
  bool operator==(const MipBias&) const = default;
};

// Morphological anti-aliasing.
struct Smaa {
  enum class Preset : std::uint8_t { Low, Medium, High, Ultra };
  Preset preset = Preset::High;
  bool operator==(const Smaa&) const = default;
};

// Fast approximate anti-aliasing.
struct Fxaa {
  enum class Sensitivity : std::uint8_t { Low, Medium, High, Ultra, Extreme };
  bool enabled = true;
  Sensitivity edge_threshold = Sensitivity::High;
  Sensitivity edge_threshold_min = Sensitivity::High;
  bool operator==(const Fxaa&) const = default;
};

}  // namespace torvane::render
