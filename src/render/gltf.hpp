// glTF scenes: loading scene 0 of a .glb or .gltf file into meshes and standard materials, and
// spawning it as an entity tree below a scene root.
//
// An entity that should show a model gets `SceneRoot{path}` (path relative to the asset root). The
// system `resolve_scene_roots` hands the file to a loader thread (reading, parsing, decoding images and
// building meshes never stall a frame) and, once the loaded scene comes back, spawns below that entity
// one entity per node (its `Name`, its `Transform`, children in file order) and, as the first children
// of a node, one entity per mesh primitive (`Mesh3d`, `MeshMaterial3d`, `GltfMaterialName`). Every
// glTF material becomes one standard material shared by all primitives that use it. When the tree is
// complete the named event "scene ready" is triggered on the root; a file that cannot be loaded gets
// `SceneLoadFailed` and an error in the log instead, and is not tried again.
//
// Materials are read in full: base colour, metallic-roughness, normal, occlusion and emissive maps
// with their coordinate sets and KHR_texture_transform, vertex colours, alpha modes, double-sided,
// KHR_materials_unlit and KHR_materials_emissive_strength. Meshes keep two texture coordinate sets,
// tangents (computed when a normal-mapped mesh brings none) and vertex colours.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/app.hpp"
#include "engine/result.hpp"
#include "engine/transform.hpp"
#include "render/scene.hpp"

namespace torvane::render {

inline constexpr const char* kSceneReady = "scene ready";

// ---- components ----

// Asks for scene 0 of the glTF file at `path`, relative to the asset root, below this entity.
struct SceneRoot {
  std::string path;
};
// On a scene root whose file is being loaded.
struct SceneLoading {};
// On a scene root whose scene has been spawned.
struct SceneInstance {};
// On a scene root whose file could not be loaded.
struct SceneLoadFailed {
  std::string error;
};
// On a mesh-primitive entity: the name of its glTF material (empty when the material has none).
struct GltfMaterialName {
  std::string value;
};

// ---- loaded data, independent of any world ----

struct GltfPrimitive {
  Handle<Mesh> mesh;
  Handle<StandardMaterial> material;
  int material_index = -1;  // -1: the file gave no material (the loader's default one is used)
};

struct GltfNode {
  std::string name;
  engine::Transform transform;
  std::vector<GltfPrimitive> primitives;
  std::vector<uint32_t> children;  // indices into GltfScene::nodes, in file order
};

struct GltfScene {
  std::vector<GltfNode> nodes;               // every node of the file
  std::vector<uint32_t> roots;               // the nodes of scene 0, in file order
  std::vector<std::string> material_names;   // by glTF material index
  std::vector<std::string> warnings;         // things skipped while loading
};

// Loads scene 0 of a .glb or .gltf file (told apart by the file's first bytes). Meshes are shared
// between nodes that use the same glTF mesh, materials between primitives that use the same glTF
// material. Only triangle primitives are kept. Fails on a missing or unreadable file, damaged JSON or
// binary chunks, out-of-range accessors or indices, a file without scenes and a node graph that is
// not a tree.
engine::Result<GltfScene> load_gltf(const std::filesystem::path& file);

// Spawns the scene below `root`; returns the entities of `scene.roots`.
std::vector<engine::Entity> spawn_gltf_scene(engine::World& world, engine::Entity root, const GltfScene& scene);

// Sends every new `SceneRoot` to the loader thread; spawns the scenes that have come back and triggers
// "scene ready" on their roots. A root despawned (or given another path) meanwhile is skipped.
void resolve_scene_roots(engine::SystemContext& ctx);

// Starts the loader thread (joined when the app goes) and adds `resolve_scene_roots` to PostUpdate,
// before transform propagation, so a spawned scene is placed in the frame it appears.
class GltfScenePlugin {
 public:
  std::string name() const { return "torvane::render::GltfScenePlugin"; }
  void build(engine::App& app);
};

}  // namespace torvane::render
