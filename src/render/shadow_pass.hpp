// The "shadow" pass, before "main_opaque": the sun's cascaded shadow maps (geometry in sun.hpp).
//
// Runs when there is a sun (sun.hpp) with `shadows_enabled`, a camera the scene is drawn from
// (scene_pass.hpp) and a CascadeShadowConfig that gives at least one cascade. Each cascade is one layer
// of a GL_DEPTH_COMPONENT32F array texture of kShadowMapSize² texels. Casters: the entities the scene
// pass draws, with opaque or alpha-mask materials (masked texels cast no shadow), both faces, except
// those with NotShadowCaster; blended materials cast none.
//
// The standard material samples the maps with 3 × 3 bilinear comparisons (percentage-closer
// filtering) and blends neighbouring cascades across their overlap. Biases of SunLight:
//   shadow_depth_bias   metres: the receiver is compared as if it were this much nearer to the sun
//   shadow_normal_bias  texels of the cascade: the receiver is looked up this far off its surface,
//                       along its normal (so the offset grows with the cascade's texel size)
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "render/gl.hpp"
#include "render/scene_pass.hpp"
#include "render/sun.hpp"
#include "render/view_target.hpp"

namespace torvane::render {

inline constexpr const char* kShadowPass = "shadow";
inline constexpr uint32_t kShadowMapSize = 2048;

// What the shadow pass made in this frame (nothing when count is 0).
struct ShadowMaps {
  uint32_t count = 0;
  GLuint texture = 0;  // the depth array texture, one layer per cascade
  std::array<CascadeRange, kMaxCascades> ranges{};
  std::array<CascadeFit, kMaxCascades> fits{};
  float depth_bias = 0.0f, normal_bias = 0.0f;
};

class ShadowPipeline {
 public:
  std::optional<std::string> init();
  void record(PassContext& ctx);
  const ShadowMaps& maps() const { return maps_; }
  // What record() drew since reset_counts(), over every view.
  const GeometryCounts& counts() const { return counts_; }
  void reset_counts() { counts_ = {}; }

 private:
  void ensure_texture(uint32_t layers);

  gl::Program program_;
  gl::Texture depth_;
  gl::Framebuffer framebuffer_;
  uint32_t layers_ = 0;
  ShadowMaps maps_;
  GeometryCounts counts_;
  bool warned_config_ = false;
};

}  // namespace torvane::render
