/*
 * Turns a ModelDesc into the bytes of a binary glTF file, and supplies three small models made of
 * boxes. Vertex data, indices and PNG pictures all go into one buffer through add_view, and the
 * layers above refer to each other by index: node to mesh, primitive to accessor, accessor to
 * buffer view. glb() adds pictures first, then materials, which need the picture indices, and then
 * nodes. A mesh is written when the first node that uses it is reached, and later nodes with the
 * same content share it.
 */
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
  // Taken after the padding and before the bytes go in, so it is where this data will start: a
  // buffer of 6 bytes is padded to 8 and the offset is 8. glTF needs float data at multiples of 4.
  v.byteOffset = bytes.size();
  v.byteLength = size;
  v.target = target;
  const auto* p = static_cast<const uint8_t*>(data);
  bytes.insert(bytes.end(), p, p + size);
  m.bufferViews.push_back(v);
  return int(m.bufferViews.size() - 1);
}

// Copies the values just as they lie in memory, without a stride, so T must be tightly packed and
// agree with component_type and type. Three glm::vec3 values, for instance, make 36 bytes and a
// count of 3.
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

// glTF wants each extension that appears anywhere in the file to be listed at the top level. The
// search keeps a name from being listed twice when several materials use it.
void use_extension(tinygltf::Model& m, const std::string& name) {
  if (std::find(m.extensionsUsed.begin(), m.extensionsUsed.end(), name) == m.extensionsUsed.end())
    m.extensionsUsed.push_back(name);
}

// Writes the arrays of one mesh as accessors and returns the primitive that refers to them. The
// optional arrays must be as long as the positions when they are filled, since glTF reads all
// attributes with the same index.
tinygltf::Primitive add_primitive(tinygltf::Model& m, const MeshDesc& d) {
  tinygltf::Primitive p;
  p.attributes["POSITION"] = add_accessor(m, d.positions, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, TINYGLTF_TARGET_ARRAY_BUFFER);
  glm::vec3 lo(0.0f), hi(0.0f);
  // The bounds start at the first point rather than at zero. Otherwise a mesh reaching from x 2 to
  // x 5 would get a minimum of 0.
  if (!d.positions.empty()) lo = hi = d.positions[0];
  for (const glm::vec3& v : d.positions) {
    lo = glm::min(lo, v);
    hi = glm::max(hi, v);
  }
  // glTF requires bounds on the position accessor. It is still the last one in the list here, so
  // this has to happen before the other attributes are added.
  m.accessors.back().minValues = {lo.x, lo.y, lo.z};
  m.accessors.back().maxValues = {hi.x, hi.y, hi.z};
  // An empty array is left out altogether, because a glTF accessor must hold at least one element.
  const auto optional = [&](const char* name, const auto& values, int type) {
    if (!values.empty()) p.attributes[name] = add_accessor(m, values, TINYGLTF_COMPONENT_TYPE_FLOAT, type, TINYGLTF_TARGET_ARRAY_BUFFER);
  };
  optional("NORMAL", d.normals, TINYGLTF_TYPE_VEC3);
  optional("TANGENT", d.tangents, TINYGLTF_TYPE_VEC4);
  optional("TEXCOORD_0", d.uvs, TINYGLTF_TYPE_VEC2);
  optional("TEXCOORD_1", d.uvs1, TINYGLTF_TYPE_VEC2);
  optional("COLOR_0", d.colors, TINYGLTF_TYPE_VEC4);
  if (d.positions.size() <= 65536) {
    // Short indices take half the space: the 36 indices of twelve triangles need 72 bytes instead
    // of 144. A single triangle leaves 6 bytes, which add_view pads before the next block.
    const std::vector<uint16_t> indices(d.indices.begin(), d.indices.end());
    p.indices = add_accessor(m, indices, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_SCALAR, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
  } else {
    p.indices = add_accessor(m, d.indices, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, TINYGLTF_TYPE_SCALAR, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
  }
  // The index can be used as it is, because glb() writes one glTF material for each description,
  // in the same order.
  p.material = d.material;
  p.mode = TINYGLTF_MODE_TRIANGLES;
  return p;
}

// Takes over the arrays of the renderer's box. Tangents, colours and the second texture
// coordinates stay empty, so add_primitive leaves those attributes out.
MeshDesc box_mesh(glm::vec3 half, int material) {
  const render::Mesh box = render::box(half);
  MeshDesc d;
  d.positions = box.positions;
  d.normals = box.normals;
  d.uvs = box.uvs;
  d.indices = box.indices;
  d.material = material;
  return d;
}

// Encodes the picture in memory and returns no bytes when the pixel data has the wrong size or the
// encoding fails.
std::vector<uint8_t> png_of(const ImageDesc& d) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = d.width;
  image.height = d.height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // There must be exactly four bytes per pixel, 32 for a 4 x 2 picture, since libpng reads that
  // many without knowing the length of the vector. The width is widened first so that the product
  // is not worked out in 32 bits.
  if (d.rgba.size() != size_t(d.width) * d.height * 4) return {};
  // With a null buffer libpng only reports the size it needs; the second call does the writing.
  // The row stride of 0 means rows packed without gaps.
  png_image_write_to_memory(&image, nullptr, &size, 0, d.rgba.data(), 0, nullptr);
  std::vector<uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, d.rgba.data(), 0, nullptr)) return {};
  // The second call sets size to the number of bytes really written, so anything beyond it is cut
  // off.
  out.resize(size);
  return out;
}

// A 4 x 2 picture: red and white squares on the top row, blue and black on the bottom one.
ImageDesc checker() {
  return {4, 2, {255, 0, 0, 255, 255, 255, 255, 255, 255, 0, 0, 255, 255, 255, 255, 255,
                 0, 0, 255, 255, 0, 0, 0, 255, 0, 0, 255, 255, 0, 0, 0, 255}};
}

int add_image(tinygltf::Model& m, const ImageDesc& d) {
  const std::vector<uint8_t> png = png_of(d);
  tinygltf::Image image;
  // The target is 0 because a picture is neither vertex nor index data.
  image.bufferView = add_view(m, png.data(), png.size(), 0);
  image.mimeType = "image/png";
  m.images.push_back(image);
  return int(m.images.size() - 1);
}

// The texture object of a picture with a sampler, made on first use; returns its index.
int add_texture(tinygltf::Model& m, int image, const TextureDesc& d) {
  // A texture is reused when picture, filter and wrapping all agree. Offset, tiling and rotation
  // play no part, as they are stored where the material refers to the texture, so one picture
  // tiled in two ways still needs only one texture.
  for (size_t i = 0; i < m.textures.size(); ++i) {
    const tinygltf::Sampler& s = m.samplers[size_t(m.textures[i].sampler)];
    if (m.textures[i].source == image && (s.magFilter == TINYGLTF_TEXTURE_FILTER_NEAREST) == d.nearest &&
        (s.wrapS == TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE) == d.clamp)
      return int(i);
  }
  // Each new texture gets a sampler of its own. Both wrap directions are set alike, which is why
  // the search above compares only wrapS.
  tinygltf::Sampler sampler;
  sampler.magFilter = d.nearest ? TINYGLTF_TEXTURE_FILTER_NEAREST : TINYGLTF_TEXTURE_FILTER_LINEAR;
  sampler.minFilter = d.nearest ? TINYGLTF_TEXTURE_FILTER_NEAREST_MIPMAP_NEAREST : TINYGLTF_TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR;
  sampler.wrapS = sampler.wrapT = d.clamp ? TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE : TINYGLTF_TEXTURE_WRAP_REPEAT;
  m.samplers.push_back(sampler);
  tinygltf::Texture texture;
  texture.source = image;
  texture.sampler = int(m.samplers.size() - 1);
  m.textures.push_back(texture);
  return int(m.textures.size() - 1);
}

// A template because tinygltf has separate types for plain, normal and occlusion texture
// references, which share the members used here.
template <class Info>
void set_texture(tinygltf::Model& m, Info& info, const TextureDesc& d, const std::vector<int>& images) {
  // An index outside the list leaves the reference as it was, so the material goes without that
  // texture.
  if (d.image < 0 || size_t(d.image) >= images.size()) return;
  info.index = add_texture(m, images[size_t(d.image)], d);
  info.texCoord = d.tex_coord;
  // The extension is written only when something is set. Then all three values go in, with an
  // offset of 0 0, a scale of 1 1 and a rotation of 0 standing in for what was not given. The
  // rotation is in radians, as the extension expects.
  if (d.offset || d.scale_uv || d.rotation != 0.0f) {
    tinygltf::Value::Object t;
    const glm::vec2 offset = d.offset.value_or(glm::vec2(0.0f)), scale = d.scale_uv.value_or(glm::vec2(1.0f));
    t["offset"] = tinygltf::Value(tinygltf::Value::Array{tinygltf::Value(double(offset.x)), tinygltf::Value(double(offset.y))});
    t["scale"] = tinygltf::Value(tinygltf::Value::Array{tinygltf::Value(double(scale.x)), tinygltf::Value(double(scale.y))});
    t["rotation"] = tinygltf::Value(double(d.rotation));
    info.extensions["KHR_texture_transform"] = tinygltf::Value(t);
    use_extension(m, "KHR_texture_transform");
  }
}

// Translates one material. The plain factors are copied over, while extensions are added only
// where the description departs from the glTF defaults, and each is also entered in the list of
// used extensions.
tinygltf::Material material(tinygltf::Model& m, const MaterialDesc& d, const std::vector<int>& images) {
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
    // The extension has no values: the empty object being there is what marks the material as
    // unlit.
    out.extensions["KHR_materials_unlit"] = tinygltf::Value(tinygltf::Value::Object{});
    use_extension(m, "KHR_materials_unlit");
  }
  // 1 is the default strength in the extension, so it can be left out.
  if (d.emissive_strength != 1.0f) {
    tinygltf::Value::Object strength;
    strength["emissiveStrength"] = tinygltf::Value(double(d.emissive_strength));
    out.extensions["KHR_materials_emissive_strength"] = tinygltf::Value(strength);
    use_extension(m, "KHR_materials_emissive_strength");
  }
  if (d.textured) {
    TextureDesc t;
    t.image = 0;
    t.nearest = t.clamp = true;
    // The checker picture is added on the spot and passed as a list of one, which is why the image
    // index above is 0. Each textured material adds its own copy of the picture.
    set_texture(m, out.pbrMetallicRoughness.baseColorTexture, t, {add_image(m, checker())});
  }
  // Comes after the checker, so a texture given by the description takes its place.
  if (d.base_color_texture) set_texture(m, out.pbrMetallicRoughness.baseColorTexture, *d.base_color_texture, images);
  if (d.metallic_roughness_texture)
    set_texture(m, out.pbrMetallicRoughness.metallicRoughnessTexture, *d.metallic_roughness_texture, images);
  if (d.normal_texture) {
    set_texture(m, out.normalTexture, *d.normal_texture, images);
    // The scale field of a texture serves two purposes: bump strength for normal maps here, and
    // occlusion strength below.
    out.normalTexture.scale = d.normal_texture->scale;
  }
  if (d.occlusion_texture) {
    set_texture(m, out.occlusionTexture, *d.occlusion_texture, images);
    out.occlusionTexture.strength = d.occlusion_texture->scale;
  }
  if (d.emissive_texture) set_texture(m, out.emissiveTexture, *d.emissive_texture, images);
  return out;
}

}  // namespace

// Builds the whole file in memory. The nodes must be listed with parents before children, and node
// indices in the file equal those in the description.
std::vector<uint8_t> glb(const ModelDesc& desc) {
  tinygltf::Model m;
  m.asset.version = "2.0";
  m.asset.generator = "torvane gltf_gen";
  m.buffers.resize(1);
  // Maps a position in desc.images to the image index in the file; materials look their pictures
  // up through it.
  std::vector<int> images;
  for (const ImageDesc& d : desc.images) images.push_back(add_image(m, d));
  for (const MaterialDesc& d : desc.materials) m.materials.push_back(material(m, d, images));

  // Boxes are shared when size and material are exactly equal. In cessna_like, "steeringwheel" and
  // "steeringwheel.002" therefore use one mesh at two places.
  std::map<std::tuple<float, float, float, int>, int> boxes;
  // The key is the whole list of mesh indices in its order, so {1, 2} and {2, 1} make two separate
  // meshes.
  std::map<std::vector<int>, int> meshes;
  tinygltf::Scene scene;
  for (size_t i = 0; i < desc.nodes.size(); ++i) {
    const NodeDesc& d = desc.nodes[i];
    tinygltf::Node n;
    n.name = d.name;
    // A box takes precedence: when a node has one, its list of meshes is not looked at.
    if (d.box) {
      const auto key = std::make_tuple(d.box->x, d.box->y, d.box->z, d.material);
      auto it = boxes.find(key);
      if (it == boxes.end()) {
        tinygltf::Mesh mesh;
        mesh.primitives.push_back(add_primitive(m, box_mesh(*d.box, d.material)));
        m.meshes.push_back(mesh);
        it = boxes.emplace(key, int(m.meshes.size() - 1)).first;
      }
      n.mesh = it->second;
    } else if (!d.meshes.empty()) {
      auto it = meshes.find(d.meshes);
      if (it == meshes.end()) {
        tinygltf::Mesh mesh;
        // Each listed mesh becomes one primitive, which is how a single node can show several
        // materials. Indices outside the model are passed over.
        for (int index : d.meshes)
          if (index >= 0 && size_t(index) < desc.meshes.size()) mesh.primitives.push_back(add_primitive(m, desc.meshes[size_t(index)]));
        m.meshes.push_back(mesh);
        it = meshes.emplace(d.meshes, int(m.meshes.size() - 1)).first;
      }
      n.mesh = it->second;
    }
    if (d.as_matrix) {
      glm::mat4 mat = glm::mat4_cast(d.rotation);
      // Scaling the columns of the rotation matrix applies the scale before the rotation, the same
      // order glTF uses for separate values. With a scale of 1 2 1 and a turn about y, the second
      // column goes from 0 1 0 to 0 2 0.
      mat[0] *= d.scale.x;
      mat[1] *= d.scale.y;
      mat[2] *= d.scale.z;
      // The last column holds the translation. glm stores columns first and so does glTF, so the
      // loop below writes column by column.
      mat[3] = glm::vec4(d.translation, 1.0f);
      for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) n.matrix.push_back(mat[c][r]);
    } else {
      // Values equal to the glTF defaults are left out of the file.
      if (d.translation != glm::vec3(0.0f)) n.translation = {d.translation.x, d.translation.y, d.translation.z};
      // The glm constructor takes w first, so 1 0 0 0 is no rotation, while glTF stores x, y, z,
      // w.
      if (d.rotation != glm::quat(1.0f, 0.0f, 0.0f, 0.0f)) n.rotation = {d.rotation.x, d.rotation.y, d.rotation.z, d.rotation.w};
      if (d.scale != glm::vec3(1.0f)) n.scale = {d.scale.x, d.scale.y, d.scale.z};
    }
    m.nodes.push_back(n);
    // The parent must already be in m.nodes, so its index has to be lower than i. Nodes without a
    // parent become roots of the scene.
    if (d.parent >= 0) m.nodes[size_t(d.parent)].children.push_back(int(i));
    else scene.nodes.push_back(int(i));
  }
  m.scenes.push_back(scene);
  m.defaultScene = 0;

  tinygltf::TinyGLTF writer;
  std::ostringstream out;
  // The last two arguments turn indented JSON off and the binary form on.
  writer.WriteGltfSceneToStream(&m, out, false, true);
  const std::string s = out.str();
  return std::vector<uint8_t>(s.begin(), s.end());
}

// A stand-alone model that covers many features of the writer: a checker texture, the blend and
// mask modes, an unlit lamp, nested nodes, and a transform given as a matrix.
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
  // The names follow the order of the materials above and serve as their indices, so a change in
  // one list needs the same change in the other.
  enum { Paint, Dark, Glass, Windshield, Panel, Gauges, PropBlur, Lamp, StrutMask };
  const glm::quat yoke_tilt = glm::angleAxis(glm::radians(10.0f), glm::vec3(1, 0, 0));
  // Parents are positions in this list, so inserting a node shifts the numbers 5 and 13 used
  // further down. The tail's scale doubles heights below it: the rudder, half-height 0.6 at 0.3,
  // reaches 1.2 either way around 0.6 in the tail's parent space. The gauges sit at 0.03 with
  // half-depth 0.005, just in front of the panel's face at 0.02.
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

// A reduced counterpart of cessna_like: body, wing, slow propeller and windshield have the same
// sizes and places as there, and the rest is left out.
ModelDesc cessna_lod_like() {
  ModelDesc d;
  d.materials = {
      {.name = "paint_lod", .base_color = {0.8f, 0.8f, 0.78f, 1.0f}},
      {.name = "generic_glass", .base_color = {0.6f, 0.7f, 0.8f, 0.3f}, .alpha_mode = "BLEND"},
  };
  // Materials are given by plain index here: 0 is the paint and 1 the glass.
  d.nodes = {
      {.name = "c182_lod"},
      {.name = "body_lod", .parent = 0, .box = glm::vec3(0.6f, 0.7f, 2.5f), .material = 0},
      {.name = "wing_lod", .parent = 0, .box = glm::vec3(5.5f, 0.08f, 0.8f), .material = 0, .translation = {0, 0.85f, -0.3f}},
      {.name = "prop_1_slow", .parent = 0, .box = glm::vec3(1.0f, 0.06f, 0.03f), .material = 0, .translation = {0, 0.204f, -3.04f}},
      {.name = "windshield_lod", .parent = 0, .box = glm::vec3(0.55f, 0.3f, 0.02f), .material = 1, .translation = {0, 0.5f, -1.3f}},
  };
  return d;
}

// A flat model in which all parts hang directly from the root, so parts can be reordered freely as
// long as the root stays first.
ModelDesc spitfire_like() {
  ModelDesc d;
  d.materials = {
      {.name = "camouflage", .base_color = {0.25f, 0.3f, 0.2f, 1.0f}, .roughness = 0.6f},
      {.name = "black", .base_color = {0.01f, 0.01f, 0.01f, 1.0f}},
      {.name = "GLASS", .base_color = {0.7f, 0.8f, 0.9f, 0.2f}, .alpha_mode = "BLEND", .double_sided = true},
  };
  // Indices into the materials above, in the same order.
  enum { Camo, Black, Glass };
  // The two boxes at x 0.95 and -0.95 have the same size and material, so glb() writes one mesh
  // for both and only their translations differ.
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

}  // namespace torvane::gltf_gen
