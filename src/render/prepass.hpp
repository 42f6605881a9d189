// The "prepass", between "clear" and "main_opaque", for a camera that carries DepthPrepass or
// MotionVectorPrepass, in frames where a pass reads what it makes: TemporalAntiAliasing on the camera
// reads its motion vectors (wants_motion_vectors), other readers say so with PrepassRead. Without a
// reader it draws nothing and the view target has no motion image, so no frame pays for a second
// geometry pass that nobody looks at.
//
// It draws the opaque and masked draws of the scene passes (the same list, with the standard vertex
// stage, so depths come out bit for bit the same) into the view target's depth; main_opaque then
// tests with GL_GEQUAL and writes no depth. Masked materials discard the same texels as in the main
// pass. Blended draws are not part of it.
//
// With motion vectors, main_opaque writes them itself, as a second colour output, and its own depth
// (no pass reads either before it): the prepass then only prepares each draw's Motion block and
// clears the motion image, and no second geometry pass is drawn. Only a view with an opaque material
// extension in sight (whose fragment stage writes no motion) still gets the prepass drawn.
//
// With MotionVectorPrepass the view target gets its motion image (view_target.hpp) and holds,
// per pixel, the screen motion of the nearest opaque surface: its texture
// coordinates this frame minus those it had in the previous frame. The previous position comes from
// the entity's GlobalTransform and the camera's view and projection of the previous frame, both
// kept per view (MotionHistory in the view's state); an entity without a previous transform (new, or the first frame with motion vectors)
// counts as having stood still, so it gets the camera's motion only, and so does an entity whose
// transform cannot be inverted. With no previous camera (the first frame) everything is still.
// Pixels where nothing was drawn hold 0; a surface that was behind the camera gets 0 too.
// Both histories are dropped in a frame without motion vectors.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <glm/glm.hpp>

#include "engine/world.hpp"
#include "render/gl.hpp"
#include "render/program_variants.hpp"
#include "render/scene_pass.hpp"
#include "render/view_target.hpp"

namespace torvane::render {

inline constexpr const char* kPrepass = "prepass";

// A resource, present while some pass reads the prepass's depth or motion image.
struct PrepassRead {};

// What the motion vectors of a view compare against: the previous frame's camera and transforms.
struct MotionHistory {
  std::unordered_map<engine::Entity, glm::mat4, engine::EntityHash> transforms;
  bool has_camera = false;
  glm::dmat4 clip_from_world{1.0};
};

// The camera's passes read motion vectors this frame.
bool wants_motion_vectors(engine::World& world, engine::Entity camera);

class PrepassPipeline {
 public:
  // Builds the program (standard.vert.glsl with prepass.glsl). Returns the reason on failure.
  std::optional<std::string> init();
  void record(PassContext& ctx, ScenePipeline& scene);

 private:
  static void remember(engine::World& world, const ScenePipeline& scene, MotionHistory& history);

  ProgramVariants programs_;
  GLuint programs_for_[2] = {};  // opaque, alpha-mask draws
  gl::Buffer motion_blocks_;
  size_t motion_blocks_capacity_ = 0;
  GLint block_stride_ = 256;
  std::vector<uint8_t> staging_;
};

}  // namespace torvane::render
