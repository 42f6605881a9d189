// The cloud uniform of the simulator camera (cloud_render::CloudFrame), once per frame after the
// floating origin has placed the frame's render transforms, so that its render-space values belong
// to the origin the frame is drawn with. It also moves the cloud field: it anchors the cloud frame
// under the first camera position, and advances the wind drift and the weather-map offset.
//
// Resolution: the cloud textures are 1/divisor of the view; the divisor is the larger of a minimum
// and ceil(width / base): Low 4 and 480, Medium 3 and 640, High 2 and 960 (so the cloud image is
// never wider than 480, 640 or 960 pixels); the march takes 64, 96 or 128 steps.
//
// History: the previous frame's projection and camera pose, re-expressed with this frame's origin,
// reproject the accumulated clouds; it is unusable after the clouds were off, after a jump of
// 2000 m or more, after a change of the divisor, and while TORVANE_CLOUD_TEMPORAL is exactly "0"
// (read every frame).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "clouds/clouds.hpp"
#include "engine/schedule.hpp"

namespace torvane::clouds {

inline constexpr double kHistoryJump = 2000.0;  // m of camera travel that drops the history

struct Divisor {
  std::uint32_t divisor = 2;
  std::uint32_t steps = 128;
};
Divisor resolution_divisor(CloudResolution resolution, std::uint32_t width);

// TORVANE_CLOUD_TEMPORAL: only exactly "0" turns the accumulation off.
bool temporal_allowed(const std::optional<std::string>& value);

// What update_cloud_frame keeps between frames.
struct CloudFrameHistory {
  glm::dquat prev_rotation{1.0, 0.0, 0.0, 0.0};
  glm::mat4 prev_clip_from_view{1.0f};
  glm::dvec3 prev_position{0.0};
  std::uint32_t prev_divisor = 0;
  bool valid = false;
  std::uint32_t frame_index = 0;
};

// Post-update system, after the floating origin.
void update_cloud_frame(engine::SystemContext& ctx);

}  // namespace torvane::clouds
