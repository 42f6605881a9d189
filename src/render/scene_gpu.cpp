/*
 * Turns the scene's CPU-side images and meshes into OpenGL textures, samplers, buffers and vertex
 * arrays, and issues triangle draws over them. Both upload functions store a GPU state in the
 * asset before they check it, so a rejected asset keeps an empty state and later calls return
 * early. image_problem and mesh_problem do the checking, and the code after them relies on it:
 * pixel offsets, index values and 32-bit counts are not tested again. draw_range picks the part of
 * an uploaded mesh that draw_triangles then submits.
 */
#include "render/scene_gpu.hpp"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>

#include "render/log.hpp"

namespace torvane::render {

namespace {

// Halves the side once per level and stops at 1, so a 300x2 image has 75x1 at level 2. The level
// must stay below 32, the width of the shifted type.
uint32_t level_side(uint32_t side, uint32_t level) { return std::max<uint32_t>(1, side >> level); }

// One level plus one for each halving of the longer side until it is 1: 300x200 goes 300, 150, 75,
// 37, 18, 9, 4, 2, 1, which is 9 levels.
uint32_t max_mip_count(uint32_t width, uint32_t height) {
  uint32_t count = 1;
  for (uint32_t side = std::max(width, height); side > 1; side >>= 1) ++count;
  return count;
}

bool anisotropy_supported() {
  return epoxy_gl_version() >= 46 || epoxy_has_gl_extension("GL_ARB_texture_filter_anisotropic") ||
         epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic");
}

}  // namespace

float device_max_anisotropy() {
  // Computed on the first call and kept for the life of the process, so that call already needs a
  // current GL context. The log line below appears at most once for the same reason.
  static const float limit = [] {
    if (!anisotropy_supported()) return 1.0f;
    GLfloat device_max = 1.0f;
    glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY, &device_max);
    // Mesa's software rasteriser filters anisotropically with an elliptical loop whose cost has no
    // practical bound on terrain seen nearly edge-on: seconds per frame. There, textures are filtered
    // trilinearly instead.
    if (gl::software_rasteriser()) {
      log().info("software rasteriser: anisotropic texture filtering off");
      return 1.0f;
    }
    return device_max;
  }();
  return limit;
}

namespace {

// Sets the sampler's whole state from the asset's description. Wrapping covers R as well, which
// only 3D textures read.
void configure_sampler(GLuint sampler, const Sampler& s) {
  const GLint wrap = s.clamp_to_edge ? GL_CLAMP_TO_EDGE : GL_REPEAT;
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, wrap);
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, wrap);
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_R, wrap);
  glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, s.linear ? GL_LINEAR : GL_NEAREST);
  glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, s.linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST);
  // GL wants min <= max; NaN falls back to GL's defaults.
  const float min_lod = std::isnan(s.min_lod) ? -1000.0f : s.min_lod;
  // Raising the maximum to the minimum keeps the pair ordered: limits of 4 and 2 become 4 and 4.
  const float max_lod = std::isnan(s.max_lod) ? 1000.0f : std::max(s.max_lod, min_lod);
  glSamplerParameterf(sampler, GL_TEXTURE_MIN_LOD, min_lod);
  glSamplerParameterf(sampler, GL_TEXTURE_MAX_LOD, max_lod);
  if (anisotropy_supported()) {
    // fmax returns its other operand for a NaN, so an unset or broken request ends up as 1, and
    // the result lies between 1 and the device's limit. Nearest filtering gets 1, which means no
    // anisotropy.
    const float wanted = s.linear ? std::fmin(std::fmax(s.max_anisotropy, 1.0f), device_max_anisotropy()) : 1.0f;
    glSamplerParameterf(sampler, GL_TEXTURE_MAX_ANISOTROPY, wanted);
  }
}

}  // namespace

void set_default_vertex_attributes() {
  glVertexAttrib4f(kTangentAttribute, 1.0f, 0.0f, 0.0f, 1.0f);
  glVertexAttrib2f(kUv1Attribute, 0.0f, 0.0f);
  glVertexAttrib4f(kColorAttribute, 1.0f, 1.0f, 1.0f, 1.0f);
}

// Levels lie back to back without padding. For 8x2 with 4 levels of 4-byte texels the sizes are
// 8x2, 4x1, 2x1 and 1x1, so 23 texels and 92 bytes. The product is taken as size_t to avoid 32-bit
// overflow.
size_t mip_chain_bytes(uint32_t width, uint32_t height, uint32_t mip_count, uint32_t texel) {
  size_t bytes = 0;
  for (uint32_t level = 0; level < mip_count; ++level)
    bytes += size_t(level_side(width, level)) * level_side(height, level) * texel;
  return bytes;
}

std::optional<std::string> image_problem(const Image& image, uint32_t max_side) {
  if (image.width == 0 || image.height == 0 || image.depth == 0) return "empty image";
  const uint32_t texel = texel_bytes(image.format);
  if (image.depth > 1) {
    // 3D textures have a lower limit of their own, at least 256 on every device.
    if (image.width > 256 || image.height > 256 || image.depth > 256)
      return fmt::format("{}x{}x{} is above the 3D limit of 256", image.width, image.height, image.depth);
    if (image.mip_count != 1) return fmt::format("{} mip levels for a 3D image (1 possible)", image.mip_count);
    const size_t expected = size_t(image.width) * image.height * image.depth * texel;
    if (image.pixels.size() != expected) return fmt::format("{} bytes of pixels where the image has {}", image.pixels.size(), expected);
    return std::nullopt;
  }
  if (image.width > max_side || image.height > max_side)
    return fmt::format("{}x{} is above the device's limit of {}", image.width, image.height, max_side);
  // The level count is checked before the byte count, because mip_chain_bytes shifts by the level
  // and loops over as many levels as it is told.
  const uint32_t max_levels = max_mip_count(image.width, image.height);
  if (image.mip_count == 0 || image.mip_count > max_levels)
    return fmt::format("{} mip levels for {}x{} (1 to {} possible)", image.mip_count, image.width, image.height, max_levels);
  const size_t expected = mip_chain_bytes(image.width, image.height, image.mip_count, texel);
  if (image.pixels.size() != expected) return fmt::format("{} bytes of pixels where the mip chain has {}", image.pixels.size(), expected);
  return std::nullopt;
}

// Positions set the vertex count. Every other attribute is either absent or exactly as long, since
// upload copies that many elements from each one.
std::optional<std::string> mesh_problem(const Mesh& mesh) {
  const size_t n = mesh.positions.size();
  if (n == 0) return "no vertices";
  if (n > UINT32_MAX) return "too many vertices";
  if (!mesh.normals.empty() && mesh.normals.size() != n)
    return fmt::format("{} normals for {} positions", mesh.normals.size(), n);
  if (!mesh.uvs.empty() && mesh.uvs.size() != n) return fmt::format("{} texture coordinates for {} positions", mesh.uvs.size(), n);
  if (!mesh.uvs1.empty() && mesh.uvs1.size() != n)
    return fmt::format("{} second texture coordinates for {} positions", mesh.uvs1.size(), n);
  if (!mesh.tangents.empty() && mesh.tangents.size() != n) return fmt::format("{} tangents for {} positions", mesh.tangents.size(), n);
  if (!mesh.colors.empty() && mesh.colors.size() != n) return fmt::format("{} colours for {} positions", mesh.colors.size(), n);
  const size_t count = mesh.indices.empty() ? n : mesh.indices.size();
  if (count % 3 != 0) return fmt::format("{} {} do not make whole triangles", count, mesh.indices.empty() ? "vertices" : "indices");
  // GL takes draw counts as signed 32-bit values, so a larger count could not be passed on.
  if (count > size_t(INT32_MAX)) return "too many indices";
  for (uint32_t index : mesh.indices)
    if (index >= n) return fmt::format("index {} out of range (the mesh has {} vertices)", index, n);
  // The sum is taken in size_t so that first + count cannot wrap around in 32 bits. A mesh without
  // indices passes only with empty ranges here, as levels of detail select parts of the index
  // list.
  for (const IndexRange& r : mesh.lods)
    if (r.count % 3 != 0 || size_t(r.first) + r.count > mesh.indices.size())
      return fmt::format("level of detail {}+{} outside the {} indices or not whole triangles", r.first, r.count,
                         mesh.indices.size());
  return std::nullopt;
}

IndexRange draw_range(const GpuMesh& mesh, const MeshLod* lod) {
  if (mesh.lods.empty()) return {0, uint32_t(mesh.count)};
  // A level beyond the last one is clamped to the last: with 3 levels, level 7 draws level 2.
  return mesh.lods[std::min<size_t>(lod ? lod->level : 0, mesh.lods.size() - 1)];
}

// With an element buffer, `first` counts indices and GL wants a byte offset: index 300 starts at
// byte 1200. Without one it is a vertex number.
void draw_triangles(bool indexed, GLuint first, GLsizei count) {
  if (indexed)
    glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT, reinterpret_cast<const void*>(uintptr_t(first) * sizeof(uint32_t)));
  else
    glDrawArrays(GL_TRIANGLES, GLint(first), count);
}

namespace {

// Writes every mip level of the image (or its one 3D level) into the texture, whose storage matches it.
void upload_pixels(const Image& image, GLuint texture) {
  // The upload type must agree with the bytes in `pixels`; the two 8-bit formats differ only in
  // how the texture storage interprets them.
  const GLenum type = image.format == ImageFormat::Rgba16Float ? GL_HALF_FLOAT : GL_UNSIGNED_BYTE;
  // Rows go up as given: the image's first row becomes GL's row 0, sampled at t = 0 (see scene.hpp).
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  // Unpack state belongs to the context, so values left by other uploads would shift or skip rows.
  // Zero means tightly packed rows.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
  glPixelStorei(GL_UNPACK_SKIP_IMAGES, 0);
  // With an unpack buffer bound, GL would take the pixel pointers below as offsets into that
  // buffer.
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  if (image.depth > 1) {
    glTextureSubImage3D(texture, 0, 0, 0, 0, GLsizei(image.width), GLsizei(image.height), GLsizei(image.depth), GL_RGBA, type,
                        image.pixels.data());
    return;
  }
  // Walks the chain in the same order and with the same sizes as mip_chain_bytes, so the offset
  // ends exactly at the size image_problem checked.
  size_t offset = 0;
  for (uint32_t level = 0; level < image.mip_count; ++level) {
    const uint32_t w = level_side(image.width, level), h = level_side(image.height, level);
    glTextureSubImage2D(texture, GLint(level), 0, 0, GLsizei(w), GLsizei(h), GL_RGBA, type, image.pixels.data() + offset);
    offset += size_t(w) * h * texel_bytes(image.format);
  }
}

GLenum internal_format(ImageFormat format) {
  switch (format) {
    case ImageFormat::Rgba8Unorm: return GL_RGBA8;
    case ImageFormat::Rgba16Float: return GL_RGBA16F;
    case ImageFormat::Rgba8Srgb: break;
  }
  return GL_SRGB8_ALPHA8;
}

}  // namespace

const GpuImage& upload(Image& image) {
  if (image.gpu) {
    GpuImage& gpu = *image.gpu;
    // Writes again only if the pixels fit the existing 2D size and level count, because the
    // texture's storage is immutable. Pixels that were dropped after the first upload fail the
    // byte count in image_problem. The device limit is left out since the texture already exists
    // at this size.
    if (gpu.valid() && gpu.revision != image.revision && gpu.width == image.width && gpu.height == image.height &&
        gpu.levels == image.mip_count && !image_problem(image, UINT32_MAX))
      upload_pixels(image, gpu.texture.id());
    gpu.revision = image.revision;
    return gpu;
  }
  image.gpu = std::make_shared<GpuImage>();
  GpuImage& gpu = *image.gpu;
  gpu.revision = image.revision;

  GLint max_side = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_side);
  // If the query leaves the value at 0, a limit of 1 still gives image_problem a valid unsigned
  // number.
  if (auto problem = image_problem(image, uint32_t(std::max(max_side, 1)))) {
    log().warn("image not uploaded: {}", *problem);
    return gpu;
  }

  gpu.texture = gl::create_texture(image.depth > 1 ? GL_TEXTURE_3D : GL_TEXTURE_2D);
  const GLuint tex = gpu.texture.id();
  if (image.depth > 1)
    glTextureStorage3D(tex, 1, internal_format(image.format), GLsizei(image.width), GLsizei(image.height), GLsizei(image.depth));
  else
    glTextureStorage2D(tex, GLsizei(image.mip_count), internal_format(image.format), GLsizei(image.width), GLsizei(image.height));
  upload_pixels(image, tex);
  gpu.width = image.width;
  gpu.height = image.height;
  gpu.levels = image.mip_count;
  // The sampler is set up here once; a later write of new pixels does not touch it.
  gpu.sampler = gl::create_sampler();
  configure_sampler(gpu.sampler.id(), image.sampler);

  if (!image.keep_pixels) {
    // clear alone keeps the vector's capacity, so the memory is given up by the shrink that
    // follows.
    image.pixels.clear();
    image.pixels.shrink_to_fit();
  }
  return gpu;
}

const GpuMesh& upload(Mesh& mesh) {
  // A mesh is uploaded once: changes to its vectors after this have no effect on the GPU copy.
  if (mesh.gpu) return *mesh.gpu;
  mesh.gpu = std::make_shared<GpuMesh>();
  GpuMesh& gpu = *mesh.gpu;
  if (auto problem = mesh_problem(mesh)) {
    log().warn("mesh not uploaded: {}", *problem);
    return gpu;
  }

  const size_t n = mesh.positions.size();
  // One buffer: all positions, then all normals, all texture coordinates, and the optional attributes
  // the mesh has. An attribute the mesh lacks is read as its default (set_default_vertex_attributes).
  struct Attribute {
    GLuint location;
    GLint components;
    const void* data;
    size_t element;  // bytes per vertex
  };
  // Missing normals and first texture coordinates are stored in the buffer as up vectors and
  // zeros. Both vectors stay empty when the mesh has its own data, and they must outlive the copy
  // loop, which reads them through raw pointers.
  const std::vector<glm::vec3> up(mesh.normals.empty() ? n : 0, glm::vec3(0.0f, 1.0f, 0.0f));
  const std::vector<glm::vec2> zero(mesh.uvs.empty() ? n : 0, glm::vec2(0.0f));
  std::vector<Attribute> attributes = {
      {kPositionAttribute, 3, mesh.positions.data(), sizeof(glm::vec3)},
      {kNormalAttribute, 3, mesh.normals.empty() ? up.data() : mesh.normals.data(), sizeof(glm::vec3)},
      {kUvAttribute, 2, mesh.uvs.empty() ? zero.data() : mesh.uvs.data(), sizeof(glm::vec2)},
  };
  if (!mesh.tangents.empty()) attributes.push_back({kTangentAttribute, 4, mesh.tangents.data(), sizeof(glm::vec4)});
  if (!mesh.uvs1.empty()) attributes.push_back({kUv1Attribute, 2, mesh.uvs1.data(), sizeof(glm::vec2)});
  if (!mesh.colors.empty()) attributes.push_back({kColorAttribute, 4, mesh.colors.data(), sizeof(glm::vec4)});
  size_t total = 0;
  for (const Attribute& a : attributes) total += n * a.element;
  gpu.vertices = gl::create_buffer();
  const GLuint vb = gpu.vertices.id();
  // The storage is allocated empty and filled in pieces, which glNamedBufferSubData may do only
  // with the dynamic storage flag.
  glNamedBufferStorage(vb, GLsizeiptr(total), nullptr, GL_DYNAMIC_STORAGE_BIT);
  gpu.vertex_array = gl::create_vertex_array();
  const GLuint vao = gpu.vertex_array.id();
  size_t offset = 0;
  // Each attribute is a separate stream with its own binding point, numbered like its location.
  // For 100 vertices with tangents the streams start at bytes 0, 1200, 2400 and 3200, and the
  // buffer holds 4800.
  for (const Attribute& a : attributes) {
    glNamedBufferSubData(vb, GLintptr(offset), GLsizeiptr(n * a.element), a.data);
    glVertexArrayVertexBuffer(vao, a.location, vb, GLintptr(offset), GLsizei(a.element));
    glVertexArrayAttribFormat(vao, a.location, a.components, GL_FLOAT, GL_FALSE, 0);
    glVertexArrayAttribBinding(vao, a.location, a.location);
    glEnableVertexArrayAttrib(vao, a.location);
    offset += n * a.element;
  }
  gpu.indexed = !mesh.indices.empty();
  if (gpu.indexed) {
    gpu.indices = gl::create_buffer();
    glNamedBufferStorage(gpu.indices.id(), GLsizeiptr(mesh.indices.size() * sizeof(uint32_t)), mesh.indices.data(), 0);
    glVertexArrayElementBuffer(vao, gpu.indices.id());
  }
  gpu.count = GLsizei(gpu.indexed ? mesh.indices.size() : n);
  gpu.lods = mesh.lods;
  gpu.colored = !mesh.colors.empty();

  // Bounding sphere around the box's centre: not the tightest, but cheap and never too small.
  glm::vec3 lo = mesh.positions[0], hi = mesh.positions[0];
  for (const glm::vec3& p : mesh.positions) {
    lo = glm::min(lo, p);
    hi = glm::max(hi, p);
  }
  gpu.center = 0.5f * (lo + hi);
  float r2 = 0.0f;
  for (const glm::vec3& p : mesh.positions) {
    const glm::vec3 d = p - gpu.center;
    // Points (0,0,0), (2,0,0) and (0,2,0) have the box centre (1,1,0) and a squared radius of 2.
    // The small factor below makes up for rounding in the square root and the differences.
    r2 = std::fmax(r2, glm::dot(d, d));
  }
  gpu.radius = std::sqrt(r2) * 1.0001f;
  return gpu;
}

}  // namespace torvane::render
