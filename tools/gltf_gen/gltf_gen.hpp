// Writing glTF models (binary .glb) from plain descriptions of materials, pictures, meshes and nodes;
// and small box-built models for tests whose node and material names follow what the simulator looks
// for in its aircraft models (moving parts, glass, hidden nodes, night lamps). The simulator's own
// aircraft are built from readable descriptions (aircraft_desc.hpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

namespace torvane::gltf_gen {

// An RGBA8 picture, top row first.
struct ImageDesc {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

// Where a material reads a picture of ModelDesc::images.
struct TextureDesc {
  int image = -1;
  int tex_coord = 0;         // TEXCOORD_0 or TEXCOORD_1
  bool nearest = false;      // magnification filter
  bool clamp = false;        // clamp to the edge instead of repeating
  float scale = 1.0f;        // normal scale or occlusion strength
  std::optional<glm::vec2> offset = std::nullopt, scale_uv = std::nullopt;  // KHR_texture_transform
  float rotation = 0.0f;
};

struct MaterialDesc {
  std::string name;
  glm::vec4 base_color{1.0f};  // linear
  float metallic = 0.0f, roughness = 0.5f;
  glm::vec3 emissive{0.0f};
  std::string alpha_mode = "OPAQUE";  // "OPAQUE", "MASK" or "BLEND"
  float alpha_cutoff = 0.5f;          // written for "MASK"
  bool double_sided = false;
  bool unlit = false;     // KHR_materials_unlit
  bool textured = false;  // base colour texture: a 4 x 2 PNG checker
  float emissive_strength = 1.0f;  // KHR_materials_emissive_strength, written when not 1
  std::optional<TextureDesc> base_color_texture = std::nullopt, metallic_roughness_texture = std::nullopt,
                             normal_texture = std::nullopt, occlusion_texture = std::nullopt,
                             emissive_texture = std::nullopt;
};

// One triangle-list primitive; the optional attributes are empty or have one entry per position.
struct MeshDesc {
  std::vector<glm::vec3> positions = {}, normals = {};
  std::vector<glm::vec2> uvs = {}, uvs1 = {};
  std::vector<glm::vec4> tangents = {}, colors = {};
  std::vector<uint32_t> indices = {};
  int material = -1;
};

struct NodeDesc {
  std::string name;
  int parent = -1;                 // index of an earlier node; -1 for a root of the scene
  std::optional<glm::vec3> box = std::nullopt;  // half-extents of a box mesh, centred on the node
  int material = -1;               // index into ModelDesc::materials, -1 for none (for the box)
  glm::vec3 translation{0.0f};
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
  glm::vec3 scale{1.0f};
  bool as_matrix = false;          // write the transform as a matrix instead of T, R, S
  std::vector<int> meshes = {};    // indices into ModelDesc::meshes: the primitives of the node's mesh
};

struct ModelDesc {
  std::vector<MaterialDesc> materials = {};
  std::vector<ImageDesc> images = {};
  std::vector<MeshDesc> meshes = {};
  std::vector<NodeDesc> nodes = {};  // children follow the order of this list
};

// The model as a binary glTF file. Boxes with equal half-extents and material share one glTF mesh, as
// do nodes with the same list of meshes. Pictures are stored as PNG.
std::vector<uint8_t> glb(const ModelDesc& model);

// Box-built test models.
ModelDesc cessna_like();      // full model of the high-wing aircraft
ModelDesc cessna_lod_like();  // its level-of-detail model
ModelDesc spitfire_like();    // the fighter, nose towards +Z

}  // namespace torvane::gltf_gen
