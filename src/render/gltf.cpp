/*
 * Loads glTF files, text or binary, and grows them into entities below a scene root.
 * resolve_scene_roots() passes a new SceneRoot to a worker thread, where load_gltf() parses the
 * file and converts its materials, meshes and nodes into a GltfScene; a later run of the system
 * takes the answer and spawn_gltf_scene() builds the entity tree. The two threads share no world
 * data: requests and answers cross through channels. The markers SceneLoading, SceneInstance and
 * SceneLoadFailed record how far a root has come and keep it from being requested again.
 */
#include "render/gltf.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <glm/gtc/quaternion.hpp>
#include <tiny_gltf.h>

#include "engine/assets.hpp"
#include "engine/channel.hpp"
#include "engine/log.hpp"
#include "engine/image_codec.hpp"

namespace torvane::render {

namespace {

constexpr const char* kTarget = "torvane::render::gltf";
// 1 GiB, which also keeps a file's size within the `unsigned` that the tinygltf loaders take.
constexpr uintmax_t kMaxFileBytes = uintmax_t(1) << 30;

using engine::Error;
using engine::Result;

// ---- images ----

// Decodes embedded and external images with our own PNG/JPEG decoder into RGBA8. An image that does
// not decode is left empty with a warning, so that one bad texture does not cost the whole model.
bool decode_image(tinygltf::Image* image, const int index, std::string*, std::string* warn, int, int,
                  const unsigned char* bytes, int size, void*) {
  auto decoded = image::decode(std::span<const uint8_t>(bytes, size_t(std::max(size, 0))), image::PixelFormat::rgba8);
  if (!decoded) {
    if (warn) *warn += fmt::format("image {}: {}\n", index, decoded.error());
    image->width = image->height = 0;
    image->image.clear();
    // True although the decoding failed, because false would make tinygltf refuse the file.
    // load_texture() later turns the zero size into a null texture.
    return true;
  }
  image->width = int(decoded->width);
  image->height = int(decoded->height);
  image->component = 4;
  image->bits = 8;
  image->pixel_type = TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE;
  image->image = std::move(decoded->pixels);
  return true;
}

// The full mip chain of an RGBA8 image, each level a 2 x 2 box filter of the one before.
std::vector<uint8_t> mip_chain(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height, uint32_t& levels) {
  // The levels lie one after the other in `out`, and `src` and `dst` are byte offsets rather than
  // pointers because resize() may move the storage. Both sides must be at least 1. A 5 x 3 image
  // gives levels of 5 x 3, 2 x 1 and 1 x 1: 60 + 8 + 4 = 72 bytes.
  std::vector<uint8_t> out = rgba;
  levels = 1;
  size_t src = 0;
  uint32_t w = width, h = height;
  while (w > 1 || h > 1) {
    const uint32_t nw = std::max(1u, w / 2), nh = std::max(1u, h / 2);
    const size_t dst = out.size();
    out.resize(dst + size_t(nw) * nh * 4);
    for (uint32_t y = 0; y < nh; ++y) {
      for (uint32_t x = 0; x < nw; ++x) {
        for (int c = 0; c < 4; ++c) {
          uint32_t sum = 0;
          for (uint32_t dy = 0; dy < 2; ++dy)
            for (uint32_t dx = 0; dx < 2; ++dx) {
              // The clamp acts once a side is down to 1, whose single row or column is then read
              // twice. On longer sides 2 * x + 1 stays inside by itself.
              const uint32_t sx = std::min(2 * x + dx, w - 1), sy = std::min(2 * y + dy, h - 1);
              sum += out[src + (size_t(sy) * w + sx) * 4 + c];
            }
          // Adding 2 rounds to the nearest value: a sum of 6 gives 2, a sum of 5 gives 1.
          out[dst + (size_t(y) * nw + x) * 4 + c] = uint8_t((sum + 2) / 4);
        }
      }
    }
    src = dst;
    w = nw;
    h = nh;
    ++levels;
  }
  return out;
}

// ---- accessors ----

struct AccessorView {
  // Points into the model's buffer and owns nothing, so a view is usable only while the model
  // lives and its buffers are left alone.
  const uint8_t* data = nullptr;
  size_t count = 0, stride = 0;
  int component_type = 0, components = 0;
  bool normalized = false;
};

// Goes from accessor to buffer view to buffer, checking each index before following it, and
// returns where the first element lies and how far apart the elements are. The readers below step
// through `count` elements without bounds checks of their own, so whatever they rely on must be
// refused here.
Result<AccessorView> accessor_view(const tinygltf::Model& model, int index) {
  if (index < 0 || size_t(index) >= model.accessors.size()) return Error{fmt::format("accessor {} does not exist", index)};
  const tinygltf::Accessor& a = model.accessors[size_t(index)];
  if (a.sparse.isSparse) return Error{fmt::format("accessor {} is sparse, which is not supported", index)};
  if (a.bufferView < 0 || size_t(a.bufferView) >= model.bufferViews.size())
    return Error{fmt::format("accessor {} has no buffer view", index)};
  const tinygltf::BufferView& bv = model.bufferViews[size_t(a.bufferView)];
  if (bv.buffer < 0 || size_t(bv.buffer) >= model.buffers.size()) return Error{fmt::format("buffer view {} has no buffer", a.bufferView)};
  const std::vector<unsigned char>& buffer = model.buffers[size_t(bv.buffer)].data;
  const int comp_size = tinygltf::GetComponentSizeInBytes(uint32_t(a.componentType));
  const int comps = tinygltf::GetNumComponentsInType(uint32_t(a.type));
  const int stride = a.ByteStride(bv);
  if (comp_size <= 0 || comps <= 0 || stride <= 0) return Error{fmt::format("accessor {} has an unknown layout", index)};
  AccessorView v;
  v.count = a.count;
  v.stride = size_t(stride);
  v.component_type = a.componentType;
  v.components = comps;
  v.normalized = a.normalized;
  // Checked without overflow: the view lies in the buffer, the accessor's elements in the view.
  const size_t element = size_t(comp_size) * size_t(comps);
  const size_t view_offset = bv.byteOffset, view_length = bv.byteLength, offset = a.byteOffset;
  // Each subtraction stands behind the comparison that keeps it from wrapping round. The last
  // element needs only its own size, not a whole stride: in a view of 28 bytes, with elements of
  // 12 bytes and a stride of 16, (28 - 12) / 16 = 1, so a count of 2 fits and a count of 3 does
  // not.
  const bool fits = view_offset <= buffer.size() && view_length <= buffer.size() - view_offset && offset <= view_length &&
                    (v.count == 0 || (element <= view_length - offset &&
                                      (v.count - 1) <= (view_length - offset - element) / v.stride));
  if (!fits) return Error{fmt::format("accessor {} reaches past the end of its buffer", index)};
  const size_t begin = view_offset + offset;
  v.data = buffer.data() + begin;
  return v;
}

// Wider values are copied out with memcpy because their bytes need not be aligned in the buffer.
// Each normalized signed type has one value that would fall below -1: -128 / 127 is clamped, so
// -128 and -127 both mean -1.
float component(const uint8_t* p, int type, bool normalized) {
  switch (type) {
    case TINYGLTF_COMPONENT_TYPE_FLOAT: {
      float f;
      std::memcpy(&f, p, 4);
      return f;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return normalized ? float(*p) / 255.0f : float(*p);
    case TINYGLTF_COMPONENT_TYPE_BYTE: {
      const float f = float(int8_t(*p));
      return normalized ? std::max(f / 127.0f, -1.0f) : f;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
      uint16_t u;
      std::memcpy(&u, p, 2);
      return normalized ? float(u) / 65535.0f : float(u);
    }
    case TINYGLTF_COMPONENT_TYPE_SHORT: {
      int16_t s;
      std::memcpy(&s, p, 2);
      return normalized ? std::max(float(s) / 32767.0f, -1.0f) : float(s);
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
      uint32_t u;
      std::memcpy(&u, p, 4);
      return float(u);
    }
    default: return 0.0f;
  }
}

// The accessor as vectors of N floats.
template <int N>
Result<std::vector<glm::vec<N, float>>> read_vectors(const tinygltf::Model& model, int index) {
  auto view = accessor_view(model, index);
  if (!view) return Error{view.error()};
  if (view->components != N) return Error{fmt::format("accessor {} has {} components where {} are needed", index, view->components, N)};
  const int size = tinygltf::GetComponentSizeInBytes(uint32_t(view->component_type));
  // The check in accessor_view() bounds this allocation too: the stride is at least 1, so the
  // count cannot exceed the number of bytes in the buffer.
  std::vector<glm::vec<N, float>> out(view->count);
  for (size_t i = 0; i < view->count; ++i) {
    const uint8_t* p = view->data + i * view->stride;
    for (int c = 0; c < N; ++c) out[i][c] = component(p + c * size, view->component_type, view->normalized);
  }
  return out;
}

Result<std::vector<uint32_t>> read_indices(const tinygltf::Model& model, int index) {
  auto view = accessor_view(model, index);
  if (!view) return Error{view.error()};
  const int t = view->component_type;
  // Unsigned indices of 8, 16 or 32 bits are all widened to 32; anything else is refused. Whether
  // an index names an existing vertex is left to load_primitive(), which knows the vertex count.
  if (view->components != 1 || (t != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE && t != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
                                t != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT))
    return Error{fmt::format("accessor {} cannot hold indices", index)};
  std::vector<uint32_t> out(view->count);
  for (size_t i = 0; i < view->count; ++i) {
    const uint8_t* p = view->data + i * view->stride;
    if (t == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE) out[i] = *p;
    else if (t == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT) {
      uint16_t u;
      std::memcpy(&u, p, 2);
      out[i] = u;
    } else std::memcpy(&out[i], p, 4);
  }
  return out;
}

// An optional attribute of a primitive (accessor `index`, -1 when absent): nothing, or one value per
// position; anything else refuses the primitive.
template <int N>
std::optional<Error> read_optional(const tinygltf::Model& model, int index, size_t count, const char* what,
                                   std::vector<glm::vec<N, float>>& into) {
  // `into` is written only on success. For an absent attribute it stays empty, which is how the
  // mesh code tells that there is none.
  if (index < 0) return std::nullopt;
  auto values = read_vectors<N>(model, index);
  if (!values) return Error{values.error()};
  if (values->size() != count) return Error{fmt::format("a primitive has a different number of {} and positions", what)};
  into = std::move(*values);
  return std::nullopt;
}

// ---- meshes ----

// Without normals, every triangle gets its own corners and its face normal (flat shading).
void flat_normals(Mesh& m) {
  // Corners cannot stay shared, since a vertex would need the normal of each face around it: a
  // quad of 4 vertices and 6 indices becomes 6 vertices with indices 0 to 5. The other attributes
  // are copied corner by corner so that they stay as long as the positions. The indices must
  // already be in range.
  Mesh flat;
  const size_t n = m.indices.size();
  for (size_t i = 0; i + 2 < n; i += 3) {
    const uint32_t idx[3] = {m.indices[i], m.indices[i + 1], m.indices[i + 2]};
    const glm::vec3 e = glm::cross(m.positions[idx[1]] - m.positions[idx[0]], m.positions[idx[2]] - m.positions[idx[0]]);
    const float len = glm::length(e);
    // A triangle without area has no direction, and dividing by its zero length would give NaN; it
    // gets a normal pointing up.
    const glm::vec3 normal = len > 0.0f ? e / len : glm::vec3(0, 1, 0);
    for (uint32_t k : idx) {
      flat.indices.push_back(uint32_t(flat.positions.size()));
      flat.positions.push_back(m.positions[k]);
      flat.normals.push_back(normal);
      if (!m.uvs.empty()) flat.uvs.push_back(m.uvs[k]);
      if (!m.uvs1.empty()) flat.uvs1.push_back(m.uvs1[k]);
      if (!m.colors.empty()) flat.colors.push_back(m.colors[k]);
      if (!m.tangents.empty()) flat.tangents.push_back(m.tangents[k]);
    }
  }
  m = std::move(flat);
}

// Per-vertex tangents from the texture coordinates of set `set`, for normal maps on meshes that bring
// none: each triangle's direction of increasing u, summed at its corners and made orthogonal to the
// normal. A normal map's green axis points up its picture, towards decreasing v; w makes
// normal × tangent × w point that way.
void compute_tangents(Mesh& m, uint8_t set) {
  const std::vector<glm::vec2>& uv = set == 1 ? m.uvs1 : m.uvs;
  const size_t n = m.positions.size();
  if (uv.size() != n || m.normals.size() != n) return;
  std::vector<glm::vec3> t(n, glm::vec3(0.0f)), b(n, glm::vec3(0.0f));
  for (size_t i = 0; i + 2 < m.indices.size(); i += 3) {
    const uint32_t a = m.indices[i], c = m.indices[i + 1], d = m.indices[i + 2];
    const glm::vec3 e1 = m.positions[c] - m.positions[a], e2 = m.positions[d] - m.positions[a];
    const glm::vec2 s1 = uv[c] - uv[a], s2 = uv[d] - uv[a];
    // Solves e1 = s1.x * tu + s1.y * tv and e2 = s2.x * tu + s2.y * tv for the directions in which
    // u and v grow. The determinant is 0 when the three texture coordinates lie on one line; the
    // negated comparison skips NaN as well.
    const float det = s1.x * s2.y - s2.x * s1.y;
    if (!(std::abs(det) > 1e-20f)) continue;
    const glm::vec3 tu = (e1 * s2.y - e2 * s1.y) / det, tv = (e2 * s1.x - e1 * s2.x) / det;
    for (uint32_t k : {a, c, d}) {
      t[k] += tu;
      b[k] += tv;
    }
  }
  m.tangents.resize(n);
  for (size_t k = 0; k < n; ++k) {
    const glm::vec3 normal = m.normals[k];
    glm::vec3 tangent = t[k] - normal * glm::dot(normal, t[k]);
    const float len = glm::length(tangent);
    // Happens for a vertex that no usable triangle touches, or where the directions of mirrored
    // triangles cancel out.
    if (!(len > 1e-12f)) {
      // No usable direction: any vector across the normal will do.
      tangent = glm::normalize(glm::cross(std::abs(normal.x) < 0.9f ? glm::vec3(1, 0, 0) : glm::vec3(0, 1, 0), normal));
    } else {
      tangent /= len;
    }
    // With corners (0,0,0), (1,0,0), (0,1,0), x and y used as u and v, and the normal along +z,
    // the tangent is +x and b is +y. normal × tangent is +y, the way v grows, so w becomes -1 to
    // turn it round.
    m.tangents[k] = glm::vec4(tangent, glm::dot(glm::cross(normal, tangent), b[k]) > 0.0f ? -1.0f : 1.0f);
  }
}

// Positions are read first because their count is the measure for the other attributes, and the
// indices are settled before flat_normals(), which walks them. In the returned mesh the indices
// form whole triangles within range, there is a normal for each position, and an optional
// attribute is either empty or as long as the positions.
Result<Handle<Mesh>> load_primitive(const tinygltf::Model& model, const tinygltf::Primitive& prim) {
  const auto attr = [&](const char* name) {
    auto it = prim.attributes.find(name);
    return it == prim.attributes.end() ? -1 : it->second;
  };
  const int pos = attr("POSITION");
  if (pos < 0) return Error{"a primitive has no positions"};
  auto positions = read_vectors<3>(model, pos);
  if (!positions) return Error{positions.error()};
  auto mesh = std::make_shared<Mesh>();
  mesh->positions = std::move(*positions);
  const size_t count = mesh->positions.size();
  if (auto e = read_optional<3>(model, attr("NORMAL"), count, "normals", mesh->normals)) return *e;
  if (auto e = read_optional<2>(model, attr("TEXCOORD_0"), count, "texture coordinates", mesh->uvs)) return *e;
  if (auto e = read_optional<2>(model, attr("TEXCOORD_1"), count, "texture coordinates", mesh->uvs1)) return *e;
  if (auto e = read_optional<4>(model, attr("TANGENT"), count, "tangents", mesh->tangents)) return *e;
  if (const int c = attr("COLOR_0"); c >= 0) {
    // RGB or RGBA; an RGB colour is opaque.
    auto view = accessor_view(model, c);
    if (!view) return Error{view.error()};
    if (view->components == 3) {
      auto rgb = read_vectors<3>(model, c);
      if (!rgb) return Error{rgb.error()};
      mesh->colors.reserve(rgb->size());
      for (const glm::vec3& v : *rgb) mesh->colors.emplace_back(v, 1.0f);
    } else {
      auto rgba = read_vectors<4>(model, c);
      if (!rgba) return Error{rgba.error()};
      mesh->colors = std::move(*rgba);
    }
    if (mesh->colors.size() != count) return Error{"a primitive has a different number of colours and positions"};
  }
  if (prim.indices >= 0) {
    auto indices = read_indices(model, prim.indices);
    if (!indices) return Error{indices.error()};
    // Checked once, here: flat_normals() and compute_tangents() use these values to index the
    // vertex arrays directly.
    if (std::any_of(indices->begin(), indices->end(), [&](uint32_t i) { return i >= count; }))
      return Error{fmt::format("accessor {} has an index past the {} vertices", prim.indices, count)};
    mesh->indices = std::move(*indices);
  } else {
    mesh->indices.resize(count);
    for (size_t i = 0; i < count; ++i) mesh->indices[i] = uint32_t(i);
  }
  // Drops one or two left-over indices that make no triangle: 8 become 6.
  mesh->indices.resize(mesh->indices.size() - mesh->indices.size() % 3);
  if (mesh->normals.empty()) flat_normals(*mesh);
  return mesh;
}

// ---- materials ----

// Textures by glTF texture index and colour encoding (a texture read both as colour and as data is
// uploaded twice).
using TextureCache = std::map<std::pair<int, bool>, Handle<Image>>;

Handle<Image> load_texture(const tinygltf::Model& model, int index, bool srgb, TextureCache& cache) {
  // The stored handle may be null: an unusable texture is examined once and then stays null for
  // later materials that name it.
  if (auto it = cache.find({index, srgb}); it != cache.end()) return it->second;
  Handle<Image> out;
  if (index >= 0 && size_t(index) < model.textures.size()) {
    const tinygltf::Texture& tex = model.textures[size_t(index)];
    if (tex.source >= 0 && size_t(tex.source) < model.images.size()) {
      const tinygltf::Image& src = model.images[size_t(tex.source)];
      const size_t bytes = size_t(std::max(src.width, 0)) * size_t(std::max(src.height, 0)) * 4;
      // mip_chain() reads width * height * 4 bytes without checking, so the pixel data must have
      // exactly that size. An image that did not decode fails here by its zero width.
      if (src.width > 0 && src.height > 0 && src.component == 4 && src.bits == 8 && src.image.size() == bytes) {
        out = std::make_shared<Image>();
        out->format = srgb ? ImageFormat::Rgba8Srgb : ImageFormat::Rgba8Unorm;
        out->width = uint32_t(src.width);
        out->height = uint32_t(src.height);
        out->pixels = mip_chain(src.image, out->width, out->height, out->mip_count);
        out->sampler.clamp_to_edge = false;  // glTF's default wrap is repeat
        if (tex.sampler >= 0 && size_t(tex.sampler) < model.samplers.size()) {
          const tinygltf::Sampler& s = model.samplers[size_t(tex.sampler)];
          out->sampler.linear = s.magFilter != TINYGLTF_TEXTURE_FILTER_NEAREST;
          // One flag serves both axes, so clamping is used only when both ask for it; mirrored
          // repeat ends up as plain repeat.
          out->sampler.clamp_to_edge =
              s.wrapS == TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE && s.wrapT == TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE;
        }
      }
    }
  }
  cache[{index, srgb}] = out;
  return out;
}

double number_or(const tinygltf::Value& object, const char* key, double fallback) {
  if (!object.IsObject() || !object.Has(key)) return fallback;
  const tinygltf::Value& v = object.Get(key);
  return v.IsNumber() ? v.GetNumberAsDouble() : fallback;
}

// Where a texture of a material is read: its coordinate set and its KHR_texture_transform.
UvTransform uv_transform(int tex_coord, const tinygltf::ExtensionMap& extensions) {
  UvTransform t;
  // A mesh carries two coordinate sets, 0 and 1; any other number reads set 0.
  t.set = tex_coord == 1 ? 1 : 0;
  auto it = extensions.find("KHR_texture_transform");
  if (it == extensions.end() || !it->second.IsObject()) return t;
  const tinygltf::Value& x = it->second;
  const auto pair = [&](const char* key, glm::vec2 fallback) {
    if (!x.Has(key)) return fallback;
    const tinygltf::Value& v = x.Get(key);
    if (!v.IsArray() || v.ArrayLen() != 2 || !v.Get(0).IsNumber() || !v.Get(1).IsNumber()) return fallback;
    return glm::vec2(float(v.Get(0).GetNumberAsDouble()), float(v.Get(1).GetNumberAsDouble()));
  };
  t.offset = pair("offset", t.offset);
  t.scale = pair("scale", t.scale);
  t.rotation = float(number_or(x, "rotation", 0.0));
  if (x.Has("texCoord") && x.Get("texCoord").IsNumber()) t.set = x.Get("texCoord").GetNumberAsInt() == 1 ? 1 : 0;
  // One sum tests all five numbers, since an infinity or NaN in any of them carries through. A
  // scale of 1e39 fits a double but becomes infinite as a float; the transform then falls back to
  // its defaults and only the coordinate set is kept.
  if (!std::isfinite(t.offset.x + t.offset.y + t.scale.x + t.scale.y + t.rotation)) t = UvTransform{.set = t.set};
  return t;
}

template <class Info>
Handle<Image> texture_of(const tinygltf::Model& model, const Info& info, bool srgb, UvTransform& uv, TextureCache& textures) {
  if (info.index < 0) return nullptr;
  uv = uv_transform(info.texCoord, info.extensions);
  return load_texture(model, info.index, srgb, textures);
}

// The flag given to texture_of() tells how the texels are encoded: base colour and emissive
// textures hold sRGB colours, while the metallic-roughness, normal and occlusion textures hold
// plain numbers that an sRGB decode would distort. Factor arrays count only at their full length;
// otherwise the default of StandardMaterial stands.
StandardMaterial to_standard(const tinygltf::Model& model, const tinygltf::Material& src, TextureCache& textures) {
  StandardMaterial m;
  const auto& pbr = src.pbrMetallicRoughness;
  if (pbr.baseColorFactor.size() == 4)
    m.base_color = glm::vec4(float(pbr.baseColorFactor[0]), float(pbr.baseColorFactor[1]), float(pbr.baseColorFactor[2]),
                             float(pbr.baseColorFactor[3]));
  m.base_color_texture = texture_of(model, pbr.baseColorTexture, true, m.base_color_uv, textures);
  m.metallic = float(pbr.metallicFactor);
  m.perceptual_roughness = float(pbr.roughnessFactor);
  m.metallic_roughness_texture = texture_of(model, pbr.metallicRoughnessTexture, false, m.metallic_roughness_uv, textures);
  m.normal_map_texture = texture_of(model, src.normalTexture, false, m.normal_map_uv, textures);
  m.normal_scale = float(src.normalTexture.scale);
  m.occlusion_texture = texture_of(model, src.occlusionTexture, false, m.occlusion_uv, textures);
  m.occlusion_strength = float(src.occlusionTexture.strength);
  if (src.emissiveFactor.size() == 3) {
    float strength = 1.0f;
    if (auto it = src.extensions.find("KHR_materials_emissive_strength"); it != src.extensions.end())
      strength = float(number_or(it->second, "emissiveStrength", 1.0));
    // The strength may lift the colour above 1: a factor of (1, 0.5, 0) with strength 4 gives (4,
    // 2, 0).
    m.emissive = strength * glm::vec3(float(src.emissiveFactor[0]), float(src.emissiveFactor[1]), float(src.emissiveFactor[2]));
  }
  m.emissive_texture = texture_of(model, src.emissiveTexture, true, m.emissive_uv, textures);
  if (src.alphaMode == "MASK") m.alpha_mode = AlphaMode::Mask;
  else if (src.alphaMode == "BLEND") m.alpha_mode = AlphaMode::Blend;
  m.alpha_cutoff = float(src.alphaCutoff);
  m.double_sided = src.doubleSided;
  m.unlit = src.extensions.count("KHR_materials_unlit") > 0;
  return m;
}

// ---- nodes ----

engine::Transform node_transform(const tinygltf::Node& node) {
  engine::Transform t;
  if (node.matrix.size() == 16) {
    glm::mat4 m;
    // The 16 numbers run column by column, so numbers 12 to 14 are the translation.
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) m[c][r] = float(node.matrix[size_t(c * 4 + r)]);
    t.translation = glm::vec3(m[3]);
    glm::vec3 axes[3] = {glm::vec3(m[0]), glm::vec3(m[1]), glm::vec3(m[2])};
    t.scale = {glm::length(axes[0]), glm::length(axes[1]), glm::length(axes[2])};
    // A mirroring matrix cannot be split into a rotation and positive scales, so x takes the minus
    // sign and a proper rotation is left. The diagonal (2, -1, 1) becomes a scale of (-2, 1, 1)
    // and a half turn about z, which multiply back to the same matrix.
    if (glm::dot(glm::cross(axes[0], axes[1]), axes[2]) < 0.0f) t.scale.x = -t.scale.x;
    // With a scale of 0 the direction of that axis is lost and the division undefined, so the
    // rotation stays at its default.
    if (t.scale.x != 0.0f && t.scale.y != 0.0f && t.scale.z != 0.0f) {
      const glm::mat3 r(axes[0] / t.scale.x, axes[1] / t.scale.y, axes[2] / t.scale.z);
      t.rotation = glm::normalize(glm::quat_cast(r));
    }
    return t;
  }
  if (node.translation.size() == 3)
    t.translation = {float(node.translation[0]), float(node.translation[1]), float(node.translation[2])};
  // glTF stores a quaternion as x, y, z, w; glm's constructor takes w first.
  if (node.rotation.size() == 4)
    t.rotation = glm::normalize(glm::quat(float(node.rotation[3]), float(node.rotation[0]), float(node.rotation[1]), float(node.rotation[2])));
  if (node.scale.size() == 3) t.scale = {float(node.scale[0]), float(node.scale[1]), float(node.scale[2])};
  return t;
}

Result<std::vector<uint8_t>> read_file(const std::filesystem::path& file) {
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  if (ec || !std::filesystem::exists(status)) return Error{"file not found"};
  if (!std::filesystem::is_regular_file(status)) return Error{"not a regular file"};
  const uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec) return Error{ec.message()};
  if (size > kMaxFileBytes) return Error{fmt::format("{} bytes is too large", size)};
  std::ifstream in(file, std::ios::binary);
  if (!in) return Error{"cannot be opened"};
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return bytes;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

// The steps lean on each other: materials come first because primitives take handles to them, then
// the nodes with their meshes, then the walk that proves scene 0 to be a forest. Nodes outside
// scene 0 are converted as well, so a broken mesh or child index there also refuses the file.
Result<GltfScene> load_gltf(const std::filesystem::path& file) {
  auto bytes = read_file(file);
  if (!bytes) return Error{bytes.error()};

  tinygltf::TinyGLTF loader;
  loader.SetImageLoader(decode_image, nullptr);
  tinygltf::Model model;
  std::string err, warn;
  const std::string base_dir = file.parent_path().string();
  // A binary glTF file starts with these four bytes; anything else is tried as JSON text. The
  // file's extension plays no part.
  const bool binary = bytes->size() >= 4 && std::memcmp(bytes->data(), "glTF", 4) == 0;
  bool ok = false;
  try {
    ok = binary ? loader.LoadBinaryFromMemory(&model, &err, &warn, bytes->data(), unsigned(bytes->size()), base_dir)
                : loader.LoadASCIIFromString(&model, &err, &warn, reinterpret_cast<const char*>(bytes->data()),
                                             unsigned(bytes->size()), base_dir);
  } catch (const std::exception& e) {
    // The parser throws on some damaged files (an index it looks up without checking, a size it
    // cannot allocate): such a file is as unreadable as any other.
    return Error{fmt::format("not a readable glTF file ({})", e.what())};
  }
  if (!ok) return Error{trimmed(err.empty() ? "not a glTF file" : err)};
  if (model.scenes.empty()) return Error{"the file has no scene"};

  GltfScene scene;
  if (!warn.empty()) scene.warnings.push_back(trimmed(warn));

  TextureCache textures;
  // Filled in step with scene.material_names and in the order of model.materials, so one
  // material_index fits all three.
  std::vector<Handle<StandardMaterial>> materials;
  for (const tinygltf::Material& m : model.materials) {
    materials.push_back(std::make_shared<StandardMaterial>(to_standard(model, m, textures)));
    scene.material_names.push_back(m.name);
  }
  Handle<StandardMaterial> default_material;

  std::map<int, std::vector<GltfPrimitive>> meshes;  // by glTF mesh index, so nodes share them
  const auto mesh_of = [&](int index) -> Result<std::vector<GltfPrimitive>> {
    // The list is copied, but the handles in it point at the same meshes, so ten nodes that name
    // one mesh share its vertex data.
    if (auto it = meshes.find(index); it != meshes.end()) return it->second;
    if (index < 0 || size_t(index) >= model.meshes.size()) return Error{fmt::format("mesh {} does not exist", index)};
    std::vector<GltfPrimitive> prims;
    for (const tinygltf::Primitive& p : model.meshes[size_t(index)].primitives) {
      if (p.mode != -1 && p.mode != TINYGLTF_MODE_TRIANGLES) {
        scene.warnings.push_back(fmt::format("mesh {}: a primitive that is not a triangle list was skipped", index));
        continue;
      }
      auto mesh = load_primitive(model, p);
      if (!mesh) return Error{fmt::format("mesh {}: {}", index, mesh.error())};
      GltfPrimitive out{*mesh, nullptr, -1};
      if (p.material >= 0 && size_t(p.material) < materials.size()) {
        out.material = materials[size_t(p.material)];
        out.material_index = p.material;
        // Done here because it takes the material to know whether tangents are needed and from
        // which coordinate set. The mesh was made for this primitive alone, so the tangents suit
        // the one material that uses it.
        if (out.material->normal_map_texture && out.mesh->tangents.empty())
          compute_tangents(*out.mesh, out.material->normal_map_uv.set);
      } else {
        // Made on first need and shared by the primitives without a usable material; their
        // material_index stays -1, so they get no material name.
        if (!default_material) default_material = std::make_shared<StandardMaterial>();
        out.material = default_material;
      }
      prims.push_back(std::move(out));
    }
    meshes[index] = prims;
    return prims;
  };

  scene.nodes.resize(model.nodes.size());
  for (size_t i = 0; i < model.nodes.size(); ++i) {
    const tinygltf::Node& n = model.nodes[i];
    GltfNode& out = scene.nodes[i];
    out.name = n.name;
    out.transform = node_transform(n);
    if (n.mesh >= 0) {
      auto prims = mesh_of(n.mesh);
      if (!prims) return Error{prims.error()};
      out.primitives = std::move(*prims);
    }
    for (int c : n.children) {
      if (c < 0 || size_t(c) >= model.nodes.size()) return Error{fmt::format("node {} has a child {} that does not exist", i, c)};
      out.children.push_back(uint32_t(c));
    }
  }

  // Scene 0 must be a forest: every node reached at most once.
  std::vector<bool> reached(scene.nodes.size(), false);
  std::deque<uint32_t> queue;
  for (int r : model.scenes[0].nodes) {
    if (r < 0 || size_t(r) >= scene.nodes.size()) return Error{fmt::format("the scene names a node {} that does not exist", r)};
    scene.roots.push_back(uint32_t(r));
    queue.push_back(uint32_t(r));
  }
  while (!queue.empty()) {
    const uint32_t n = queue.front();
    queue.pop_front();
    // This also ends the walk on a cycle: when node 0 has child 1 and node 1 has child 0, the
    // queue yields 0, 1, 0 and the third step fails. spawn_gltf_scene() repeats the walk without
    // such a check and depends on this one.
    if (reached[n]) return Error{fmt::format("node {} is reached twice in the node tree", n)};
    reached[n] = true;
    for (uint32_t c : scene.nodes[n].children) queue.push_back(c);
  }
  return scene;
}

// Expects a scene from load_gltf(), whose indices and tree have been checked. The result lists
// only the entities of the scene's root nodes; primitives and deeper nodes hang below them. The
// entities start with a default GlobalTransform, which transform propagation has yet to fill in.
std::vector<engine::Entity> spawn_gltf_scene(engine::World& world, engine::Entity root, const GltfScene& scene) {
  std::vector<engine::Entity> roots;
  const auto spawn_child = [&](engine::Entity parent, engine::Transform transform) {
    const engine::Entity e = world.spawn_with(transform, engine::GlobalTransform{}, engine::Visibility::Inherited,
                                              engine::InheritedVisibility{});
    world.set_parent(e, parent);
    return e;
  };
  // Breadth first; set_parent appends, so each node's primitives come first, then its child nodes,
  // each in file order.
  std::deque<std::pair<uint32_t, engine::Entity>> queue;
  for (uint32_t r : scene.roots) queue.emplace_back(r, root);
  while (!queue.empty()) {
    // Copied by value, because pop_front() destroys the element.
    const auto [index, parent] = queue.front();
    queue.pop_front();
    const GltfNode& node = scene.nodes[index];
    const engine::Entity e = spawn_child(parent, node.transform);
    if (parent == root) roots.push_back(e);
    if (!node.name.empty()) world.insert(e, engine::Name{node.name});
    for (const GltfPrimitive& p : node.primitives) {
      // A node may have several primitives with different materials, so each becomes a child
      // entity with its own mesh and material, at the node's own place.
      const engine::Entity pe = spawn_child(e, engine::Transform{});
      world.insert(pe, Mesh3d{p.mesh});
      world.insert(pe, MeshMaterial3d{p.material});
      if (p.material_index >= 0) world.insert(pe, GltfMaterialName{scene.material_names[size_t(p.material_index)]});
    }
    for (uint32_t c : node.children) queue.emplace_back(c, e);
  }
  return roots;
}

namespace {

struct LoadRequest {
  engine::Entity root;
  // The path as the SceneRoot names it, sent back with the answer so that the two can be compared;
  // `file` is the resolved place on disk.
  std::string path;
  std::filesystem::path file;
};
struct LoadAnswer {
  engine::Entity root;
  std::string path;
  Result<GltfScene> scene;
};

// The loader thread and its two channels (a resource). Loads run one after the other, in the order
// asked for; the thread ends when the resource goes, after the load in progress.
class SceneLoader {
 public:
  SceneLoader() {
    auto [request_tx, request_rx] = engine::make_channel<LoadRequest>();
    auto [answer_tx, answer_rx] = engine::make_channel<LoadAnswer>();
    requests_ = std::move(request_tx);
    answers_ = std::move(answer_rx);
    // The thread owns its two channel ends and does not capture `this`, so the SceneLoader can be
    // moved into the world's resources while the thread runs.
    worker_ = std::thread([rx = std::move(request_rx), tx = std::move(answer_tx)] {
      while (auto request = rx.recv()) tx.send(LoadAnswer{request->root, request->path, load_gltf(request->file)});
    });
  }
  SceneLoader(SceneLoader&&) = default;
  SceneLoader& operator=(SceneLoader&&) = delete;  // a running worker is never replaced, only ended
  ~SceneLoader() {
    requests_ = {};  // the last sender: the worker's receive reports the end
    if (worker_.joinable()) worker_.join();
  }

  void request(LoadRequest r) { requests_.send(std::move(r)); }
  engine::TryRecv<LoadAnswer> poll() { return answers_.try_recv(); }

 private:
  engine::Sender<LoadRequest> requests_;
  engine::Receiver<LoadAnswer> answers_;
  std::thread worker_;
};

}  // namespace

void resolve_scene_roots(engine::SystemContext& ctx) {
  engine::World& world = ctx.world;
  SceneLoader* loader = world.resource<SceneLoader>();
  if (!loader) loader = &world.insert_resource(SceneLoader{});
  const engine::AssetRoot* root = world.resource<engine::AssetRoot>();
  const engine::AssetRoot fallback_root;
  while (auto answer = loader->poll()) {
    const engine::Entity e = answer->root;
    const SceneRoot* wanted = world.get<SceneRoot>(e);
    // The world may have moved on while the worker read the file. An answer is used only if its
    // entity still has a SceneRoot with the same path and is still marked as loading; otherwise
    // the loaded scene is dropped without being spawned.
    if (!wanted || wanted->path != answer->path || !world.has<SceneLoading>(e)) continue;
    world.remove<SceneLoading>(e);
    const std::string& path = answer->path;
    if (!answer->scene) {
      engine::logger(kTarget)->error("cannot load {}: {}", path, answer->scene.error());
      // This marker keeps the query below from asking again, so a missing file is reported once
      // and not in each frame.
      world.insert(e, SceneLoadFailed{answer->scene.error()});
      continue;
    }
    for (const std::string& w : answer->scene->warnings) engine::logger(kTarget)->warn("{}: {}", path, w);
    spawn_gltf_scene(world, e, *answer->scene);
    world.insert(e, SceneInstance{});
    // Triggered last, so that whoever reacts finds the children and the SceneInstance marker in
    // place.
    world.trigger(kSceneReady, e);
  }
  // Asked for after the answers are taken: a root is never ready in the frame that asks for it, so
  // what that frame sees does not hang on a race with the worker (a small file can come back at once).
  for (engine::Entity e : world.query<SceneRoot>().without<SceneLoading, SceneInstance, SceneLoadFailed>().entities()) {
    const std::string path = world.get<SceneRoot>(e)->path;
    loader->request({e, path, (root ? *root : fallback_root).resolve(path)});
    // Takes the root out of the query above while its answer is outstanding, so one root does not
    // queue the same file frame after frame.
    world.insert(e, SceneLoading{});
  }
}

void GltfScenePlugin::build(engine::App& app) {
  app.insert_resource(SceneLoader{});
  // Runs before transform propagation so that entities spawned in this frame get their global
  // transforms in the same frame, instead of standing at the default for one frame.
  app.add_system(engine::Label::PostUpdate,
                 engine::system("torvane::render::resolve_scene_roots", resolve_scene_roots).before(engine::kTransformPropagate));
}

}  // namespace torvane::render
