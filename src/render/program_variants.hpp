// Programs built from the same shader files with different defines: one per variant, each built the
// first time a draw asks for it.
//
// The software rasteriser shades a block of pixels at once and executes both sides of every branch,
// so a branch on a uniform costs as much as taking both ways. A pass that picks, per draw, the variant
// whose defines fix what its uniforms would otherwise switch leaves it only the work the draw needs;
// the picture is the same. A shader keeps its uniforms' meaning when built without the defines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "render/gl.hpp"

namespace torvane::render {

class ProgramVariants {
 public:
  // Loads assets/shaders/<vertex_stem>.glsl and <fragment_stem>.glsl (one file for both stages when
  // they are the same) and builds the variant without defines, which every later variant shares its
  // sources with. Returns the reason on failure. `name` labels errors.
  std::optional<std::string> load(std::string_view name, std::string_view vertex_stem, std::string_view fragment_stem);
  std::optional<std::string> load(std::string_view stem) { return load(stem, stem, stem); }

  // The variant without defines; 0 before load() succeeded.
  GLuint base() const;

  // The variant for `key`: built on first use with the lines that `defines()` returns ("#define NAME
  // VALUE", one per line) in front of both stages. 0 when it does not build (logged once).
  template <class Defines>
  GLuint get(uint64_t key, Defines&& defines) {
    if (auto found = programs_.find(key); found != programs_.end()) return found->second.id();
    return build(key, defines());
  }

 private:
  GLuint build(uint64_t key, const std::string& defines);

  std::string name_, vertex_, fragment_;
  gl::Program base_;
  std::unordered_map<uint64_t, gl::Program> programs_;
};

// "#define NAME VALUE\n".
std::string shader_define(std::string_view name, int64_t value);
// "#define NAME VALUEu\n", for a value compared with unsigned block fields.
std::string shader_define_unsigned(std::string_view name, uint32_t value);

}  // namespace torvane::render
