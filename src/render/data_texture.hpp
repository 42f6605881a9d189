// Textures of plain numbers for shaders (noise fields, lookup tables): 2D or 3D, one or two 8-bit
// unsigned normalised channels, one mip level, sampled linearly with repeat or clamp-to-edge on every
// axis. Like Image (scene.hpp) they are held by handle and uploaded on the frame thread the first
// time a pass asks for them; the texels are dropped after the upload.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "render/gl.hpp"
#include "render/scene.hpp"

namespace torvane::render {

enum class TexelFormat : std::uint8_t { R8, RG8 };

struct GpuDataTexture {
  gl::Texture texture;
  gl::Sampler sampler;
  bool valid() const { return bool(texture); }
};

struct DataTexture {
  std::uint32_t width = 0, height = 0;
  std::uint32_t depth = 0;  // 0: a 2D texture; otherwise the number of layers of a 3D texture
  TexelFormat format = TexelFormat::R8;
  bool repeat = true;  // wrap on every axis (otherwise clamp to the edge)
  // Rows first, then layers: texel (x, y, z) at (x + width (y + height z)) * channels.
  std::vector<std::uint8_t> texels;

  std::shared_ptr<GpuDataTexture> gpu;
};

// Bytes per texel of the format.
std::uint32_t texel_bytes(TexelFormat format);

// The GPU state, uploading first when there is none. A texture whose texel count does not match its
// size is logged once and gets a state without GL objects. Needs a current GL context.
const GpuDataTexture& upload(DataTexture& texture);

}  // namespace torvane::render
