/*
 * Draws a camera's look settings as one full-screen pass. add_look_pass registers a callback
 * holding the DisplayPass; when it runs, record_look checks the camera, the amounts and the table,
 * uploads the table, packs the uniform block and draws with a matching shader variant. A failed
 * check leaves the picture as it was.
 */
#include "views/look_pass.hpp"

#include <cstring>
#include <memory>

#include "render/display_pass.hpp"
#include "render/scene_gpu.hpp"
#include "render/view_target.hpp"
#include "views/camera_look.hpp"

namespace torvane::camera_look {

std::array<std::byte, 32> look_uniform(const CameraLook& look) {
  const float values[8] = {look.lut_strength, look.lut_size, look.grain, look.sharpening, look.frame_index, 0.0f, 0.0f, 0.0f};
  std::array<std::byte, 32> block;
  std::memcpy(block.data(), values, sizeof values);
  return block;
}

namespace {

void record_look(render::PassContext& ctx, render::DisplayPass& pass) {
  engine::World& world = ctx.world;
  if (ctx.camera.is_null()) return;
  const CameraLook* look = world.get<CameraLook>(ctx.camera);
  // Written as "not above 0" so that a NaN amount counts as off too.
  if (!look || !(look->lut_strength > 0.0f || look->grain > 0.0f || look->sharpening > 0.0f)) return;
  const ActiveLut* active = world.resource<ActiveLut>();
  if (!active || !active->image || !pass.ready()) return;
  const render::GpuImage& table = render::upload(*active->image);
  if (!table.valid()) return;
  const std::array<std::byte, 32> block = look_uniform(*look);
  const render::PassTexture textures[] = {{table.texture.id(), table.sampler.id()}};
  const bool sharpen = look->sharpening > 0.0f, graded = look->lut_strength > 0.0f, grain = look->grain > 0.0f;
  // Each switch has its own bit, so different sets of defines get different keys: sharpening with
  // grain gives 1 + 2 + 8 = 11.
  const render::PassVariant variant{1u + (sharpen ? 2u : 0u) + (graded ? 4u : 0u) + (grain ? 8u : 0u),
                                    render::shader_define("SHARPEN", sharpen) + render::shader_define("TABLE", graded) +
                                        render::shader_define("GRAIN", grain)};
  pass.draw(ctx, block, textures, variant);
}

}  // namespace

void add_look_pass(engine::App& app) {
  auto* passes = app.world.resource<render::RenderPasses>();
  if (!passes) return;
  // Shared with the callback, which keeps the pass alive after this function returns.
  auto pass = std::make_shared<render::DisplayPass>("camera_look");
  passes->add_before(render::kPostPass, {kLookPass, [pass](render::PassContext& ctx) { record_look(ctx, *pass); }});
}

}  // namespace torvane::camera_look
