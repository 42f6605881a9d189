/*
 * Turns font files into glyphs, and text into line segments. load() checks the file and hands its
 * contents to parse(), which reads the records through Reader; text_strokes() then scales, aligns
 * and turns the glyphs' strokes, using text_width() for the alignment. Both text functions skip
 * characters without a glyph and use the same scale, so the width matches what is laid out.
 */
#include "render/stroke_font.hpp"

#include <cmath>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

namespace torvane::render {

namespace {

constexpr int kCapTop = -12, kBaseline = 9;  // font units, y down
constexpr float kCapHeightUnits = float(kBaseline - kCapTop);
// (-12 + 9) / 2 = -1.5, the font height that lands on the text's position.
constexpr float kCapMiddle = 0.5f * float(kCapTop + kBaseline);
constexpr size_t kMaxFileBytes = 1 << 20;

// Reads a fixed-width field of a record, skipping line breaks inside it.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}
  bool at_end() {
    while (pos_ < text_.size() && (text_[pos_] == '\n' || text_[pos_] == '\r')) ++pos_;
    return pos_ >= text_.size();
  }
  // Line breaks are dropped without counting towards n, so a field may be split across lines;
  // false means the text ended first.
  bool take(size_t n, std::string& out) {
    out.clear();
    while (out.size() < n && pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c != '\n' && c != '\r') out += c;
    }
    return out.size() == n;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// 'R' gives 0, 'F' gives -12 and '[' gives 9.
int coordinate(char c) { return int(c) - int('R'); }

}  // namespace

engine::Result<StrokeFont> StrokeFont::parse(std::string_view text, char32_t first) {
  StrokeFont font;
  font.first_ = first;
  Reader in(text);
  std::string field;
  while (!in.at_end()) {
    const size_t record = font.glyphs_.size() + 1;
    // The glyph number is overwritten unused: a glyph's character follows from its record's
    // position alone.
    if (!in.take(5, field) || !in.take(3, field)) return engine::Error{fmt::format("glyph {}: record cut short", record)};
    int pairs = 0;
    for (char c : field) {
      if (c == ' ') continue;
      if (c < '0' || c > '9') return engine::Error{fmt::format("glyph {}: bad coordinate count \"{}\"", record, field)};
      pairs = pairs * 10 + (c - '0');
    }
    // At least one pair must exist, as field[0] and field[1] are read below.
    if (pairs < 1) return engine::Error{fmt::format("glyph {}: no edges", record)};
    if (!in.take(size_t(pairs) * 2, field)) return engine::Error{fmt::format("glyph {}: coordinates cut short", record)};
    Glyph glyph;
    glyph.left = coordinate(field[0]);
    glyph.right = coordinate(field[1]);
    std::vector<glm::ivec2> stroke;
    for (size_t i = 2; i + 1 < field.size(); i += 2) {
      if (field[i] == ' ' && field[i + 1] == 'R') {  // pen up
        // A single point makes no segment, so such a stroke is dropped.
        if (stroke.size() > 1) glyph.strokes.push_back(std::move(stroke));
        // Also makes the moved-from vector usable again for the next stroke.
        stroke.clear();
        continue;
      }
      stroke.push_back({coordinate(field[i]), coordinate(field[i + 1])});
    }
    if (stroke.size() > 1) glyph.strokes.push_back(std::move(stroke));
    font.glyphs_.push_back(std::move(glyph));
  }
  if (font.glyphs_.empty()) return engine::Error{"no glyphs"};
  return font;
}

engine::Result<StrokeFont> StrokeFont::load(const std::filesystem::path& file, char32_t first) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return engine::Error{file.string() + ": not a readable file"};
  if (std::filesystem::file_size(file, ec) > kMaxFileBytes || ec) return engine::Error{file.string() + ": too large"};
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in && !in.eof()) return engine::Error{file.string() + ": read failed"};
  auto font = parse(text.str(), first);
  if (!font) return engine::Error{file.string() + ": " + font.error()};
  return font;
}

const Glyph* StrokeFont::glyph(char32_t c) const {
  // The lower bound is tested first because c - first_ is unsigned and would wrap for smaller
  // characters.
  if (c < first_ || c - first_ >= glyphs_.size()) return nullptr;
  return &glyphs_[c - first_];
}

// Each byte is looked up as one character; unsigned char keeps bytes above 127 from turning
// negative. Size 28 gives 28 × 0.75 / 21 = 1 pixel per font unit.
float text_width(const StrokeFont& font, std::string_view text, float size) {
  int units = 0;
  for (unsigned char c : text)
    if (const Glyph* g = font.glyph(c)) units += g->right - g->left;
  return float(units) * size * kCapHeightPerSize / kCapHeightUnits;
}

std::vector<std::pair<glm::vec2, glm::vec2>> text_strokes(const StrokeFont& font, std::string_view text, glm::vec2 position,
                                                          float angle, float size, TextAlign align) {
  std::vector<std::pair<glm::vec2, glm::vec2>> out;
  const float scale = size * kCapHeightPerSize / kCapHeightUnits;
  const float width = text_width(font, text, size);
  float pen = align == TextAlign::Left ? 0.0f : align == TextAlign::Centre ? -0.5f * width : -width;
  const float c = std::cos(angle), s = std::sin(angle);
  auto place = [&](glm::ivec2 p, const Glyph& g) {
    // Flips y upward and centres the capitals: at scale 1 the cap top -12 lands at 10.5 and the
    // baseline 9 at -10.5. `pen` is captured by reference, so it is the current glyph's left edge.
    const glm::vec2 local{pen + float(p.x - g.left) * scale, -(float(p.y) - kCapMiddle) * scale};
    return position + glm::vec2(local.x * c - local.y * s, local.x * s + local.y * c);
  };
  for (unsigned char ch : text) {
    const Glyph* g = font.glyph(ch);
    if (!g) continue;
    for (const auto& stroke : g->strokes)
      for (size_t i = 0; i + 1 < stroke.size(); ++i) out.emplace_back(place(stroke[i], *g), place(stroke[i + 1], *g));
    // Advances even when the glyph has no strokes, which is how a blank glyph leaves its gap.
    pen += float(g->right - g->left) * scale;
  }
  return out;
}

}  // namespace torvane::render
