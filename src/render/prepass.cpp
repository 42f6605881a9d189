#include "render/prepass.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/transform.hpp"
#include "render/camera.hpp"
#include "render/scene.hpp"

namespace torvane::render {

using engine::Entity;
using engine::GlobalTransform;
using engine::World;

namespace {

// The Motion block of prepass.glsl, std140.
struct MotionBlock {
  glm::mat4 clip_from_view;
  glm::mat4 previous_clip_from_view;
};
static_assert(sizeof(MotionBlock) == kMotionBlockSize);

}  // namespace

std::optional<std::string> PrepassPipeline::init() {
  if (auto error = programs_.load("prepass", "standard.vert", "prepass")) return error;
  // Opaque draws need no look at the base colour's alpha.
  for (uint32_t mode : {0u, 1u}) {
    programs_for_[mode] = programs_.get(mode, [&] { return shader_define_unsigned("DRAW_ALPHA_MODE", mode); });
    if (!programs_for_[mode]) programs_for_[mode] = programs_.base();
  }
  motion_blocks_ = gl::create_buffer();
  motion_blocks_capacity_ = 0;
  GLint alignment = 1;
  glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &alignment);
  alignment = std::max(alignment, 1);
  block_stride_ = GLint((sizeof(MotionBlock) + size_t(alignment) - 1) / size_t(alignment) * size_t(alignment));
  return std::nullopt;
}

void PrepassPipeline::remember(World& world, const ScenePipeline& scene, MotionHistory& history) {
  history.clip_from_world = scene.projection() * scene.view();
  history.has_camera = true;
  // Every mesh, drawn or not, so that one coming into view keeps its own motion.
  history.transforms.clear();
  world.query<Mesh3d, GlobalTransform>().each(
      [&](Entity e, Mesh3d&, GlobalTransform& t) { history.transforms.emplace(e, t.matrix); });
}

bool wants_motion_vectors(World& world, Entity camera) {
  return world.has<TemporalAntiAliasing>(camera) ||
         (world.has_resource<PrepassRead>() && world.has<MotionVectorPrepass>(camera));
}

void PrepassPipeline::record(PassContext& ctx, ScenePipeline& scene) {
  World& world = ctx.world;
  const Entity camera = ctx.camera;
  const bool motion = !camera.is_null() && wants_motion_vectors(world, camera);
  const bool depth = !camera.is_null() && world.has_resource<PrepassRead>() && world.has<DepthPrepass>(camera);
  ctx.target.set_motion_vectors(motion);
  MotionHistory& history = ctx.view_state<MotionHistory>();
  if (!motion) history = MotionHistory{};
  // The motion image starts at 0 (nothing drawn); the clear is carried out by the pass that draws
  // into it first, or before it is read.
  if (motion) ctx.target.clear_motion();
  if ((!depth && !motion) || !scene.prepare(ctx)) return;

  // Where each draw's view-space points were in the previous frame's clip space.
  const std::vector<ScenePipeline::DrawItem>& items = scene.opaque_draws();
  const glm::dmat4 clip_from_world = scene.projection() * scene.view();
  const glm::dmat4 world_from_view = glm::inverse(scene.view());
  const glm::dmat4 previous_clip_from_world = history.has_camera ? history.clip_from_world : clip_from_world;
  const bool camera_still = previous_clip_from_world == clip_from_world;
  staging_.assign(items.size() * size_t(block_stride_), 0);
  for (size_t i = 0; i < items.size(); ++i) {
    MotionBlock block;
    block.clip_from_view = glm::mat4(scene.projection());
    const glm::mat4& model = world.get<GlobalTransform>(items[i].entity)->matrix;
    const auto previous = history.transforms.find(items[i].entity);
    glm::dmat4 previous_from_current(1.0);  // world to world
    bool still = true;
    if (previous != history.transforms.end() && previous->second != model) {
      const glm::dmat4 current(model);
      const double determinant = glm::determinant(glm::dmat3(current));
      if (determinant != 0.0 && std::isfinite(determinant)) {
        previous_from_current = glm::dmat4(previous->second) * glm::inverse(current);
        still = false;
      }
    }
    block.previous_clip_from_view = still && camera_still
                                        ? block.clip_from_view
                                        : glm::mat4(previous_clip_from_world * previous_from_current * world_from_view);
    std::memcpy(staging_.data() + i * size_t(block_stride_), &block, sizeof block);
  }
  gl::stream_to_buffer(motion_blocks_.id(), motion_blocks_capacity_, staging_);

  // The opaque pass writes the motion vectors itself where it can; depth needs no pass of its own
  // then either, as no pass reads it before the opaque pass has drawn it.
  if (motion && ctx.target.scene_motion_framebuffer() != 0 && scene.can_write_motion()) {
    scene.write_motion(motion_blocks_.id(), block_stride_);
    if (SceneStats* stats = world.resource<SceneStats>()) stats->prepassed = 0;
    remember(world, scene, history);
    return;
  }

  scene.begin(ctx, programs_for_[0]);
  glBindFramebuffer(GL_FRAMEBUFFER, ctx.target.prepass_framebuffer(motion));  // same size as the view target
  glDepthFunc(GL_GREATER);
  glDepthMask(GL_TRUE);
  glDisable(GL_BLEND);
  GLuint current = programs_for_[0];
  for (size_t i = 0; i < items.size(); ++i) {
    glBindBufferRange(GL_UNIFORM_BUFFER, kMotionBlockBinding, motion_blocks_.id(), GLintptr(i) * block_stride_, sizeof(MotionBlock));
    if (const GLuint program = programs_for_[items[i].masked ? 1 : 0]; program != current) glUseProgram(current = program);
    scene.draw(items[i]);
  }
  scene.end();
  scene.set_depth_prepassed();
  if (SceneStats* stats = world.resource<SceneStats>()) stats->prepassed = uint32_t(items.size());
  if (motion) remember(world, scene, history);
}

}  // namespace torvane::render
