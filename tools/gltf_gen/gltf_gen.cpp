#include "gltf_gen.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

#include <png.h>
#include <tiny_gltf.h>

#include "render/primitives.hpp"

namespace torvane::gltf_gen {

namespace {

// Appends bytes to buffer 0 (4-byte aligned) as a new buffer view; returns its index.
int add_view(tinygltf::Model& m, const void* data, size_t size, int target) {
  auto& bytes = m.buffers[0].data;
  while (bytes.size() % 4) bytes.push_back(0);
  tinygltf::BufferView v;
  v.buffer = 0;
  v.byteOffset = bytes.size();
  v.byteLength = size;
  v.target = target;
  const auto* p = static_cast<const uint8_t*>(data);
  bytes.insert(bytes.end(), p, p + size);
  m.bufferViews.push_back(v);
  return int(m.bufferViews.size() - 1);
}

template <class T>
int add_accessor(tinygltf::Model& m, const std::vector<T>& values, int component_type, int type, int target) {
  tinygltf::Accessor a;
  a.bufferView = add_view(m, values.data(), values.size() * sizeof(T), target);
  a.componentType = component_type;
  a.type = type;
  a.count = values.size();
  m.accessors.push_back(a);
  return int(m.accessors.size() - 1);
}

int add_box_mesh(tinygltf::Model& m, glm::vec3 half, int material) {
  const render::Mesh box = render::box(half);
  tinygltf::Primitive p;
  p.attributes["POSITION"] = add_accessor(m, box.positions, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, TINYGLTF_TARGET_ARRAY_BUFFER);
  m.accessors.back().minValues = {-half.x, -half.y, -half.z};
  m.accessors.back().maxValues = {half.x, half.y, half.z};
  p.attributes["NORMAL"] = add_accessor(m, box.normals, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, TINYGLTF_TARGET_ARRAY_BUFFER);
  p.attributes["TEXCOORD_0"] = add_accessor(m, box.uvs, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC2, TINYGLTF_TARGET_ARRAY_BUFFER);
  const std::vector<uint16_t> indices(box.indices.begin(), box.indices.end());
  p.indices = add_accessor(m, indices, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_SCALAR, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
  p.material = material;
  p.mode = TINYGLTF_MODE_TRIANGLES;
  tinygltf::Mesh mesh;
  mesh.primitives.push_back(p);
  m.meshes.push_back(mesh);
  return int(m.meshes.size() - 1);
}

// A 4 x 2 PNG: red and white squares on the top row, blue and black on the bottom one.
std::vector<uint8_t> checker_png() {
  const uint8_t rows[2][4][4] = {{{255, 0, 0, 255}, {255, 255, 255, 255}, {255, 0, 0, 255}, {255, 255, 255, 255}},
                                 {{0, 0, 255, 255}, {0, 0, 0, 255}, {0, 0, 255, 255}, {0, 0, 0, 255}}};
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = 4;
  image.height = 2;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, rows, 0, nullptr);
  std::vector<uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, rows, 0, nullptr)) return {};
  out.resize(size);
  return out;
}

int add_checker_texture(tinygltf::Model& m) {
  const std::vector<uint8_t> png = checker_png();
  tinygltf::Image image;
  image.bufferView = add_view(m, png.data(), png.size(), 0);
  image.mimeType = "image/png";
  m.images.push_back(image);
  tinygltf::Sampler sampler;
  sampler.magFilter = TINYGLTF_TEXTURE_FILTER_NEAREST;
  sampler.wrapS = sampler.wrapT = TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE;
  m.samplers.push_back(sampler);
  tinygltf::Texture texture;
  texture.source = int(m.images.size() - 1);
  texture.sampler = int(m.samplers.size() - 1);
  m.textures.push_back(texture);
  return int(m.textures.size() - 1);
}

tinygltf::Material material(tinygltf::Model& m, const MaterialDesc& d) {
  tinygltf::Material out;
  out.name = d.name;
  out.pbrMetallicRoughness.baseColorFactor = {d.base_color.r, d.base_color.g, d.base_color.b, d.base_color.a};
  out.pbrMetallicRoughness.metallicFactor = d.metallic;
  out.pbrMetallicRoughness.roughnessFactor = d.roughness;
  out.emissiveFactor = {d.emissive.r, d.emissive.g, d.emissive.b};
  out.alphaMode = d.alpha_mode;
  out.alphaCutoff = d.alpha_cutoff;
  out.doubleSided = d.double_sided;
  if (d.unlit) {
    out.extensions["KHR_materials_unlit"] = tinygltf::Value(tinygltf::Value::Object{});
    if (std::find(m.extensionsUsed.begin(), m.extensionsUsed.end(), "KHR_materials_unlit") == m.extensionsUsed.end())
      m.extensionsUsed.push_back("KHR_materials_unlit");
  }
  if (d.textured) out.pbrMetallicRoughness.baseColorTexture.index = add_checker_texture(m);
  return out;
}

}  // namespace

std::vector<uint8_t> glb(const ModelDesc& desc) {
  tinygltf::Model m;
  m.asset.version = "2.0";
  m.asset.generator = "torvane gltf_gen";
  m.buffers.resize(1);
  for (const MaterialDesc& d : desc.materials) m.materials.push_back(material(m, d));

  std::map<std::tuple<float, float, float, int>, int> meshes;
  tinygltf::Scene scene;
  for (size_t i = 0; i < desc.nodes.size(); ++i) {
    const NodeDesc& d = desc.nodes[i];
    tinygltf::Node n;
    n.name = d.name;
    if (d.box) {
      const auto key = std::make_tuple(d.box->x, d.box->y, d.box->z, d.material);
      auto it = meshes.find(key);
      if (it == meshes.end()) it = meshes.emplace(key, add_box_mesh(m, *d.box, d.material)).first;
      n.mesh = it->second;
    }
    if (d.as_matrix) {
      glm::mat4 mat = glm::mat4_cast(d.rotation);
      mat[0] *= d.scale.x;
      mat[1] *= d.scale.y;
      mat[2] *= d.scale.z;
      mat[3] = glm::vec4(d.translation, 1.0f);
      for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) n.matrix.push_back(mat[c][r]);
    } else {
      if (d.translation != glm::vec3(0.0f)) n.translation = {d.translation.x, d.translation.y, d.translation.z};
      if (d.rotation != glm::quat(1.0f, 0.0f, 0.0f, 0.0f)) n.rotation = {d.rotation.x, d.rotation.y, d.rotation.z, d.rotation.w};
      if (d.scale != glm::vec3(1.0f)) n.scale = {d.scale.x, d.scale.y, d.scale.z};
    }
    m.nodes.push_back(n);
    if (d.parent >= 0) m.nodes[size_t(d.parent)].children.push_back(int(i));
    else scene.nodes.push_back(int(i));
  }
  m.scenes.push_back(scene);
  m.defaultScene = 0;

  tinygltf::TinyGLTF writer;
  std::ostringstream out;
  writer.WriteGltfSceneToStream(&m, out, false, true);
  const std::string s = out.str();
  return std::vector<uint8_t>(s.begin(), s.end());
}

ModelDesc cessna_like() {
  ModelDesc d;
  d.materials = {
      {.name = "paint", .base_color = {0.8f, 0.8f, 0.78f, 1.0f}, .metallic = 0.1f, .roughness = 0.4f, .textured = true},
      {.name = "dark", .base_color = {0.02f, 0.02f, 0.02f, 1.0f}, .roughness = 0.8f},
      {.name = "generic_glass", .base_color = {0.6f, 0.7f, 0.8f, 0.3f}, .alpha_mode = "BLEND", .double_sided = true},
      {.name = "erj_windshield", .base_color = {0.6f, 0.7f, 0.8f, 0.25f}, .alpha_mode = "BLEND"},
      {.name = "Material.026", .base_color = {0.1f, 0.1f, 0.1f, 0.9f}, .alpha_mode = "BLEND"},
      {.name = "gauge_c182t_1", .base_color = {1.0f, 1.0f, 1.0f, 0.5f}, .alpha_mode = "BLEND"},
      {.name = "prop_blur", .base_color = {0.1f, 0.1f, 0.1f, 0.2f}, .alpha_mode = "BLEND"},
      {.name = "lamp", .base_color = {1.0f, 0.9f, 0.6f, 1.0f}, .emissive = {1.0f, 0.9f, 0.5f}, .unlit = true},
      {.name = "strut_mask", .alpha_mode = "MASK", .alpha_cutoff = 0.3f},
  };
  enum { Paint, Dark, Glass, Windshield, Panel, Gauges, PropBlur, Lamp, StrutMask };
  const glm::quat yoke_tilt = glm::angleAxis(glm::radians(10.0f), glm::vec3(1, 0, 0));
  d.nodes = {
      {.name = "c182"},                                                                                  // 0
      {.name = "fuselage", .parent = 0, .box = glm::vec3(0.6f, 0.7f, 2.5f), .material = Paint},          // 1
      {.name = "wing", .parent = 0, .box = glm::vec3(5.5f, 0.08f, 0.8f), .material = Paint, .translation = {0, 0.85f, -0.3f}},
      {.name = "prop_1_slow", .parent = 0, .box = glm::vec3(1.0f, 0.06f, 0.03f), .material = Dark, .translation = {0, 0.204f, -3.04f}},
      {.name = "prop_1_fast", .parent = 0, .box = glm::vec3(1.1f, 1.1f, 0.01f), .material = PropBlur, .translation = {0, 0.204f, -3.03f}},
      {.name = "tail", .parent = 0, .translation = {0, 0.1f, 4.0f}, .rotation = glm::angleAxis(glm::radians(30.0f), glm::vec3(0, 1, 0)),
       .scale = {1.0f, 2.0f, 1.0f}, .as_matrix = true},                                                  // 5
      {.name = "elevator_r", .parent = 5, .box = glm::vec3(0.8f, 0.03f, 0.2f), .material = Paint, .translation = {0.9f, -0.4f, 0.45f}},
      {.name = "rudder", .parent = 5, .box = glm::vec3(0.03f, 0.6f, 0.3f), .material = Paint, .translation = {0, 0.3f, 0.5f}},
      {.name = "steeringwheel", .parent = 0, .box = glm::vec3(0.15f, 0.15f, 0.02f), .material = Dark,
       .translation = {-0.26f, 0.17f, -1.05f}, .rotation = yoke_tilt},
      {.name = "steeringwheel.002", .parent = 0, .box = glm::vec3(0.15f, 0.15f, 0.02f), .material = Dark,
       .translation = {0.26f, 0.17f, -1.05f}, .rotation = yoke_tilt},
      {.name = "steeringwheel.001", .parent = 0, .box = glm::vec3(0.02f, 0.02f, 0.2f), .material = Dark, .translation = {0, 0.17f, -1.2f}},
      {.name = "windshield", .parent = 0, .box = glm::vec3(0.55f, 0.3f, 0.02f), .material = Glass, .translation = {0, 0.5f, -1.3f}},
      {.name = "side_windows", .parent = 0, .box = glm::vec3(0.61f, 0.25f, 0.5f), .material = Windshield, .translation = {0, 0.45f, -0.6f}},
      {.name = "panel", .parent = 0, .box = glm::vec3(0.55f, 0.15f, 0.02f), .material = Panel, .translation = {0, 0.2f, -1.25f}},
      {.name = "gauges", .parent = 13, .box = glm::vec3(0.5f, 0.12f, 0.005f), .material = Gauges, .translation = {0, 0, 0.03f}},
      {.name = "wheel.col", .parent = 0, .box = glm::vec3(0.1f, 0.2f, 0.2f), .material = Paint, .translation = {1.4f, -1.1f, 0.3f}},
      {.name = "c182_rbf_tag", .parent = 0, .box = glm::vec3(0.05f, 0.2f, 0.01f), .material = Dark, .translation = {0, 0.2f, -3.3f}},
      {.name = "interior_lit_dome", .parent = 0, .box = glm::vec3(0.05f, 0.01f, 0.05f), .material = Lamp, .translation = {0, 0.65f, -0.5f}},
      {.name = "strut", .parent = 0, .box = glm::vec3(0.04f, 1.25f, 0.1f), .material = StrutMask, .translation = {1.6f, 0.14f, -0.4f},
       .rotation = glm::angleAxis(glm::radians(-59.23f), glm::vec3(0, 0, 1))},
  };
  return d;
}

ModelDesc cessna_lod_like() {
  ModelDesc d;
  d.materials = {
      {.name = "paint_lod", .base_color = {0.8f, 0.8f, 0.78f, 1.0f}},
      {.name = "generic_glass", .base_color = {0.6f, 0.7f, 0.8f, 0.3f}, .alpha_mode = "BLEND"},
  };
  d.nodes = {
      {.name = "c182_lod"},
      {.name = "body_lod", .parent = 0, .box = glm::vec3(0.6f, 0.7f, 2.5f), .material = 0},
      {.name = "wing_lod", .parent = 0, .box = glm::vec3(5.5f, 0.08f, 0.8f), .material = 0, .translation = {0, 0.85f, -0.3f}},
      {.name = "prop_1_slow", .parent = 0, .box = glm::vec3(1.0f, 0.06f, 0.03f), .material = 0, .translation = {0, 0.204f, -3.04f}},
      {.name = "windshield_lod", .parent = 0, .box = glm::vec3(0.55f, 0.3f, 0.02f), .material = 1, .translation = {0, 0.5f, -1.3f}},
  };
  return d;
}

ModelDesc spitfire_like() {
  ModelDesc d;
  d.materials = {
      {.name = "camouflage", .base_color = {0.25f, 0.3f, 0.2f, 1.0f}, .roughness = 0.6f},
      {.name = "black", .base_color = {0.01f, 0.01f, 0.01f, 1.0f}},
      {.name = "GLASS", .base_color = {0.7f, 0.8f, 0.9f, 0.2f}, .alpha_mode = "BLEND", .double_sided = true},
  };
  enum { Camo, Black, Glass };
  d.nodes = {
      {.name = "spitfire"},
      {.name = "fuselage", .parent = 0, .box = glm::vec3(0.5f, 0.6f, 4.5f), .material = Camo},
      {.name = "wing", .parent = 0, .box = glm::vec3(5.6f, 0.1f, 1.2f), .material = Camo, .translation = {0, -0.3f, 1.0f}},
      {.name = "Cube.041_86", .parent = 0, .box = glm::vec3(1.25f, 0.08f, 0.04f), .material = Black, .translation = {0, 0.07f, 3.49f}},
      {.name = "Plane.005_103", .parent = 0, .box = glm::vec3(0.9f, 0.03f, 0.25f), .material = Camo, .translation = {0.95f, 0.32f, -3.2f}},
      {.name = "Plane.006_104", .parent = 0, .box = glm::vec3(0.9f, 0.03f, 0.25f), .material = Camo, .translation = {-0.95f, 0.32f, -3.2f}},
      {.name = "Plane.009_121", .parent = 0, .box = glm::vec3(0.2f, 0.03f, 0.1f), .material = Black, .translation = {0, 0.32f, -3.3f}},
      {.name = "Plane.003_118", .parent = 0, .box = glm::vec3(0.03f, 0.6f, 0.3f), .material = Camo, .translation = {0, 0.9f, -3.3f}},
      {.name = "Plane.007_119", .parent = 0, .box = glm::vec3(0.02f, 0.1f, 0.1f), .material = Black, .translation = {0, 1.4f, -3.3f}},
      {.name = "canopy", .parent = 0, .box = glm::vec3(0.35f, 0.3f, 0.8f), .material = Glass, .translation = {0, 0.8f, 0.2f}},
  };
  return d;
}

bool write_aircraft_models(const std::filesystem::path& asset_dir) {
  const std::pair<const char*, ModelDesc> files[] = {
      {"aircraft/c182/c182.glb", cessna_like()},
      {"aircraft/c182/c182_lod.glb", cessna_lod_like()},
      {"aircraft/spitfire/spitfire.glb", spitfire_like()},
  };
  bool ok = true;
  for (const auto& [name, desc] : files) {
    const std::filesystem::path path = asset_dir / name;
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    const std::vector<uint8_t> bytes = glb(desc);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ok = ok && !bytes.empty() && bool(out);
  }
  return ok;
}

}  // namespace torvane::gltf_gen
