// glTF files as the loader reads them: materials and meshes in full, and files damaged in every way a
// generated model can be damaged.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "engine/app.hpp"
#include "engine/assets.hpp"
#include "engine/transform.hpp"
#include "gltf_gen.hpp"
#include "render/gltf.hpp"
#include "run_program.hpp"
#include "scene_loads.hpp"

using namespace torvane;
using gltf_gen::ImageDesc;
using gltf_gen::MaterialDesc;
using gltf_gen::MeshDesc;
using gltf_gen::ModelDesc;
using gltf_gen::TextureDesc;

namespace {

// Replaces any earlier file of the same name, so the damage loops can reuse one path. The stream
// is a temporary, closed at the end of its statement, so the bytes are on disk before the returned
// path reaches the loader.
std::filesystem::path write_file(const std::filesystem::path& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  const auto path = dir / name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

// A quad in the XY plane facing +Z: u to the right, v downwards, the second set mirrored.
MeshDesc quad(int material) {
  MeshDesc m;
  m.positions = {{-1, 1, 0}, {1, 1, 0}, {-1, -1, 0}, {1, -1, 0}};
  m.normals.assign(4, glm::vec3(0, 0, 1));
  m.uvs = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  m.uvs1 = {{1, 0}, {0, 0}, {1, 1}, {0, 1}};
  m.colors = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 0.5f}};
  // Both triangles run counter-clockwise seen from +Z, in agreement with the normals.
  m.indices = {0, 2, 3, 0, 3, 1};
  m.material = material;
  return m;
}

// The tests index into this layout: node 0 holds the quad with every texture slot filled, node 1
// two quads with the plain material, the second bringing its own tangents.
ModelDesc full_material_model() {
  ModelDesc d;
  // Materials refer to these by position. Pictures 0 and 1 are each used by two slots, which lets
  // the test check that a picture is loaded once and shared.
  d.images = {{2, 1, {255, 0, 0, 255, 0, 255, 0, 255}}, {1, 1, {0, 128, 255, 255}}, {1, 1, {128, 128, 255, 255}}};
  // No value here is the identity, so a field dropped or swapped by the loader shows up when the
  // whole UV transform is compared.
  TextureDesc base{.image = 0, .tex_coord = 1, .offset = glm::vec2(0.5f, 0.25f), .scale_uv = glm::vec2(2.0f, 3.0f)};
  base.rotation = 0.3f;
  d.materials = {
      {.name = "full", .base_color = {1, 1, 1, 0.5f}, .metallic = 0.5f, .roughness = 0.7f, .emissive = {1, 0.5f, 0.25f},
       .alpha_mode = "BLEND", .emissive_strength = 4.0f, .base_color_texture = base,
       .metallic_roughness_texture = TextureDesc{.image = 1},
       .normal_texture = TextureDesc{.image = 2, .scale = 0.7f},
       .occlusion_texture = TextureDesc{.image = 1, .tex_coord = 1, .scale = 0.4f},
       .emissive_texture = TextureDesc{.image = 0}},
      {.name = "plain"},
  };
  MeshDesc with_tangents = quad(1);
  // Deliberately not what the UVs would give, which is (1, 0, 0, 1): tangents recomputed by the
  // loader would be noticed.
  with_tangents.tangents.assign(4, glm::vec4(0, 1, 0, -1));
  d.meshes = {quad(0), quad(1), with_tangents};
  d.nodes = {{.name = "mapped", .meshes = {0}}, {.name = "plain", .meshes = {1, 2}}};
  return d;
}

}  // namespace

TEST(GltfLoad, MaterialsAndMeshesInFull) {
  const auto dir = test::fresh_dir("gltf-full");
  auto loaded = render::load_gltf(write_file(dir, "full.glb", gltf_gen::glb(full_material_model())));
  ASSERT_TRUE(loaded) << loaded.error();
  const auto& nodes = loaded->nodes;
  ASSERT_EQ(nodes.size(), 2u);
  ASSERT_EQ(nodes[0].primitives.size(), 1u);
  const render::StandardMaterial& m = *nodes[0].primitives[0].material;

  EXPECT_EQ(m.alpha_mode, render::AlphaMode::Blend);
  // (1, 0.5, 0.25) times the strength 4 gives (4, 2, 1).
  EXPECT_NEAR(glm::length(m.emissive - glm::vec3(4, 2, 1)), 0.0f, 1e-6f) << "factor times strength";
  ASSERT_TRUE(m.base_color_texture && m.metallic_roughness_texture && m.normal_map_texture && m.occlusion_texture &&
              m.emissive_texture);
  EXPECT_EQ(m.base_color_texture, m.emissive_texture) << "one colour picture, shared";
  EXPECT_EQ(m.metallic_roughness_texture, m.occlusion_texture) << "one data picture, shared";
  // The use decides the format: colour is decoded from sRGB, while roughness, occlusion and
  // normals are plain numbers that such decoding would distort.
  EXPECT_EQ(m.base_color_texture->format, render::ImageFormat::Rgba8Srgb);
  EXPECT_EQ(m.metallic_roughness_texture->format, render::ImageFormat::Rgba8Unorm);
  EXPECT_EQ(m.normal_map_texture->format, render::ImageFormat::Rgba8Unorm);
  EXPECT_EQ(m.base_color_uv, (render::UvTransform{{0.5f, 0.25f}, 0.3f, {2.0f, 3.0f}, 1}));
  EXPECT_EQ(m.occlusion_uv, (render::UvTransform{.set = 1}));
  EXPECT_EQ(m.normal_map_uv, render::UvTransform{});
  EXPECT_FLOAT_EQ(m.normal_scale, 0.7f);
  EXPECT_FLOAT_EQ(m.occlusion_strength, 0.4f);

  // Attributes as written; tangents made for the normal-mapped quad only.
  const render::Mesh& mapped = *nodes[0].primitives[0].mesh;
  EXPECT_EQ(mapped.uvs1, quad(0).uvs1);
  EXPECT_EQ(mapped.colors, quad(0).colors);
  ASSERT_EQ(mapped.tangents.size(), 4u);
  for (const glm::vec4& t : mapped.tangents) {
    // Along increasing u (+X); the bitangent, normal x tangent x w, runs towards decreasing v (+Y).
    EXPECT_NEAR(glm::length(glm::vec3(t) - glm::vec3(1, 0, 0)), 0.0f, 1e-6f);
    // With normal +Z and tangent +X the cross product is +Y, so w has to be exactly 1.
    EXPECT_EQ(glm::cross(glm::vec3(0, 0, 1), glm::vec3(t)).y * t.w, 1.0f);
  }
  EXPECT_TRUE(nodes[1].primitives[0].mesh->tangents.empty()) << "no normal map, no tangents";
  EXPECT_EQ(nodes[1].primitives[1].mesh->tangents, std::vector<glm::vec4>(4, glm::vec4(0, 1, 0, -1))) << "kept as given";
}

TEST(GltfLoad, DamagedFilesAreRefusedWithoutHarm) {
  const auto dir = test::fresh_dir("gltf-fuzz");
  ModelDesc model = gltf_gen::cessna_like();
  // Appended at the end, so the indices the model's meshes already hold still name the same
  // materials.
  for (const MaterialDesc& m : full_material_model().materials) model.materials.push_back(m);
  model.images = full_material_model().images;
  const std::vector<uint8_t> good = gltf_gen::glb(model);
  // The undamaged file has to load, or the refusals counted below would prove nothing.
  ASSERT_TRUE(render::load_gltf(write_file(dir, "good.glb", good)));

  // The JSON chunk of the binary file, and the file rebuilt around another JSON text.
  uint32_t json_length = 0;
  // A binary glTF starts with a 12-byte header (magic, version, total length), then the JSON
  // chunk's length at byte 12, its type at 16 and its text from 20.
  std::memcpy(&json_length, good.data() + 12, 4);
  const std::string json(good.begin() + 20, good.begin() + 20 + json_length);
  const std::vector<uint8_t> rest(good.begin() + 20 + json_length, good.end());
  // Pads the text with spaces to a multiple of four and writes both lengths anew, 101 characters
  // becoming 104 for instance. The container stays consistent, so the loader gets as far as the
  // damaged number.
  const auto with_json = [&](std::string text) {
    while (text.size() % 4) text.push_back(' ');
    std::vector<uint8_t> out(20);
    std::memcpy(out.data(), "glTF", 4);
    const uint32_t version = 2, length = uint32_t(20 + text.size() + rest.size()), chunk = uint32_t(text.size());
    std::memcpy(out.data() + 4, &version, 4);
    std::memcpy(out.data() + 8, &length, 4);
    std::memcpy(out.data() + 12, &chunk, 4);
    std::memcpy(out.data() + 16, "JSON", 4);
    out.insert(out.end(), text.begin(), text.end());
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
  };

  // Every number of the JSON text in turn replaced by an absurd one: sizes, counts, offsets, indices.
  const char* absurd[] = {"-1", "4294967295", "2147483648", "1e300", "99999999999999999999", "0", "3.5"};
  // Takes sign, fraction and exponent as one match, and also finds digits inside quoted strings.
  const std::regex number(R"(-?\d+(\.\d+)?([eE][-+]?\d+)?)");
  size_t files = 0, refused = 0;
  uint32_t pick = 1;
  for (auto it = std::sregex_iterator(json.begin(), json.end(), number); it != std::sregex_iterator(); ++it) {
    // A fixed seed and wrapping unsigned arithmetic give the same files on every run. The choice
    // uses the upper bits because the low bits of such a generator repeat quickly.
    pick = pick * 1103515245u + 12345u;
    std::string text = json;
    text.replace(size_t(it->position()), size_t(it->length()), absurd[(pick >> 16) % std::size(absurd)]);
    // Either outcome is accepted here; what matters is that the loader returns instead of
    // crashing.
    const auto result = render::load_gltf(write_file(dir, "number.glb", with_json(text)));
    ++files;
    if (!result) ++refused;
  }
  // Random bytes flipped anywhere, and the file cut short.
  uint32_t x = 0x9E3779B9u;
  const auto next = [&] {
    // Xorshift never reaches zero from a non-zero state, so the sequence can't get stuck.
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  for (int i = 0; i < 400; ++i) {
    std::vector<uint8_t> bytes = good;
    const int flips = 1 + int(next() % 8);
    for (int k = 0; k < flips; ++k) bytes[next() % bytes.size()] = uint8_t(next());
    // Every fifth file is also cut to a random shorter length, possibly to nothing.
    if (i % 5 == 0) bytes.resize(next() % bytes.size());
    const auto result = render::load_gltf(write_file(dir, "bytes.glb", bytes));
    ++files;
    if (!result) ++refused;
    else EXPECT_FALSE(result->nodes.empty());
  }
  // The bound is only a tenth because some damage leaves a valid file, such as a changed colour or
  // a 0 replaced by 0.
  EXPECT_GT(refused, files / 10) << "most damage is noticed";
}

TEST(GltfLoad, ScenesLoadOffTheFrameAndSkipRootsThatWentAway) {
  const auto dir = test::fresh_dir("gltf-async");
  std::filesystem::create_directories(dir / "assets");
  write_file(dir / "assets", "model.glb", gltf_gen::glb(gltf_gen::spitfire_like()));
  engine::App app;
  app.insert_resource(engine::AssetRoot{dir / "assets"});
  app.add_plugin(engine::TransformPlugin{});
  app.add_plugin(render::GltfScenePlugin{});
  std::vector<engine::Entity> ready;
  // Registered before the roots are spawned, so no ready event can be missed.
  app.world.observe_event(render::kSceneReady, [&](engine::World&, engine::Entity e) { ready.push_back(e); });
  engine::World& w = app.world;

  const engine::Entity kept = w.spawn_with(render::SceneRoot{"model.glb"}, engine::Transform{}, engine::GlobalTransform{});
  const engine::Entity gone = w.spawn_with(render::SceneRoot{"model.glb"}, engine::Transform{}, engine::GlobalTransform{});
  app.update();
  EXPECT_TRUE(w.has<render::SceneLoading>(kept)) << "asked for, not loaded in the frame";
  // Despawned after the update that started the loads and before they are taken in, so the result
  // arrives for a root that no longer exists.
  w.despawn(gone);
  test::update_until_scenes_loaded(app);
  // Comparing the whole list also catches a second event for the kept root.
  EXPECT_EQ(ready, std::vector<engine::Entity>{kept});
  EXPECT_TRUE(w.has<render::SceneInstance>(kept));
  // Counted once loading is over; three more frames would reveal a late or repeated spawn.
  const size_t count = w.entity_count();
  for (int i = 0; i < 3; ++i) app.update();
  EXPECT_EQ(w.entity_count(), count) << "nothing spawned for the despawned root, nothing twice";
}
