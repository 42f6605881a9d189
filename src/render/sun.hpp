// The sun of a frame as the renderer sees it, and the geometry of its cascaded shadow maps.
//
// The sun is the one entity with SunLight and engine::GlobalTransform (light.hpp). With none there is
// no direct light; with several, none shines (the scene pass warns).
//
// Cascades. The view from the camera is cut into slices along its depth (distance along the view
// axis): slice i covers [near_i, far_i]. The far bounds grow geometrically from the first far bound to
// the maximum distance (both kept within the camera's near and far planes and the minimum distance);
// slice i > 0 starts at (1 - overlap) · far_{i-1}, so neighbours share a band in which the shader
// blends them. Beyond the last far bound nothing is shadowed.
//
// Each slice gets a square orthographic shadow map along the light, fitted around the smallest sphere
// holding the slice. The sphere depends only on the projection, so the map's extent does not change
// as the camera turns or moves; its centre is snapped to whole texels in the light's frame, so a
// moving camera shifts the map by whole texels and the shadows' edges stay still. The map has a margin
// of one texel on each side for the snap.
//
// Shadow map depth: 0 on the side away from the light, 1 on the side towards it (the depth test is
// GL_GREATER as in the main view); receivers lie within the sphere, casters between it and the light
// are drawn with depth clamping and land on depth 1.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <glm/glm.hpp>

#include "engine/world.hpp"
#include "render/light.hpp"

namespace torvane::render {

inline constexpr uint32_t kMaxCascades = 4;

struct FrameSun {
  engine::Entity entity;
  glm::dmat4 world_from_light{1.0};  // the entity's GlobalTransform
  glm::dmat3 axes{1.0};              // orthonormal light frame: columns x, y and z (z points at the sun)
  glm::dvec3 direction{0.0};         // unit, the way the light travels (the entity's -Z), render space
  glm::vec3 illuminance{0.0f};       // lux per channel: colour × illuminance
  SunLight light;
  CascadeShadowConfig cascades;       // the entity's, or the defaults
  std::optional<LightTexture> texture;  // the entity's, if any
};

// The sun, when exactly one entity qualifies; `count` (optional) receives the number found. An entity
// whose transform gives no usable direction, or whose light is not finite, does not shine.
std::optional<FrameSun> find_sun(engine::World& world, uint32_t* count = nullptr);

struct CascadeRange {
  double near = 0.0, far = 0.0;  // view depth, metres
};

// The depth slices of the cascades for a camera whose near and far planes are given. Empty when the
// configuration gives none: zero cascades, non-finite values, or no room between the bounds. At most
// kMaxCascades.
std::vector<CascadeRange> cascade_ranges(const CascadeShadowConfig& config, double camera_near, double camera_far);

struct CascadeFit {
  glm::dmat4 clip_from_world{1.0};  // x, y in [-1, 1] across the map; z the map's depth
  double texel_size = 0.0;          // metres covered by one texel
  double depth_per_metre = 0.0;     // change of map depth per metre towards the light
};

// The map of one slice. `world_from_view` is the camera's GlobalTransform (looking down its -Z),
// `fov_y` and `aspect` its projection, `light_axes` the sun's frame, `resolution` the map's side.
CascadeFit fit_cascade(const glm::dmat4& world_from_view, double fov_y, double aspect, const CascadeRange& range,
                       const glm::dmat3& light_axes, uint32_t resolution);

}  // namespace torvane::render
