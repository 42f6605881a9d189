// The camera effects between the HDR scene and the display image, each switched on by a component on
// the camera and drawn per view:
//
//   "taa_jitter"     before "prepass": this frame's projection jitter (taa.hpp)
//   "taa"            after the HDR scene passes: temporal anti-aliasing (taa.hpp)
//   "bloom"          glow around bright light, on the HDR colour (bloom.hpp)
//   "auto_exposure"  metered automatic exposure (auto_exposure.hpp)
//   "tonemapping"    (post.hpp)
//   "fxaa"           edge smoothing of the display image (edge_aa.hpp)
//   ...              passes of other modules ("camera_look")
//   "post"           lens, colour fringes, vignette (post.hpp)
#pragma once

#include "engine/app.hpp"

namespace torvane::render {

// Adds the passes and their pipelines; called by RenderPlugin after the scene passes exist.
void add_post_chain(engine::App& app);

}  // namespace torvane::render
