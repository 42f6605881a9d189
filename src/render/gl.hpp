// Owning handles for GL objects. Each handle deletes its object when it goes away, but only while a GL
// context is current on the calling thread: once the window's context has been destroyed, its objects
// are gone with it and there is nothing left to delete.
#pragma once

#include <epoxy/gl.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace torvane::render::gl {

enum class Kind { Texture, Framebuffer, Buffer, Query, VertexArray, Shader, Program, Sampler };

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
using Sampler = Object<Kind::Sampler>;

Texture create_texture(GLenum target);
Framebuffer create_framebuffer();
Buffer create_buffer();
Query create_query(GLenum target);
VertexArray create_vertex_array();
Sampler create_sampler();

// True when a GL context is current on this thread.
bool has_current_context();

// True when the current context renders on the CPU (Mesa's software rasterisers), whose costs differ
// from a GPU's: every draw that reads what the one before it drew waits for all of its threads.
bool software_rasteriser();

// Replaces the contents of a buffer that streams per-frame data with `bytes` (nothing when empty),
// growing its storage to at least twice the old size when they do not fit; `capacity` is the
// storage size in bytes.
void stream_to_buffer(GLuint buffer, size_t& capacity, const std::vector<uint8_t>& bytes);

// A program built from one GLSL file whose stages are selected by the macros VERTEX and FRAGMENT
// (the loader prepends "#version 450 core" and the stage's define). `name` only labels errors.
struct ProgramResult {
  Program program;
  std::string error;  // empty on success
};
ProgramResult build_program(std::string_view name, std::string_view source);
// The same with one source per stage (each still gets its stage's define).
ProgramResult build_program(std::string_view name, std::string_view vertex_source, std::string_view fragment_source);

// A compute program from one GLSL file (the loader prepends the version and COMPUTE); `extra` is an
// optional further define.
ProgramResult build_compute_program(const char* stem, const char* extra = nullptr);

// Reads assets/shaders/<stem>.glsl, first relative to the working directory, then from the source
// tree, and expands its includes. Returns the text, or nothing with `error` filled in.
//
// Include step: a line `#include "file.glsl"` is replaced by that file of assets/shaders (found the
// same way), itself expanded. Each file is pulled in at most once per shader, so a library file may
// be included from several places. `#line` directives keep compiler messages pointing at the right
// file and line: in "N:L", N numbers the files in order of first inclusion (0 is the shader itself).
std::optional<std::string> load_shader_source(std::string_view stem, std::string& error);

// Builds `program` from assets/shaders/<stem>.glsl (read as above), with `defines` (lines such as
// "#define X\n") put before the source. Returns the reason on failure.
std::optional<std::string> load_program(std::string_view stem, Program& program, std::string_view defines = {});

}  // namespace torvane::render::gl
