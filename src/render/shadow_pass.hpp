// The "shadow" pass, before "main_opaque": the sun's cascaded shadow maps (geometry in sun.hpp).
//
// Runs when there is a sun (sun.hpp) with `shadows_enabled`, a camera the scene is drawn from
// (scene_pass.hpp) and a CascadeShadowConfig that gives at least one cascade. Each cascade is one layer
// of a GL_DEPTH_COMPONENT32F array texture of kShadowMapSize² texels. Casters: the entities the scene
// pass draws, with opaque or alpha-mask materials (masked texels cast no shadow), both faces, except
// those with NotShadowCaster; blended materials cast none. A caster is drawn into a cascade only when
// the cylinder its bounding sphere sweeps away from the sun meets the bounding sphere of a drawn
// entity in view whose depths the cascade covers: no other surface looks it up there. A layer is
// cleared only where casters were drawn into it since its last clear, so a frame whose casters are
// small pays for little more.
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

// A rectangle of shadow-map texels, [x0, x1) by [y0, y1).
struct TexelRect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x0 >= x1 || y0 >= y1; }
  void add(const TexelRect& other);  // grows to hold `other` too
  bool overlaps(const TexelRect& other) const {
    return !empty() && !other.empty() && x0 < other.x1 && other.x0 < x1 && y0 < other.y1 && other.y0 < y1;
  }
};

// What the shadow pass made in this frame (nothing when count is 0).
struct ShadowMaps {
  uint32_t count = 0;
  GLuint texture = 0;  // the depth array texture, one layer per cascade
  std::array<CascadeRange, kMaxCascades> ranges{};
  std::array<CascadeFit, kMaxCascades> fits{};
  float depth_bias = 0.0f, normal_bias = 0.0f;
  // Per cascade, the texels casters may have covered in this frame; everywhere else the map holds
  // the far side, so a lookup there finds the point lit.
  std::array<TexelRect, kMaxCascades> cast{};
};

// The texels a caster's bounding sphere may cover: centre and radius in the cascade's NDC.
TexelRect caster_texels(glm::dvec2 center, double radius);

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

  gl::Program program_;             // casters with an alpha mask
  gl::Program depth_only_program_;  // the others
  gl::Texture depth_;
  gl::Framebuffer framebuffer_;
  uint32_t layers_ = 0;
  ShadowMaps maps_;
  // Per layer, where casters may have written since it was last cleared: only that is cleared again.
  std::array<TexelRect, kMaxCascades> written_{};
  GeometryCounts counts_;
  bool warned_config_ = false;
};

}  // namespace torvane::render
