// The 3D scene passes: "main_opaque" and "main_transparent", between "clear" and "present".
//
// From the view's camera (PassContext::camera, with engine::GlobalTransform and Projection), every entity with
// Mesh3d, MeshMaterial3d and engine::GlobalTransform whose engine::InheritedVisibility is visible (or
// that has none) is drawn with its StandardMaterial into the HDR view target, in linear light:
//   main_opaque       opaque and alpha-mask materials, nearest first, depth written
//   main_transparent  blended materials, farthest first, depth tested but not written
// Meshes whose bounding sphere lies outside the view frustum are skipped. The draws are collected
// once per frame, by the first pass that needs them (the prepass when there is one, prepass.hpp).
// After a depth prepass main_opaque tests with GL_GEQUAL and writes no depth. In a view with motion
// vectors main_opaque writes them too (colour 1, motion_vectors.glsl; see prepass.hpp).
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
// Unlit materials marked display-referred (screens) have their colour divided by the camera's exposure
// factor (Exposure, when the camera has one), so that after tone mapping's exposure it shows as it is.
// Results are capped at 65504, the largest value the RGBA16F target holds, so that the sun's glint on
// a smooth surface never turns into infinity.
//
// Shaders: assets/shaders/standard.vert.glsl and standard.frag.glsl, with the library files
// standard_bindings.glsl (uniform blocks: binding 0 per view, binding 1 per draw, binding 4 the
// draw's texture transforms; base colour texture on unit 0, metallic-roughness, normal and occlusion
// maps on units 3 to 5, emissive map on unit 7), standard_surface.glsl, standard_lighting.glsl and
// sun_light.glsl (block binding 2; shadow maps on unit 1, light texture on unit 2).
//
// Entities with ExtendedMaterial3d instead of MeshMaterial3d are drawn the same way with their
// extension's fragment stage (built on first use; one that does not build is drawn as its base) and
// its uniform block bound at kMaterialExtensionBinding.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "engine/world.hpp"
#include "render/camera.hpp"
#include "render/gl.hpp"
#include "render/program_variants.hpp"
#include "render/scene.hpp"
#include "render/view_target.hpp"

namespace torvane::render {

// The per-draw Motion block of motion_vectors.glsl (std140: this and last frame's clip-from-view),
// written by the prepass pipeline and read by the prepass or the opaque pass.
inline constexpr GLuint kMotionBlockBinding = 3;
inline constexpr GLsizeiptr kMotionBlockSize = 128;

struct ShadowMaps;

inline constexpr const char* kMainOpaquePass = "main_opaque";
inline constexpr const char* kMainTransparentPass = "main_transparent";

// What the scene passes did in the last frame (a resource).
struct SceneStats {
  uint32_t drawn = 0;      // draw calls
  uint32_t culled = 0;     // entities outside the view frustum
  uint32_t prepassed = 0;  // draw calls of the depth and motion-vector prepass
  // Every draw of scene geometry in the frame (shadow maps, prepass, main passes) and its triangles.
  uint32_t draw_calls = 0;
  uint64_t triangles = 0;
};

// Draw calls and triangles submitted by a pipeline since it was last reset.
struct GeometryCounts {
  uint32_t draws = 0;
  uint64_t triangles = 0;
  void add(GLsizei count) {
    ++draws;
    triangles += uint64_t(count) / 3;
  }
};

// Right-handed perspective (the camera looks down -Z) for clip control GL_ZERO_TO_ONE with reversed
// depth: a point at distance `near` in front of the camera gets depth 1, one at `far` depth 0.
// The projection moved by the jitter's offset in pixels of a width × height view (none: unchanged).
glm::dmat4 jittered(const glm::dmat4& projection, const TemporalJitter* jitter, uint32_t width, uint32_t height);

glm::dmat4 reversed_z_perspective(double fov_y, double aspect, double near, double far);
// The same for an off-axis frustum with the given edge tangents.
glm::dmat4 reversed_z_frustum(const FrustumTangents& t, double near, double far);

// The edge tangents of a projection on a target of the given aspect ratio (width / height).
FrustumTangents frustum_tangents(const Projection& p, double aspect);
// The projection matrix of a camera on a target of the given aspect ratio.
glm::dmat4 projection_matrix(const Projection& p, double aspect);
// The view frustum of a projection as six planes in view space, normals pointing inwards, and
// whether a sphere (view space) lies wholly outside them (never for non-finite values).
using FrustumPlanes = std::array<glm::dvec4, 6>;
FrustumPlanes frustum_planes(const glm::dmat4& projection);
bool outside_frustum(const FrustumPlanes& planes, const glm::dvec3& center, double radius);
// The largest factor by which a linear map stretches a length along one of its axes: what a
// bounding sphere's radius grows by under it.
double largest_axis_scale(const glm::dmat3& linear);
// A projection that can be drawn with: finite, 0 < near < far, and either a field of view in (0, π)
// or edge tangents with left < right and down < up.
bool usable_projection(const Projection& p);
// The standard material an entity is drawn with: its MeshMaterial3d's, else its ExtendedMaterial3d's
// base; none when it has neither.
const StandardMaterial* base_material(engine::World& world, engine::Entity e);

class ScenePipeline {
 public:
  // A material's textures: base colour, metallic-roughness, normal, occlusion, emissive.
  static constexpr size_t kMapCount = 5;

  struct DrawItem {
    engine::Entity entity;
    GLuint vertex_array = 0;
    GLuint textures[kMapCount] = {}, samplers[kMapCount] = {};
    GLuint program = 0;  // the standard program's variant for the draw, or a material extension's
    GLuint motion_program = 0;  // for an opaque standard draw, the variant that writes motion vectors too
    GLintptr extension_offset = 0;
    GLsizeiptr extension_size = 0;  // bytes of the extension's uniform block; 0: none
    GLsizei count = 0;
    GLuint first = 0;  // first index (or vertex) of the level of detail drawn
    bool indexed = false, double_sided = false, mirrored = false, masked = false;
    float depth_bias = 0.0f;
    double distance = 0.0;  // of the bounding sphere's centre along the view direction
    GLintptr block_offset = 0;
  };

  // Loads and builds the standard material's shaders. Returns the reason on failure.
  std::optional<std::string> init();
  // The sun's shadow maps that collected draws are shadowed by (this frame's maps of the shadow pass,
  // which runs before the draws are collected); none: unshadowed.
  void set_shadow_maps(const ShadowMaps* maps) { shadows_ = maps; }
  // Starts a view: the draws are collected anew and the main pass tests depth as usual.
  void begin_frame();
  // What draw() submitted since reset_counts(), over every view.
  const GeometryCounts& counts() const { return counts_; }
  void reset_counts() { counts_ = {}; }
  // Collects this view's draws unless done already; false when there is nothing to draw from (no
  // camera, or an unusable projection).
  bool prepare(PassContext& ctx);
  // Draws the opaque and masked draws (collecting them first if needed).
  void record_opaque(PassContext& ctx);
  // Draws the blended ones.
  void record_transparent(PassContext& ctx);

  // For the prepass, valid after prepare() returned true: the camera, its view and projection, and
  // the opaque and masked draws, nearest first.
  engine::Entity camera() const { return camera_; }
  const glm::dmat4& view() const { return view_; }
  const glm::dmat4& projection() const { return projection_; }
  const std::vector<DrawItem>& opaque_draws() const { return opaque_; }
  // The depth buffer already holds this frame's opaque and masked depth.
  void set_depth_prepassed() { depth_prepassed_ = true; }
  // Whether record_opaque() can write the motion vectors itself: every opaque draw has a program
  // that does (material extensions have none).
  bool can_write_motion() const;
  // record_opaque() writes the motion vectors into the view target's motion image (colour 1), each
  // draw with its Motion block from `buffer` (one every `stride` bytes, in the order of opaque_draws()).
  void write_motion(GLuint buffer, GLint stride) {
    motion_blocks_ = buffer;
    motion_stride_ = stride;
  }

  // Drawing with another program that uses the standard vertex stage and bindings: begin() binds the
  // view target, `program` and the per-view block; draw() binds one item's per-draw blocks, textures,
  // face culling and depth bias and draws it; end() restores the defaults.
  // With `scene_motion` it binds the view target's scene_motion_framebuffer() instead.
  void begin(PassContext& ctx, GLuint program, bool scene_motion = false) const;
  void draw(const DrawItem& item) const;
  void end() const;

 private:
  bool collect(PassContext& ctx);
  void set_light_texture(Image& image);
  // What a draw's standard program is built for besides its flags.
  struct DrawVariant {
    bool shadowed = false;   // a caster's shadow may fall on it
    bool colored = false;    // its mesh has vertex colours
    bool second_uv = false;  // a map reads the second set of texture coordinates
    bool motion = false;     // it writes motion vectors too
  };
  // The standard program built for draws with these flags (DrawBlock::flags) and, when lit, this
  // view's lights: sun shadows when `variant.shadowed`, the light texture, the sky's light.
  GLuint standard_program(const glm::uvec4& flags, const DrawVariant& variant);
  // The program of a material extension's fragment stage, built on first use; 0 when it does not build.
  GLuint extension_program(const std::string& fragment_shader);
  // draw() with `program` (one of the item's) and the item's extension block.
  void draw_material(const DrawItem& item, GLuint program) const;

  ProgramVariants standard_;
  bool light_textured_ = false, sky_lit_ = false;  // this view's lights, for standard_program()
  GLuint motion_blocks_ = 0;  // set by write_motion() for this frame's opaque pass
  GLint motion_stride_ = 0;
  std::map<std::string, gl::Program> extension_programs_;
  mutable GLuint current_program_ = 0;
  gl::Buffer view_block_, sun_block_, draw_blocks_, extension_blocks_;
  gl::Texture white_;  // stands in for a missing base colour texture
  gl::Sampler white_sampler_;
  gl::Texture no_shadows_;  // a one-texel shadow map for frames without shadows
  GLuint shadow_texture_ = 0;
  // The light texture is read through a linear view of the image (its red channel is a fraction,
  // not a colour); the view is remade when the image's GPU copy changes.
  std::weak_ptr<GpuImage> light_source_;
  gl::Texture light_view_;
  GLuint light_texture_ = 0, light_sampler_ = 0;
  size_t draw_blocks_capacity_ = 0, extension_blocks_capacity_ = 0;
  GLint alignment_ = 256;
  GLint block_stride_ = 512;  // a draw's Draw block, then its Maps block
  GLint maps_offset_ = 256;

  std::vector<DrawItem> opaque_, transparent_;
  std::vector<uint8_t> staging_, extension_staging_;
  mutable GeometryCounts counts_;
  engine::Entity camera_;
  glm::dmat4 view_{1.0}, projection_{1.0};
  bool prepared_ = false, ready_ = false, depth_prepassed_ = false;
  bool warned_projection_ = false, warned_suns_ = false;
  const ShadowMaps* shadows_ = nullptr;
  float lod_bias_ = 0.0f;  // the camera's MipBias
};

}  // namespace torvane::render
