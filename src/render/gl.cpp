/*
 * Creates and deletes the GL objects behind the owning handles and turns shader files into linked
 * programs. A program starts in load_shader_source(), which reads a file and splices in its
 * includes; the text then goes to build_program() or build_compute_program(), which put the
 * version and the stage's define in front, compile and link. A failure on that path comes back as
 * text, and the handles made so far delete their objects on the way out. Compiling and linking
 * need a current GL context; reading the sources does not.
 */
#include "render/gl.hpp"

#include <SDL.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <cstring>
#include <algorithm>
#include <vector>

namespace torvane::render::gl {

void stream_to_buffer(GLuint buffer, size_t& capacity, const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return;
  // Doubling keeps a slowly growing stream from reallocating every frame: with 100 bytes of
  // storage, 120 bytes of data get 200, while 500 get exactly 500.
  if (bytes.size() > capacity) {
    capacity = std::max(bytes.size(), 2 * capacity);
    glNamedBufferData(buffer, GLsizeiptr(capacity), nullptr, GL_STREAM_DRAW);
  } else {
    // Tells the driver that the old contents are done with, so it can hand out fresh storage
    // instead of waiting for draws that still read them.
    glInvalidateBufferData(buffer);
  }
  glNamedBufferSubData(buffer, 0, GLsizeiptr(bytes.size()), bytes.data());
}

bool has_current_context() { return SDL_GL_GetCurrentContext() != nullptr; }

bool software_rasteriser() {
  const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  // glGetString() gives null when no context is current; the empty name then matches neither
  // rasteriser and the answer is false.
  const std::string_view name = renderer ? renderer : "";
  return name.find("llvmpipe") != std::string_view::npos || name.find("softpipe") != std::string_view::npos;
}

void destroy(Kind kind, GLuint id) {
  if (id == 0 || !has_current_context()) return;
  switch (kind) {
    case Kind::Texture: glDeleteTextures(1, &id); break;
    case Kind::Framebuffer: glDeleteFramebuffers(1, &id); break;
    case Kind::Buffer: glDeleteBuffers(1, &id); break;
    case Kind::Query: glDeleteQueries(1, &id); break;
    case Kind::VertexArray: glDeleteVertexArrays(1, &id); break;
    case Kind::Shader: glDeleteShader(id); break;
    case Kind::Program: glDeleteProgram(id); break;
    case Kind::Sampler: glDeleteSamplers(1, &id); break;
  }
}

Texture create_texture(GLenum target) {
  GLuint id = 0;
  glCreateTextures(target, 1, &id);
  return Texture(id);
}

Framebuffer create_framebuffer() {
  GLuint id = 0;
  glCreateFramebuffers(1, &id);
  return Framebuffer(id);
}

Buffer create_buffer() {
  GLuint id = 0;
  glCreateBuffers(1, &id);
  return Buffer(id);
}

Query create_query(GLenum target) {
  GLuint id = 0;
  glCreateQueries(target, 1, &id);
  return Query(id);
}

VertexArray create_vertex_array() {
  GLuint id = 0;
  glCreateVertexArrays(1, &id);
  return VertexArray(id);
}

Sampler create_sampler() {
  GLuint id = 0;
  glCreateSamplers(1, &id);
  return Sampler(id);
}

namespace {

std::string shader_log(GLuint shader) {
  GLint length = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  // The reported length counts the terminating zero and is 0 when there is no log, so at least one
  // zero byte is kept for strlen() to stop at. The resize below then drops the terminator from the
  // text.
  std::string text(size_t(std::max(length, 1)), '\0');
  glGetShaderInfoLog(shader, length, nullptr, text.data());
  text.resize(std::strlen(text.c_str()));
  return text;
}

std::string program_log(GLuint program) {
  GLint length = 0;
  glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
  std::string text(size_t(std::max(length, 1)), '\0');
  glGetProgramInfoLog(program, length, nullptr, text.data());
  text.resize(std::strlen(text.c_str()));
  return text;
}

Shader compile_stage(GLenum stage, const char* define, std::string_view source, std::string& error) {
  // "#line 1" keeps the compiler's line numbers those of the file.
  const std::string prelude = std::string("#version 450 core\n#define ") + define + " 1\n#line 1\n";
  // GL joins the two strings itself, so the source is not copied here. The explicit lengths
  // matter: a string_view need not end in a zero.
  const char* parts[] = {prelude.c_str(), source.data()};
  const GLint lengths[] = {GLint(prelude.size()), GLint(source.size())};
  Shader shader(glCreateShader(stage));
  glShaderSource(shader.id(), 2, parts, lengths);
  glCompileShader(shader.id());
  GLint ok = GL_FALSE;
  glGetShaderiv(shader.id(), GL_COMPILE_STATUS, &ok);
  if (!ok) {
    error = std::string(define) + " stage: " + shader_log(shader.id());
    return {};
  }
  return shader;
}

}  // namespace

ProgramResult build_program(std::string_view name, std::string_view source) { return build_program(name, source, source); }

ProgramResult build_program(std::string_view name, std::string_view vertex_source, std::string_view fragment_source) {
  ProgramResult result;
  std::string error;
  Shader vs = compile_stage(GL_VERTEX_SHADER, "VERTEX", vertex_source, error);
  // The fragment stage is compiled only once the vertex stage is good, so `error` holds the first
  // failure alone.
  Shader fs = vs ? compile_stage(GL_FRAGMENT_SHADER, "FRAGMENT", fragment_source, error) : Shader{};
  if (!vs || !fs) {
    result.error = std::string(name) + ": " + error;
    return result;
  }
  Program program(glCreateProgram());
  glAttachShader(program.id(), vs.id());
  glAttachShader(program.id(), fs.id());
  glLinkProgram(program.id());
  // A shader that is still attached to a program outlives its deletion. Detaching lets the two
  // handles free their shaders on return, whether or not the link worked.
  glDetachShader(program.id(), vs.id());
  glDetachShader(program.id(), fs.id());
  GLint ok = GL_FALSE;
  glGetProgramiv(program.id(), GL_LINK_STATUS, &ok);
  if (!ok) {
    result.error = std::string(name) + ": link: " + program_log(program.id());
    return result;
  }
  result.program = std::move(program);
  return result;
}

namespace {

namespace fs = std::filesystem;

// assets/shaders/<file>, first relative to the working directory, then in the source tree.
std::optional<std::string> read_shader_file(const std::string& file, std::string& error) {
  const fs::path relative = fs::path("assets") / "shaders" / file;
  const fs::path candidates[] = {relative, fs::path(TORVANE_SOURCE_DIR) / relative};
  for (const auto& path : candidates) {
    std::error_code ec;
    // A candidate that is missing or not a regular file gives way to the next one; a file that is
    // there but cannot be opened ends the search with an error.
    if (!fs::is_regular_file(path, ec)) continue;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      error = "cannot open " + path.string();
      return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  error = "shader " + relative.string() + " not found (looked in the working directory and " TORVANE_SOURCE_DIR ")";
  return std::nullopt;
}

// The quoted file name of an include line, "" when the line is no include, nothing when it is malformed.
std::optional<std::string> include_target(std::string_view line) {
  const auto first = line.find_first_not_of(" \t");
  if (first == std::string_view::npos) return "";
  line.remove_prefix(first);
  if (!line.starts_with("#")) return "";
  line.remove_prefix(1);
  // With only blanks left, find_first_not_of() returns npos; the minimum turns that into removing
  // the whole rest, where removing npos characters would be undefined.
  line.remove_prefix(std::min(line.size(), line.find_first_not_of(" \t")));
  if (!line.starts_with("include")) return "";
  line.remove_prefix(7);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
  line.remove_prefix(std::min(line.size(), line.find_first_not_of(" \t")));
  // Three characters are the shortest name in its quotes. Angle brackets, or a comment after the
  // closing quote, make the line malformed.
  if (line.size() < 3 || line.front() != '"' || line.back() != '"') return std::nullopt;
  const std::string name(line.substr(1, line.size() - 2));
  // Library files live in assets/shaders: no way out of it.
  if (name.find('"') != std::string::npos || name.find("..") != std::string::npos || name.front() == '/') return std::nullopt;
  return name;
}

// Appends the expanded `text` to `out`. `seen` lists the files in order of first inclusion,
// starting with the shader itself, and a file's position in it is its number in the #line
// directives. Nothing may be removed from or reordered in `seen`, or compiler messages name the
// wrong file.
bool expand_includes(const std::string& text, const std::string& file, uint32_t file_number,
                     std::vector<std::string>& seen, std::string& out, std::string& error) {
  std::istringstream in(text);
  std::string line;
  uint32_t line_number = 0;
  while (std::getline(in, line)) {
    ++line_number;
    const auto target = include_target(line);
    if (!target) {
      error = file + ":" + std::to_string(line_number) + ": malformed include: " + line;
      return false;
    }
    if (target->empty()) {
      out += line;
      out += '\n';
      continue;
    }
    if (std::find(seen.begin(), seen.end(), *target) == seen.end()) {
      // Recorded before the file is expanded, so files that include each other come to an end: the
      // second mention adds only the #line directive below.
      seen.push_back(*target);
      const uint32_t number = uint32_t(seen.size() - 1);
      auto library = read_shader_file(*target, error);
      if (!library) return false;
      out += "#line 1 " + std::to_string(number) + "\n";
      if (!expand_includes(*library, *target, number, seen, out, error)) return false;
    }
    out += "#line " + std::to_string(line_number + 1) + " " + std::to_string(file_number) + "\n";
  }
  return true;
}

}  // namespace

std::optional<std::string> load_shader_source(std::string_view stem, std::string& error) {
  const std::string file = std::string(stem) + ".glsl";
  auto text = read_shader_file(file, error);
  if (!text) return std::nullopt;
  std::vector<std::string> seen{file};
  std::string out;
  if (!expand_includes(*text, file, 0, seen, out, error)) return std::nullopt;
  return out;
}

std::optional<std::string> load_program(std::string_view stem, Program& program, std::string_view defines) {
  std::string error;
  auto source = load_shader_source(stem, error);
  if (!source) return error;
  auto built = build_program(stem, std::string(defines) + *source);
  if (!built.program) return built.error;
  // Assigned only after a successful build; on failure the caller's program stays as it was.
  program = std::move(built.program);
  return std::nullopt;
}

ProgramResult build_compute_program(const char* stem, const char* extra) {
  ProgramResult result;
  std::string error;
  auto source = load_shader_source(stem, error);
  if (!source) {
    result.error = error;
    return result;
  }
  std::string prelude = "#version 450 core\n#define COMPUTE 1\n";
  // `extra` is a bare macro name and gets the value 1 here, unlike the whole lines that
  // load_program() takes.
  if (extra) prelude += std::string("#define ") + extra + " 1\n";
  prelude += "#line 1\n";
  const char* parts[] = {prelude.c_str(), source->c_str()};
  const GLint lengths[] = {GLint(prelude.size()), GLint(source->size())};
  Shader shader(glCreateShader(GL_COMPUTE_SHADER));
  glShaderSource(shader.id(), 2, parts, lengths);
  glCompileShader(shader.id());
  GLint ok = GL_FALSE;
  glGetShaderiv(shader.id(), GL_COMPILE_STATUS, &ok);
  auto info = [](GLuint id, bool program) {
    GLint length = 0;
    program ? glGetProgramiv(id, GL_INFO_LOG_LENGTH, &length) : glGetShaderiv(id, GL_INFO_LOG_LENGTH, &length);
    std::string text(size_t(std::max(length, 1)), '\0');
    program ? glGetProgramInfoLog(id, length, nullptr, text.data()) : glGetShaderInfoLog(id, length, nullptr, text.data());
    text.resize(std::strlen(text.c_str()));
    return text;
  };
  if (!ok) {
    result.error = std::string(stem) + ": COMPUTE stage: " + info(shader.id(), false);
    return result;
  }
  Program program(glCreateProgram());
  glAttachShader(program.id(), shader.id());
  glLinkProgram(program.id());
  glDetachShader(program.id(), shader.id());
  glGetProgramiv(program.id(), GL_LINK_STATUS, &ok);
  if (!ok) {
    result.error = std::string(stem) + ": link: " + info(program.id(), true);
    return result;
  }
  result.program = std::move(program);
  return result;
}


}  // namespace torvane::render::gl
