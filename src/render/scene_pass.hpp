// The 3D scene passes: "main_opaque" and "main_transparent", between "clear" and "present".
//
// From the single active Camera3d (with engine::GlobalTransform and Projection), every entity with
// Mesh3d, MeshMaterial3d and engine::GlobalTransform whose engine::InheritedVisibility is visible (or
// that has none) is drawn with its StandardMaterial into the HDR view target, in linear light:
//   main_opaque       opaque and alpha-mask materials, nearest first, depth written
//   main_transparent  blended materials, farthest first, depth tested but not written
// Meshes whose bounding sphere lies outside the view frustum are skipped.
//
// Camera-relative drawing: the view matrix is the inverse of the camera's GlobalTransform and every
// object's view-from-local matrix is formed on the CPU in double precision, so the GPU only sees
// coordinates relative to the camera. The projection is reversed Z (depth 1 at the near plane, 0 at
// the far plane) to go with the view target's float depth buffer; the camera's Projection.aspect is
// set from the view target each frame.
//
// Light, in physical units (linear HDR, before exposure):
//   sun      the one SunLight entity (sun.hpp): illuminance × colour in lux, travelling along the
//            entity's -Z; a white Lambertian surface facing it reflects illuminance / π. Its direct
//            light is scaled by the shadow maps of the "shadow" pass (shadow_pass.hpp) and by its
//            LightTexture (light.hpp).
//   ambient  AmbientLight: colour × brightness in cd/m² from all around.
// Results are capped at 65504, the largest value the RGBA16F target holds, so that the sun's glint on
// a smooth surface never turns into infinity.
//
// Shaders: assets/shaders/standard.vert.glsl and standard.frag.glsl, with the library files
// standard_bindings.glsl (uniform blocks: binding 0 per view, binding 1 per draw; base colour texture
// on unit 0), standard_lighting.glsl and sun_light.glsl (block binding 2; shadow maps on unit 1, light
// texture on unit 2).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "engine/world.hpp"
#include "render/gl.hpp"
#include "render/scene.hpp"
#include "render/view_target.hpp"

namespace torvane::render {

struct ShadowMaps;

inline constexpr const char* kMainOpaquePass = "main_opaque";
inline constexpr const char* kMainTransparentPass = "main_transparent";

// What the scene passes did in the last frame (a resource).
struct SceneStats {
  uint32_t drawn = 0;   // draw calls
  uint32_t culled = 0;  // entities outside the view frustum
};

// Right-handed perspective (the camera looks down -Z) for clip control GL_ZERO_TO_ONE with reversed
// depth: a point at distance `near` in front of the camera gets depth 1, one at `far` depth 0.
glm::dmat4 reversed_z_perspective(double fov_y, double aspect, double near, double far);

// The scene's camera: the single active Camera3d that has engine::GlobalTransform and Projection.
// `active` (optional) receives the number of active cameras.
std::optional<engine::Entity> single_active_camera(engine::World& world, int* active = nullptr);
// A projection that can be drawn with: finite, a field of view in (0, π), 0 < near < far.
bool usable_projection(const Projection& p);

class ScenePipeline {
 public:
  // Loads and builds the standard material's shaders. Returns the reason on failure.
  std::optional<std::string> init();
  // Collects this frame's draws, then draws the opaque and masked ones, shadowed by `shadows` when
  // given (this frame's maps of the shadow pass).
  void record_opaque(PassContext& ctx, const ShadowMaps* shadows = nullptr);
  // Draws the blended ones collected by record_opaque.
  void record_transparent(PassContext& ctx);

 private:
  struct DrawItem {
    GLuint vertex_array = 0, texture = 0, sampler = 0;
    GLsizei count = 0;
    bool indexed = false, double_sided = false, mirrored = false;
    float depth_bias = 0.0f;
    double distance = 0.0;  // of the bounding sphere's centre along the view direction
    GLintptr block_offset = 0;
  };

  bool collect(PassContext& ctx, const ShadowMaps* shadows);
  void set_light_texture(Image& image);
  void begin(PassContext& ctx) const;
  void draw(const DrawItem& item) const;
  void end() const;

  gl::Program program_;
  gl::Buffer view_block_, sun_block_, draw_blocks_;
  gl::Texture white_;  // stands in for a missing base colour texture
  gl::Sampler white_sampler_;
  gl::Texture no_shadows_;  // a one-texel shadow map for frames without shadows
  GLuint shadow_texture_ = 0;
  // The light texture is read through a linear view of the image (its red channel is a fraction,
  // not a colour); the view is remade when the image's GPU copy changes.
  std::weak_ptr<GpuImage> light_source_;
  gl::Texture light_view_;
  GLuint light_texture_ = 0, light_sampler_ = 0;
  size_t draw_blocks_capacity_ = 0;
  GLint block_stride_ = 256;

  std::vector<DrawItem> opaque_, transparent_;
  std::vector<uint8_t> staging_;
  bool warned_cameras_ = false, warned_projection_ = false, warned_suns_ = false;
};

}  // namespace torvane::render
