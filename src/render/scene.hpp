// What the 3D scene is made of: meshes, images and standard materials held by reference-counted
// handles, the components that put them on entities, and the camera's projection.
//
// GPU objects are created lazily by the renderer on the frame thread the first time an asset is drawn,
// and released when the last handle goes (always on the frame thread: handles live in components).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glm/glm.hpp>

namespace torvane::render {

template <class T>
using Handle = std::shared_ptr<T>;

struct GpuImage;  // renderer-private upload state
struct GpuMesh;

struct Sampler {
  bool linear = true;            // magnification, minification and mip filtering
  bool clamp_to_edge = true;     // on all axes (otherwise repeat)
  float min_lod = 0.0f, max_lod = 32.0f;
  float max_anisotropy = 8.0f;
};

// How an image's texels are stored and read.
enum class ImageFormat : uint8_t {
  Rgba8Srgb,    // 4 bytes per texel, a colour: sampled values come out linear
  Rgba8Unorm,   // 4 bytes per texel, data read as byte / 255 (masks, fractions)
  Rgba16Float,  // 8 bytes per texel: four IEEE 754 half floats (render/half.hpp), in machine byte order
};

// Bytes of one texel of the format.
constexpr uint32_t texel_bytes(ImageFormat format) { return format == ImageFormat::Rgba16Float ? 8 : 4; }

// An RGBA image, 2D with all its mip levels, or 3D (depth > 1) with one level.
// 2D: mip levels finest first, each level's rows packed top row first. Level i is
// max(1, width >> i) x max(1, height >> i) texels; `pixels` holds exactly the sum of the levels' sizes.
// 3D: width x height x depth texels, x fastest, then y, then z.
//
// Texture coordinates: u runs left to right and v top to bottom: v = 0 is the first row of `pixels`
// (the top of the picture, the north edge of a map tile), v = 1 the last. The renderer uploads the
// rows as given, so GL's t = 0 is the first row and (u, v) sample the texture directly.
struct Image {
  uint32_t width = 0, height = 0, depth = 1, mip_count = 1;
  ImageFormat format = ImageFormat::Rgba8Srgb;
  std::vector<uint8_t> pixels;
  Sampler sampler;
  bool keep_pixels = false;  // by default the pixel data is dropped after upload
  // A kept image whose pixels were rewritten gets a new revision; the GPU copy follows it the next
  // time the image is drawn (same size and levels).
  uint64_t revision = 0;

  std::shared_ptr<GpuImage> gpu;
};

// A triangle list with positions, normals and texture coordinates. Triangles are front-facing when
// counter-clockwise as seen from outside. Missing normals default to +Y, missing texture coordinates to
// (0, 0), missing tangents to +X (handedness +1) and missing vertex colours to white; without indices
// the positions are taken three by three. The optional attributes are empty or have one entry per
// position. Once drawn, the GPU copy is not refreshed: to change a mesh, replace it (or reset `gpu`).
//
// A mesh may carry levels of detail on the same vertices: `lods` lists ranges of `indices`, finest
// first, and an entity's MeshLod picks the one drawn (the first without a MeshLod). Without `lods` the
// whole index list is drawn.
struct IndexRange {
  uint32_t first = 0, count = 0;
  bool operator==(const IndexRange&) const = default;
};
struct Mesh {
  std::vector<glm::vec3> positions;
  std::vector<glm::vec3> normals;
  std::vector<glm::vec2> uvs;       // first texture coordinate set
  std::vector<glm::vec2> uvs1;      // second set
  std::vector<glm::vec4> tangents;  // xyz along increasing u, w the handedness of the bitangent (±1)
  std::vector<glm::vec4> colors;    // linear RGBA, multiplied into the base colour
  std::vector<uint32_t> indices;
  std::vector<IndexRange> lods;

  std::shared_ptr<GpuMesh> gpu;
};

// The edges of an off-axis frustum as the tangents of their angles from the view axis: left and down
// are negative for edges left of and below the axis.
struct FrustumTangents {
  float left = -1.0f, right = 1.0f, down = -1.0f, up = 1.0f;
  bool operator==(const FrustumTangents&) const = default;
};

enum class AlphaMode : uint8_t { Opaque, Mask, Blend };

// Where a texture is read: one of the mesh's two coordinate sets, moved by glTF's texture transform,
// uv' = T(offset) · R(rotation) · S(scale) · uv with R = ((cos r, sin r), (−sin r, cos r)).
struct UvTransform {
  glm::vec2 offset{0.0f};
  float rotation = 0.0f;  // radians
  glm::vec2 scale{1.0f};
  uint8_t set = 0;  // 0: Mesh::uvs, 1: Mesh::uvs1
  bool operator==(const UvTransform&) const = default;
};

// The physically based material with the usual defaults: white, not metallic, opaque, lit.
// The optional maps follow glTF: the metallic-roughness map holds roughness in green and metallic in
// blue (multiplied into the factors), the normal map a tangent-space normal, the occlusion map in red
// the share of the surroundings' light that reaches a point, the emissive map a colour multiplied
// into `emissive`.
struct StandardMaterial {
  glm::vec4 base_color{1.0f};
  Handle<Image> base_color_texture;
  UvTransform base_color_uv;
  float metallic = 0.0f;
  float perceptual_roughness = 0.5f;
  Handle<Image> metallic_roughness_texture;
  UvTransform metallic_roughness_uv;
  Handle<Image> normal_map_texture;
  UvTransform normal_map_uv;
  float normal_scale = 1.0f;
  Handle<Image> occlusion_texture;
  UvTransform occlusion_uv;
  float occlusion_strength = 1.0f;
  float reflectance = 0.5f;
  glm::vec3 emissive{0.0f};
  Handle<Image> emissive_texture;
  UvTransform emissive_uv;
  AlphaMode alpha_mode = AlphaMode::Opaque;
  float alpha_cutoff = 0.5f;
  bool double_sided = false;  // draw both faces (no back-face culling)
  bool unlit = false;
  // With unlit: the colour is what the display shows (a screen, a picture that gives its own light),
  // undone from the camera's exposure so that tone mapping's exposure gives it back. Without it an
  // unlit colour is a radiance in cd/m² like every other light.
  bool display_referred = false;
  float depth_bias = 0.0f;  // constant depth offset in units of the depth buffer's resolution; > 0 moves towards the camera
};

// Components of a drawn entity (with GlobalTransform and InheritedVisibility).
struct Mesh3d {
  Handle<Mesh> mesh;
};
struct MeshMaterial3d {
  Handle<StandardMaterial> material;
};
// The level of detail of its mesh an entity draws (an index into Mesh::lods; past the last, the last).
struct MeshLod {
  uint8_t level = 0;
  bool operator==(const MeshLod&) const = default;
};
// Keeps an entity out of the shadow maps.
struct NotShadowCaster {};

// A standard material with an extension: its own fragment stage in place of the standard one, and one
// more uniform block. Everything else is the base's: colour, maps, alpha mode and blending, culling,
// depth bias, the vertex stage, the depth and motion prepass and the shadow casting.
//
// The fragment stage is assets/shaders/<fragment_shader>.glsl; it runs after the standard vertex
// stage, may include the standard material's library files, and declares its block as
//   layout(std140, binding = 10) uniform <Name> { ... };   // kMaterialExtensionBinding
// `uniform` holds the block's bytes in that layout; the renderer uploads them every frame it draws.
struct ExtendedMaterial {
  StandardMaterial base;
  std::string fragment_shader;
  std::vector<uint8_t> uniform;
};
inline constexpr uint32_t kMaterialExtensionBinding = 10;

// In place of MeshMaterial3d on a drawn entity.
struct ExtendedMaterial3d {
  Handle<ExtendedMaterial> material;
};

// Resource: extension fragment stages to build as soon as the renderer draws, before any material
// uses them, so that the frame in which such a material first appears does not wait for its shader.
struct MaterialShaders {
  std::vector<std::string> fragment_shaders;
};

// Perspective projection of a 3D camera; the aspect ratio follows the camera's target. An off-axis
// frustum (a headset's eye) gives the tangents of its four edge angles instead: when `tangents` is set,
// fov_y and aspect are not used.
struct Projection {
  float fov_y = 1.0471976f;  // radians
  float aspect = 1.0f;
  float near = 0.3f;
  float far = 20'000'000.0f;
  std::optional<FrustumTangents> tangents;
};

// Light that reaches every surface evenly from all around (a resource): `color` (linear) times
// `brightness` is the radiance of the surroundings in cd/m², which a white rough surface reflects as it
// is. The default is a dim fill light: at EV100 13 a white surface shows about 3 % of full display
// brightness. The sun is an entity with SunLight (light.hpp).
struct AmbientLight {
  glm::vec3 color{1.0f};
  float brightness = 300.0f;  // cd/m²
};

}  // namespace torvane::render
