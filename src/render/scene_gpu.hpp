// GPU copies of the scene's assets (scene.hpp), made on the frame thread the first time an asset is
// drawn and released with the asset's last handle.
//
// An asset that cannot be uploaded (inconsistent sizes, out-of-range indices, too many mip levels)
// gets a GPU state without GL objects: one warning is logged and it is not tried again. Such a mesh is
// not drawn; such an image is drawn as white.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "render/gl.hpp"
#include "render/scene.hpp"

namespace torvane::render {

struct GpuImage {
  gl::Texture texture;  // immutable storage with the image's mip levels (GL_TEXTURE_2D or GL_TEXTURE_3D)
  gl::Sampler sampler;
  uint32_t width = 0, height = 0, levels = 0;
  uint64_t revision = 0;  // of the pixels last uploaded
  bool valid() const { return bool(texture); }
};

// Vertex attribute locations of the scene's meshes.
inline constexpr GLuint kPositionAttribute = 0;
inline constexpr GLuint kNormalAttribute = 1;
inline constexpr GLuint kUvAttribute = 2;
inline constexpr GLuint kTangentAttribute = 3;
inline constexpr GLuint kUv1Attribute = 4;
inline constexpr GLuint kColorAttribute = 5;

// The values a mesh without tangents, a second coordinate set or colours is drawn with: tangent
// (1, 0, 0, 1), (0, 0), white. They are context state; the scene passes set them before drawing.
void set_default_vertex_attributes();

struct GpuMesh {
  gl::VertexArray vertex_array;  // attributes at the locations above; uint32 element buffer
  gl::Buffer vertices, indices;
  GLsizei count = 0;  // indices, or vertices when the mesh has none
  bool indexed = false;
  bool colored = false;  // has vertex colours (without, they read as white)
  std::vector<IndexRange> lods;  // the mesh's levels of detail, checked against its index list
  // Bounding sphere in the mesh's own space.
  glm::vec3 center{0.0f};
  float radius = 0.0f;
  bool valid() const { return bool(vertex_array); }
};

// The largest anisotropy samplers get on this device (1 on a software rasteriser).
float device_max_anisotropy();

// Bytes of a 2D mip chain, finest first, of texels of `texel` bytes.
size_t mip_chain_bytes(uint32_t width, uint32_t height, uint32_t mip_count, uint32_t texel = 4);
// Why the image cannot be uploaded, or nothing when it can. `max_side` is the device's texture limit.
std::optional<std::string> image_problem(const Image& image, uint32_t max_side);
std::optional<std::string> mesh_problem(const Mesh& mesh);

// What a draw of the mesh at an entity's level of detail covers: the first index and the count (the
// whole mesh without levels; the finest level without a MeshLod).
IndexRange draw_range(const GpuMesh& mesh, const MeshLod* lod);

// Draws `count` indices (or vertices) of the bound vertex array from `first` on, as triangles.
void draw_triangles(bool indexed, GLuint first, GLsizei count);

// The GPU state of the asset, uploading it first when it has none. Needs a current GL context.
// After an image's upload its pixels are dropped unless `keep_pixels` is set; a kept image whose
// revision changed is uploaded again into the same texture.
const GpuImage& upload(Image& image);
const GpuMesh& upload(Mesh& mesh);

}  // namespace torvane::render
