/*
 * Turns the bytes of a DataTexture into an immutable GL texture with its own sampler. upload()
 * does the work once, on the first call, and later calls return the stored state.
 */
#include "render/data_texture.hpp"

#include "render/log.hpp"

namespace torvane::render {

std::uint32_t texel_bytes(TexelFormat format) { return format == TexelFormat::RG8 ? 2u : 1u; }

const GpuDataTexture& upload(DataTexture& t) {
  if (t.gpu) return *t.gpu;
  // Stored before the size check, so a rejected texture is not tried or logged again. Texels
  // changed after this point are ignored.
  t.gpu = std::make_shared<GpuDataTexture>();
  GpuDataTexture& gpu = *t.gpu;
  const std::size_t layers = t.depth == 0 ? 1 : t.depth;
  // A 4 x 4 RG8 texture of depth 0 needs 4 * 4 * 1 * 2 = 32 bytes.
  const std::size_t expected = std::size_t(t.width) * t.height * layers * texel_bytes(t.format);
  if (t.width == 0 || t.height == 0 || t.texels.size() != expected) {
    log().warn("data texture not uploaded: {} bytes for {}x{}x{}", t.texels.size(), t.width, t.height, layers);
    return gpu;
  }
  const bool rg = t.format == TexelFormat::RG8;
  const GLenum internal = rg ? GL_RG8 : GL_R8, client = rg ? GL_RG : GL_RED;
  // Rows are tightly packed: with the default alignment of 4, a row of three R8 texels would be
  // read as 4 bytes.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
  // With an unpack buffer bound, GL would take the texel pointer as an offset into it.
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  if (t.depth == 0) {
    gpu.texture = gl::create_texture(GL_TEXTURE_2D);
    glTextureStorage2D(gpu.texture.id(), 1, internal, GLsizei(t.width), GLsizei(t.height));
    glTextureSubImage2D(gpu.texture.id(), 0, 0, 0, GLsizei(t.width), GLsizei(t.height), client, GL_UNSIGNED_BYTE, t.texels.data());
  } else {
    gpu.texture = gl::create_texture(GL_TEXTURE_3D);
    glTextureStorage3D(gpu.texture.id(), 1, internal, GLsizei(t.width), GLsizei(t.height), GLsizei(t.depth));
    glTextureSubImage3D(gpu.texture.id(), 0, 0, 0, 0, GLsizei(t.width), GLsizei(t.height), GLsizei(t.depth), client,
                        GL_UNSIGNED_BYTE, t.texels.data());
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  gpu.sampler = gl::create_sampler();
  const GLuint s = gpu.sampler.id();
  const GLint wrap = t.repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE;
  for (GLenum axis : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R}) glSamplerParameteri(s, axis, wrap);
  glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  t.texels.clear();
  t.texels.shrink_to_fit();
  return gpu;
}

}  // namespace torvane::render
