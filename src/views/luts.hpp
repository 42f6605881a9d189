// Colour look-up tables: reading ".cube" text tables and Hald CLUT images, bringing them to one size,
// sampling them and turning them into 3D images for the renderer.
//
// A table of size N maps the input colour (r, g, b) / (N - 1), each index 0 … N-1, to the entry at
// r + N·(g + N·b): red runs fastest, then green, then blue (the Hald order as well). Values are not
// clamped.
//
// The cube reader follows the published text format with these differences: keywords may stand
// anywhere and repeat (a later size or domain replaces an earlier one); "LUT_1D_SIZE" tables are
// refused; "LUT_3D_INPUT_RANGE" and "LUT_1D_INPUT_RANGE" are accepted and ignored; only whole-line
// comments exist; any other keyword is an unexpected line. A table with a domain other than [0, 1]
// is remapped onto it when read.
//
// Files are read only when they are regular files of at most kMaxLutFileBytes; tables above
// kMaxLutSize on a side are refused, and so is any value that is not a finite number.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

#include "engine/channel.hpp"
#include "engine/result.hpp"
#include "render/scene.hpp"

namespace torvane::camera_look {

struct LutTable {
  uint32_t size = 0;               // N, at least 2 for every table that is kept
  std::vector<glm::vec3> entries;  // N³ entries
};

// The size every loaded table is resampled to.
inline constexpr uint32_t kLutWorkingSize = 64;
inline constexpr uint32_t kMaxLutSize = 256;
inline constexpr uint64_t kMaxLutFileBytes = 64ull << 20;

// Where the tables are read from, relative to the working directory.
inline constexpr const char* kLutDir = "assets/luts";

// The ".cube" and ".png" files of `dir` (extension in any letter case), sorted by file name (bytes).
// An unreadable directory gives an empty list.
std::vector<std::filesystem::path> list_lut_dir(const std::filesystem::path& dir = kLutDir);

// Reads a table; the extension chooses the reader. Errors are texts for the log.
engine::Result<LutTable> parse_cube_lut(const std::filesystem::path& path);
// The cube text reader on text already read.
engine::Result<LutTable> parse_cube_text(std::string_view text);
// The Hald reader on 8-bit RGB pixels of a decoded image.
engine::Result<LutTable> hald_to_lut(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb);

LutTable identity_lut(uint32_t size);
// Trilinear interpolation; each coordinate is clamped to [0, 1] (NaN reads as 0).
glm::vec3 sample_lut_trilinear(const LutTable& table, glm::vec3 point);
LutTable resample_lut(const LutTable& table, uint32_t size);

// An N×N×N RGBA16F image: texel (x, y, z) holds entry x + N·(y + N·z), alpha 1.
render::Image lut_to_image(const LutTable& table);

// "torvane_golden_hour" shows as "Golden hour" (underscores become spaces, the first letter is upper-cased
// when it is a Latin-1, Greek or Cyrillic letter); other stems are shown as they are.
std::string lut_display_name(std::string_view stem);

// A table that has finished loading: the file's stem and the table at the working size.
using LutMessage = std::pair<std::string, LutTable>;

// Reads every table of `dir` in order, sends each one that reads, logs a warning for each one that
// does not, and returns; dropping the sender then tells the receiver that loading has ended.
void lut_loader_thread(engine::Sender<LutMessage> sender, const std::filesystem::path& dir = kLutDir);

}  // namespace torvane::camera_look
