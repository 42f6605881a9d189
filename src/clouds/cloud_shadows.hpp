// Cloud shadows and the sun's visibility, both from the CPU density model (cloud_density.hpp).
//
// Shadows: about once a second a job thread integrates the clouds' optical depth along the sunlight
// over a 30 km square around the camera into a 256 × 256 transmittance map, which goes onto the sun
// light as its light texture (render/light.hpp), together with the pose it was computed for
// (SunPose): the sun entity keeps that pose while the map is on, so the map stays aligned with the
// clouds while the camera moves on. Receivers outside the square or above the layer top get full
// sunlight.
//
// Sun visibility: every frame the optical depth from the camera toward the sun (48 samples through
// the layer) gives a transmittance that SunVisibility eases toward by 20 % a frame.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "clouds/cloud_density.hpp"
#include "clouds/cloud_fields.hpp"
#include "clouds/clouds.hpp"
#include "engine/channel.hpp"
#include "engine/schedule.hpp"

namespace torvane::clouds {

inline constexpr float kShadowInterval = 1.0f;            // s between jobs
inline constexpr std::uint32_t kShadowMapSize = 256;      // texels a side
inline constexpr double kShadowHalfWidth = 15'000.0;      // m: the map covers 30 km × 30 km
inline constexpr int kShadowSamples = 32;                 // per texel
inline constexpr double kLowestShadowSun = 0.03;          // sun·up below which maps are empty
inline constexpr int kVisibilitySamples = 48;
inline constexpr double kLowestVisibleSun = 0.01;         // sun·up below which the sun counts as unobstructed
inline constexpr float kVisibilityEasing = 0.2f;          // per frame

// What a shadow job needs: a snapshot of the pose, the sun, the cloud frame and the fields.
struct ShadowJob {
  std::shared_ptr<const Bytes> weather, shape;
  glm::dvec3 position{0.0};                 // ECEF: centre of the map (the camera when the job started)
  glm::dquat rotation{1.0, 0.0, 0.0, 0.0};  // light rotation: look_rotation(-sun, up)
  glm::dvec3 sun{0.0};                      // unit, toward the sun, ECEF
  glm::dvec3 up{0.0};                       // unit local up at `position`
  glm::dvec2 cloud_position{0.0};           // east, north of `position` in the cloud frame
  glm::dvec3 east{0.0}, north{0.0};         // unit local east and north at `position`
  CloudParams params;
};

struct ShadowResult {
  ShadowJob job;
  Bytes map;  // kShadowMapSize² bytes, row i column j at 256 i + j, 255 full sunlight
};

// Resource.
struct CloudShadows {
  engine::Sender<ShadowResult> tx;
  engine::Receiver<ShadowResult> rx;
  float timer = 0.0f;  // s until the next job may start
  bool busy = false;   // a job runs or its result has not been taken yet
  ThreadStarter start_thread = start_detached;
};

// Where the centre of texel (row, column) lies from the map's centre, in units of the light's X and
// Y axes (m): row 0 toward -Y, column 0 toward +X.
glm::dvec2 shadow_texel_offset(std::uint32_t row, std::uint32_t column);

// The transmittance map of a job.
Bytes bake_cloud_shadow_map(const ShadowJob& job);

// Body of a job thread: bakes the map and sends it back with the job (a closed channel drops it).
void cloud_shadow_thread(engine::Sender<ShadowResult> sender, ShadowJob job);

// The transmittance of sunlight from an ECEF point to the sun through the clouds; nothing when the
// sun is this low or the point is above the layer (the sun then counts as unobstructed).
std::optional<float> sun_path_transmittance(const CloudFields& fields, const CloudSettings& settings, glm::dvec3 point,
                                            glm::dvec3 sun);

// Update systems, third and last of the clouds chain.
void cloud_shadows(engine::SystemContext& ctx);
void sun_visibility(engine::SystemContext& ctx);

}  // namespace torvane::clouds
