// Owning handles for GL objects. Each handle deletes its object when it goes away, but only while a GL
// context is current on the calling thread: once the window's context has been destroyed, its objects
// are gone with it and there is nothing left to delete.
#pragma once

#include <epoxy/gl.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace torvane::render::gl {

enum class Kind { Texture, Framebuffer, Buffer, Query, VertexArray, Shader, Program };

// Deletes one object of the given kind if a context is current.
void destroy(Kind kind, GLuint id);

template <Kind K>
class Object {
 public:
  Object() = default;
  explicit Object(GLuint id) : id_(id) {}
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  Object(Object&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  Object& operator=(Object&& other) noexcept {
    if (this != &other) reset(std::exchange(other.id_, 0));
    return *this;
  }
  ~Object() { reset(); }

  GLuint id() const { return id_; }
  explicit operator bool() const { return id_ != 0; }
  void reset(GLuint id = 0) {
    if (id_ != 0) destroy(K, id_);
    id_ = id;
  }

 private:
  GLuint id_ = 0;
};

using Texture = Object<Kind::Texture>;
using Framebuffer = Object<Kind::Framebuffer>;
using Buffer = Object<Kind::Buffer>;
using Query = Object<Kind::Query>;
using VertexArray = Object<Kind::VertexArray>;
using Shader = Object<Kind::Shader>;
using Program = Object<Kind::Program>;

Texture create_texture(GLenum target);
Framebuffer create_framebuffer();
Buffer create_buffer();
Query create_query(GLenum target);
VertexArray create_vertex_array();

// True when a GL context is current on this thread.
bool has_current_context();

// A program built from one GLSL file whose stages are selected by the macros VERTEX and FRAGMENT
// (the loader prepends "#version 450 core" and the stage's define). `name` only labels errors.
struct ProgramResult {
  Program program;
  std::string error;  // empty on success
};
ProgramResult build_program(std::string_view name, std::string_view source);

// Reads assets/shaders/<stem>.glsl, first relative to the working directory, then from the source
// tree. Returns the text, or nothing with `error` filled in.
std::optional<std::string> load_shader_source(std::string_view stem, std::string& error);

}  // namespace torvane::render::gl
