#include "render/gl.hpp"

#include <SDL.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <cstring>
#include <algorithm>
#include <vector>

namespace torvane::render::gl {

bool has_current_context() { return SDL_GL_GetCurrentContext() != nullptr; }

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

namespace {

std::string shader_log(GLuint shader) {
  GLint length = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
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

ProgramResult build_program(std::string_view name, std::string_view source) {
  ProgramResult result;
  std::string error;
  Shader vs = compile_stage(GL_VERTEX_SHADER, "VERTEX", source, error);
  Shader fs = vs ? compile_stage(GL_FRAGMENT_SHADER, "FRAGMENT", source, error) : Shader{};
  if (!vs || !fs) {
    result.error = std::string(name) + ": " + error;
    return result;
  }
  Program program(glCreateProgram());
  glAttachShader(program.id(), vs.id());
  glAttachShader(program.id(), fs.id());
  glLinkProgram(program.id());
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

std::optional<std::string> load_shader_source(std::string_view stem, std::string& error) {
  const std::filesystem::path relative = std::filesystem::path("assets") / "shaders" / (std::string(stem) + ".glsl");
  const std::filesystem::path candidates[] = {relative, std::filesystem::path(TORVANE_SOURCE_DIR) / relative};
  for (const auto& path : candidates) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) continue;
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

}  // namespace torvane::render::gl
