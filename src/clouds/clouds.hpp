// The cloud layer: one layer of volumetric clouds between two altitudes, in a local east/north frame
// anchored near the first camera position and drifting with the wind.
//
// The layer's shape comes from three noise fields baked once on a background thread
// (cloud_noise.hpp, cloud_fields.hpp); a CPU density model (cloud_density.hpp) evaluates the same
// cloud field the cloud shaders draw, and drives the cloud shadows on the sun light and the sun's
// visibility from the camera (cloud_shadows.hpp). The per-camera uniform and the screen passes are the
// cloud renderer's (cloud_frame.hpp, cloud_render.hpp), which CloudsPlugin adds.
//
// Settings at start-up:
//   TORVANE_CLOUDS  exactly "off" starts with the clouds off; an unsigned decimal integer (optional
//                   leading "+") picks the coverage preset, above 3 meaning 3; anything else preset 1
//   TORVANE_WIND    "east,north" in m/s: the value is split at every comma, each piece trimmed and
//                   parsed as a number, pieces that do not parse are skipped; exactly two numbers
//                   give the wind, anything else the default (7.0, 2.5)
// Keys: K clouds on and off; Shift+K the next coverage preset (and clouds on).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "engine/app.hpp"

namespace torvane::clouds {

enum class CloudResolution : std::uint8_t { Low = 0, Medium = 1, High = 2 };

struct CoveragePreset {
  const char* name;
  float coverage;   // how much of the weather map's coverage channel becomes cloud
  float type_bias;  // added to the weather map's cloud-type channel
};

inline constexpr std::array<CoveragePreset, 4> COVERAGE_PRESETS{{
    {"few", 0.38f, -0.05f},
    {"scattered", 0.47f, 0.0f},
    {"broken", 0.58f, 0.15f},
    {"overcast", 0.90f, -0.35f},
}};

// The preset row of an index (indices above 3 read row 3).
const CoveragePreset& coverage_preset(std::uint64_t preset);

// Resource. Writers: cloud_keys, update_cloud_frame (anchor, drift, weather offset), the graphics
// settings (resolution), the settings window.
struct CloudSettings {
  std::optional<glm::dvec3> anchor;      // ECEF origin of the cloud frame; set once by update_cloud_frame
  std::uint64_t preset = 1;              // index into COVERAGE_PRESETS, always 0 to 3
  double base = 2800.0;                  // bottom of the layer, m above the ellipsoid
  double top = 5800.0;                   // top of the layer
  glm::dvec2 wind{7.0, 2.5};             // east, north, m/s
  glm::dvec2 drift{0.0};                 // east, north displacement of the field by the wind, m
  glm::dvec2 weather_offset{0.0};        // east, north offset of the weather-map lookup, m
  bool enabled = true;
  CloudResolution resolution = CloudResolution::High;
};

// The settings for given TORVANE_CLOUDS and TORVANE_WIND values (nullopt = unset).
CloudSettings cloud_settings_from(const std::optional<std::string>& clouds, const std::optional<std::string>& wind);
// The settings from the environment.
CloudSettings cloud_settings_from_env();

// Resource: the smoothed transmittance of sunlight through the clouds from the camera to the sun,
// 1 unobstructed, 0 hidden.
struct SunVisibility {
  float value = 1.0f;
};

// Resource: the pose of the cloud-shadow map on the sun light. While `applied`, the sun entity is
// placed at this pose instead of following the camera, so the light texture stays aligned with the
// clouds it was baked from.
struct SunPose {
  glm::dvec3 position{0.0};                  // ECEF: the camera position when the map's job started
  glm::dquat rotation{1.0, 0.0, 0.0, 0.0};   // light rotation: -Z along the sunlight, +Y toward up
  bool applied = false;
};

// Starts `body` on a detached thread; false (and nothing runs) when the system cannot create one.
using ThreadStarter = std::function<bool(std::function<void()> body)>;
bool start_detached(std::function<void()> body);

// Update system: K and Shift+K.
void cloud_keys(engine::SystemContext& ctx);

class CloudsPlugin {
 public:
  std::string name() const { return "torvane::clouds::CloudsPlugin"; }
  void build(engine::App& app);

  // How the plugin starts its threads (tests replace it to see what a failure does).
  ThreadStarter start_thread = start_detached;
};

}  // namespace torvane::clouds
