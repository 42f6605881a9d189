/*
 * Smooths edges in the camera's display image with fast approximate anti-aliasing. The camera's
 * Fxaa gives two sensitivities, which become thresholds in the uniform block of a display pass
 * drawn in two steps. Without a camera, or with Fxaa absent or disabled, nothing is drawn.
 */
#include "render/edge_aa.hpp"

#include <cstring>

namespace torvane::render {

float fxaa_edge_threshold(Fxaa::Sensitivity s) {
  switch (s) {
    case Fxaa::Sensitivity::Low: return 0.250f;
    case Fxaa::Sensitivity::Medium: return 0.166f;
    case Fxaa::Sensitivity::High: return 0.125f;
    case Fxaa::Sensitivity::Ultra: return 0.063f;
    case Fxaa::Sensitivity::Extreme: return 0.031f;
  }
  // Reached only by a value outside the enumeration, which is treated as High.
  return 0.125f;
}

float fxaa_edge_threshold_min(Fxaa::Sensitivity s) {
  switch (s) {
    case Fxaa::Sensitivity::Low: return 0.0833f;
    case Fxaa::Sensitivity::Medium: return 0.0625f;
    case Fxaa::Sensitivity::High: return 0.0312f;
    case Fxaa::Sensitivity::Ultra: return 0.0156f;
    case Fxaa::Sensitivity::Extreme: return 0.0078f;
  }
  return 0.0312f;
}

void EdgeAaPipeline::record(PassContext& ctx) {
  if (ctx.camera.is_null()) return;
  const Fxaa* settings = ctx.world.get<Fxaa>(ctx.camera);
  if (!settings || !settings->enabled) return;
  // The two zeros pad the block to 16 bytes, the size of one vec4.
  const float block[4] = {fxaa_edge_threshold(settings->edge_threshold), fxaa_edge_threshold_min(settings->edge_threshold_min),
                          0.0f, 0.0f};
  std::byte bytes[sizeof block];
  std::memcpy(bytes, block, sizeof block);
  // Most pixels are flat: the first draw copies them and marks those past the contrast test, where
  // the second does the edge work.
  fxaa_.draw_marked(ctx, bytes, {}, {1, shader_define("MARK_EDGES", 1)}, {});
}

}  // namespace torvane::render
