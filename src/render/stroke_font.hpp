// A stroke font: glyphs made of straight strokes, drawn as lines of any width.
//
// The glyphs come from a Hershey font file in the ".jhf" text format (Debian's hershey-fonts-data
// installs them under /usr/share/hershey-fonts). Each record holds a glyph number (5 characters), a
// count of coordinate pairs (3 characters) and that many pairs of characters, each character a
// coordinate offset from 'R'; the first pair is the glyph's left and right edge, " R" lifts the pen.
// Records may continue over several lines. Glyph y runs downward; capitals stand between y = -12 and
// the baseline at y = 9 in the simplex fonts. The records of the ASCII fonts follow each other from
// the space (32) on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>

#include "engine/result.hpp"

namespace torvane::render {

struct Glyph {
  int left = 0, right = 0;  // edges in font units; the advance is right - left
  std::vector<std::vector<glm::ivec2>> strokes;  // pen-down runs, font units, y down
};

class StrokeFont {
 public:
  // Parses a ".jhf" text; glyph i is character `first + i`.
  static engine::Result<StrokeFont> parse(std::string_view text, char32_t first = 32);
  static engine::Result<StrokeFont> load(const std::filesystem::path& file, char32_t first = 32);

  // The glyph of a character, or nullptr when the font has none (such characters are skipped).
  const Glyph* glyph(char32_t c) const;
  size_t size() const { return glyphs_.size(); }

 private:
  std::vector<Glyph> glyphs_;
  char32_t first_ = 32;
};

// The simplex sans-serif face the cockpit displays use.
inline constexpr const char* kDefaultStrokeFont = "/usr/share/hershey-fonts/futural.jhf";

// How a text sits on its position: the left end, the middle or the right end of the line is there;
// vertically the capitals are centred on it.
enum class TextAlign : uint8_t { Left, Centre, Right };

// The nominal text size is this many times the height of a capital letter.
inline constexpr float kCapHeightPerSize = 0.75f;

// Width of a text of the given size in pixels (sum of the advances of the glyphs the font has).
float text_width(const StrokeFont& font, std::string_view text, float size);

// The strokes of a text as line segments (pairs of points) in the pixel frame (x right, y up): laid
// out at `size`, aligned on `position` and turned counter-clockwise by `angle` (radians) about it.
std::vector<std::pair<glm::vec2, glm::vec2>> text_strokes(const StrokeFont& font, std::string_view text, glm::vec2 position,
                                                          float angle, float size, TextAlign align);

}  // namespace torvane::render
