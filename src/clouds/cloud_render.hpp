// The cloud renderer: the textures of the baked fields, the per-camera cloud uniform and the three
// reduced-resolution screen passes between the opaque and the transparent main passes.
#pragma once

#include <memory>

#include "render/data_texture.hpp"

namespace torvane::cloud_render {

// Resource, inserted when the cloud fields are baked: the weather map (2D, two channels) and the
// shape and detail volumes (3D, one channel), all repeating.
struct CloudTextures {
  std::shared_ptr<render::DataTexture> weather, shape, detail;
};

}  // namespace torvane::cloud_render
