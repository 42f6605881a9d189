/*
 * Finds textures by a linear search over their requests and drops the unused ones by a mark that
 * get() sets and begin_frame() clears.
 */
#include "render/texture_cache.hpp"

#include <algorithm>

namespace torvane::render {

void TextureCache::begin_frame() {
  // Must come before the marks are cleared: they still describe the frame just ended.
  std::erase_if(entries_, [](const Entry& e) { return !e.used; });
  for (Entry& e : entries_) e.used = false;
}

TextureCache::Texture TextureCache::get(const TextureRequest& request) {
  for (Entry& e : entries_)
    if (e.request == request) {
      e.used = true;
      return {e.texture.id(), false};
    }
  Entry e{request, gl::create_texture(GL_TEXTURE_2D), true};
  const GLuint id = e.texture.id();
  // OpenGL rejects a zero size, so it becomes 1 here, while the stored request keeps the zero and
  // still matches.
  glTextureStorage2D(id, 1, request.format, GLsizei(std::max(request.width, 1u)), GLsizei(std::max(request.height, 1u)));
  glTextureParameteri(id, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTextureParameteri(id, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTextureParameteri(id, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTextureParameteri(id, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  const float zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  glClearTexImage(id, 0, GL_RGBA, GL_FLOAT, zero);
  entries_.push_back(std::move(e));
  return {id, true};
}

}  // namespace torvane::render
