// A cache of render-target textures for passes that keep images from one frame to the next
// (accumulation histories): the same request gets the same texture frame after frame, a request
// with another size or format gets a new one, and textures nobody asked for during a whole frame
// are released. New textures start cleared to zero, and say so, so that a pass can tell that what it
// kept is gone (after a resize, say).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "render/gl.hpp"

namespace torvane::render {

struct TextureRequest {
  std::uint64_t owner = 0;  // whose texture it is (one per view, for example)
  std::string label;
  std::uint32_t width = 0, height = 0;
  GLenum format = GL_RGBA16F;  // sized internal format
  bool operator==(const TextureRequest&) const = default;
};

class TextureCache {
 public:
  struct Texture {
    GLuint id = 0;
    bool fresh = false;  // created by this request, cleared to zero
  };

  // Starts a frame: textures not requested since the previous call are released.
  void begin_frame();
  // The texture for the request (2D, one level, sampled and rendered into). Needs a GL context.
  Texture get(const TextureRequest& request);
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    TextureRequest request;
    gl::Texture texture;
    bool used = false;
  };
  std::vector<Entry> entries_;
};

}  // namespace torvane::render
