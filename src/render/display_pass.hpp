// Full-screen passes over a camera's display image (the tone-mapped picture, view_target.hpp), for
// the renderer's own image passes and for passes other modules add.
//
// Each draw reads the display image and writes the spare one, which then becomes the display image:
// passes take turns on the two images without copies. The vertex stage is the standard full-screen
// triangle (fullscreen.glsl); the fragment stage finds the display image on texture unit 0, the
// caller's textures on the units after it, and the caller's per-camera block at uniform binding 0,
// and writes its colour through display_output() (display_output.glsl). A draw is carried out when the
// next pass asks for the display image, or by "present", which has the last one draw straight into the
// view's output: on a tiled software rasteriser each full-screen pass that reads the one before is a
// scene of its own that the frame waits for, and present's copy and encode would be one more.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "render/gl.hpp"
#include "render/program_variants.hpp"
#include "render/view_target.hpp"

namespace torvane::render {

// A display pass's program and the same program built with TO_OUTPUT 1 (display_output.glsl), which
// writes what "present" would write to the view's output; 0 where it does not build.
struct DisplayPrograms {
  GLuint display = 0, output = 0;
};

// Draws `programs` over the whole view target into the spare display image and makes it the display
// image; the draw is left pending (ViewTarget::defer_display()), so the last display pass of a view
// draws straight into its output when nothing reads its result. Unit 0 gets `source`; `inputs`
// binds the rest of what the program handed to it reads, before each draw, and returns on how many
// units after 0 it bound samplers (unbound after the draw). Core GL wants a vertex array bound even
// for a draw without vertex data: `empty_vao`.
void draw_into_display(PassContext& ctx, DisplayPrograms programs, GLuint source, GLuint empty_vao,
                       std::function<GLuint(GLuint program)> inputs = nullptr);

// The defines of the program that draws into the view's output, and the bit that tells its variant
// key apart.
std::string output_define();
inline constexpr uint64_t kOutputVariant = uint64_t(1) << 63;

// The twin of variant `key` of `programs` (built with `defines()`) that draws into the view's output;
// 0 when it does not build.
template <class Defines>
GLuint output_variant(ProgramVariants& programs, uint64_t key, Defines&& defines) {
  return programs.get(key | kOutputVariant, [&] { return std::string(defines()) + output_define(); });
}

// The GL state of a full-screen image pass: no depth test, blending, culling, scissor or sRGB
// encoding, all colour channels written.
void set_image_pass_state();

// A sampler that filters bilinearly and clamps to the edge, without mip levels.
gl::Sampler create_linear_clamp_sampler();

// A texture and its sampler (0: the texture's own parameters) for a display pass.
struct PassTexture {
  GLuint texture = 0;
  GLuint sampler = 0;
};

// Which program of a display pass a draw uses: the one built with `defines` (program_variants.hpp),
// told apart by `key`; key 0 is the one without defines.
struct PassVariant {
  uint64_t key = 0;
  std::string defines;
};

// A display pass with its own program and per-camera uniform block, built on first use. A shader
// that does not build is reported once, as a warning, and the pass then never draws.
class DisplayPass {
 public:
  explicit DisplayPass(std::string stem) : stem_(std::move(stem)) {}

  // True once the program is built (building it now if it has not been tried).
  bool ready();
  // Draws with `block` at uniform binding 0 and `textures` on units 1, 2, … Does nothing unless ready().
  void draw(PassContext& ctx, std::span<const std::byte> block, std::span<const PassTexture> textures,
            const PassVariant& variant = {});
  // Draws like draw(), for a pass whose costly work lies in a few pixels, in two draws over the same
  // image: `marking` shades every pixel and writes a depth of 0 to those that have that work left
  // (1 elsewhere); `finishing` then runs only there, the depth test passing over the other pixels
  // before any shading. A software rasteriser shades a block of pixels together through both sides of
  // every branch, but leaves out a block that fails the depth test.
  void draw_marked(PassContext& ctx, std::span<const std::byte> block, std::span<const PassTexture> textures,
                   const PassVariant& marking, const PassVariant& finishing);

 private:
  GLuint program(const PassVariant& variant);
  void bind_inputs(std::span<const std::byte> block, std::span<const PassTexture> textures);

  std::string stem_;
  ProgramVariants programs_;
  gl::Buffer block_;
  gl::VertexArray empty_vao_;
  size_t block_size_ = 0;
  bool tried_ = false;
};

}  // namespace torvane::render
