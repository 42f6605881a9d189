/*
 * Keeps the sources of one shader pair and builds variants from them by putting defines in front
 * of both stages. load() has to succeed first; after that get() answers from the map and comes to
 * build() just for keys it has not seen.
 */
#include "render/program_variants.hpp"

#include "render/log.hpp"

namespace torvane::render {

std::optional<std::string> ProgramVariants::load(std::string_view name, std::string_view vertex_stem,
                                                 std::string_view fragment_stem) {
  std::string error;
  auto vertex = gl::load_shader_source(vertex_stem, error);
  if (!vertex) return error;
  auto fragment = fragment_stem == vertex_stem ? vertex : gl::load_shader_source(fragment_stem, error);
  if (!fragment) return error;
  auto built = gl::build_program(name, *vertex, *fragment);
  if (!built.program) return built.error;
  name_ = name;
  vertex_ = std::move(*vertex);
  fragment_ = std::move(*fragment);
  base_ = std::move(built.program);
  // Variants of earlier sources go, and so do empty entries left by get() calls before the load.
  programs_.clear();
  return std::nullopt;
}

GLuint ProgramVariants::base() const { return base_.id(); }

GLuint ProgramVariants::build(uint64_t key, const std::string& defines) {
  // The entry is made before building, so a failed variant stays as 0 and is not built or logged
  // again.
  gl::Program& program = programs_[key];
  if (!base_) return 0;
  const std::string prelude = defines + "#line 1\n";
  auto built = gl::build_program(name_, prelude + vertex_, prelude + fragment_);
  if (built.program) program = std::move(built.program);
  else log().error("shader variant of {} ({}): {}", name_, defines, built.error);
  return program.id();
}

std::string shader_define(std::string_view name, int64_t value) {
  return "#define " + std::string(name) + " " + std::to_string(value) + "\n";
}

std::string shader_define_unsigned(std::string_view name, uint32_t value) {
  return "#define " + std::string(name) + " " + std::to_string(value) + "u\n";
}

}  // namespace torvane::render
