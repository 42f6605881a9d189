// Lights of the 3D scene.
#pragma once

#include <cstdint>

#include <glm/glm.hpp>

#include "render/scene.hpp"

namespace torvane::render {

// The sun: a directional light on an entity. It shines along the entity's local -Z axis (taken from
// its engine::GlobalTransform); illuminance in lux. Exposure turns lux into display values.
struct SunLight {
  glm::vec3 color{1.0f};
  float illuminance = 130'000.0f;  // lux
  bool shadows_enabled = false;
  float shadow_depth_bias = 0.02f;  // metres towards the sun
  float shadow_normal_bias = 1.8f;  // shadow-map texels along the receiver's normal
};

// Cascaded shadow maps of the sun: cascade far bounds grow from `first_cascade_far_bound` to
// `maximum_distance`; neighbouring cascades overlap by `overlap_proportion`.
struct CascadeShadowConfig {
  uint32_t num_cascades = 2;
  float minimum_distance = 0.1f;
  float maximum_distance = 400.0f;
  float first_cascade_far_bound = 40.0f;
  float overlap_proportion = 0.2f;
};

// The visible solar disc.
struct SunDisk {
  float angular_size = 0.00930842f;  // rad
  float intensity = 1.0f;
};

// A texture projected along the sun light (cloud shadows): it covers the light entity's local x/y
// square of side `size` metres (times the entity's scale) centred on the entity, and multiplies the
// light reaching each point by the texture's red channel. Outside the square the light is untouched.
// The image's first row lies along the square's -Y edge and its first column along the +X edge: a
// point at local (x, y) reads u = 1/2 - x / size, v = 1/2 + y / size. The red byte is read as the
// fraction byte / 255 (no sRGB decoding).
// `bound` limits the texture to one side of a plane (n, d) in the same local coordinates: it applies
// where n · local + d <= 0 and leaves the light untouched beyond; a zero plane applies everywhere.
struct LightTexture {
  Handle<Image> image;
  float size = 1.0f;
  glm::vec4 bound{0.0f};
};

// The planet's atmosphere (on its own entity): radii in metres, ground albedo.
struct Atmosphere {
  float bottom_radius = 6'360'000.0f;
  float top_radius = 6'460'000.0f;
  glm::vec3 ground_albedo{0.3f};
};

// Image-based light from the sky: the camera gets diffuse and specular light from the atmosphere.
struct SkyEnvironmentLight {
  uint32_t size = 256;  // cube face resolution of the specular map
  float intensity = 1.0f;
};

}  // namespace torvane::render
