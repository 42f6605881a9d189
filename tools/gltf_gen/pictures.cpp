/*
 * Turns a picture kind and its text arguments into RGBA8 pixels in memory. make_picture reads the
 * size first, then enters the branch for the kind, which parses its remaining arguments, fills a
 * float Canvas and converts it to bytes as the last step. Dials, rings and letters pass a signed
 * distance through coverage to Canvas::blend, so edges come out smooth and later strokes cover
 * earlier ones. The normal, roughness, shade and glow maps are computed per pixel and written
 * straight in. Noise comes from an integer hash with fixed seeds, and the only static data is the
 * constant letter table, so calls do not influence each other.
 */
#include "pictures.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <numbers>
#include <optional>

namespace torvane::gltf_gen {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// The drawing surface, with y growing downwards. Channels stay floats until image(), so
// overlapping strokes do not pile up rounding errors.
struct Canvas {
  uint32_t w, h;
  std::vector<glm::vec4> px;  // straight (not premultiplied) colour, 0..1
  Canvas(uint32_t width, uint32_t height, glm::vec4 fill) : w(width), h(height), px(size_t(width) * height, fill) {}
  // No bounds check here: callers keep x below w and y below h. blend() checks before it calls
  // this.
  glm::vec4& at(uint32_t x, uint32_t y) { return px[size_t(y) * w + x]; }
  // Paints `colour` over the pixel with coverage `c`.
  void blend(uint32_t x, uint32_t y, glm::vec4 colour, float c) {
    // Coordinates are unsigned, so one comparison per axis is enough to clip shapes that run off
    // the right or bottom edge.
    if (x >= w || y >= h || c <= 0.0f) return;
    glm::vec4& d = at(x, y);
    const float a = colour.a * std::min(c, 1.0f);
    // The "over" rule for straight alpha: the colours are weighted by alpha and divided by the
    // resulting alpha. White at coverage 0.5 on a clear pixel gives white with alpha 0.5, not
    // grey; on an opaque pixel it gives an even mix with alpha 1.
    const float out = a + d.a * (1.0f - a);
    // Both layers are fully clear here, and the division below would be by zero.
    if (out <= 0.0f) return;
    d = glm::vec4((glm::vec3(colour) * a + glm::vec3(d) * d.a * (1.0f - a)) / out, out);
  }
  ImageDesc image() const {
    ImageDesc out{w, h, {}};
    out.rgba.reserve(px.size() * 4);
    // Values are clamped and rounded to nearest, so 0.5 becomes 128 and anything above 1 becomes
    // 255.
    for (const glm::vec4& p : px)
      for (int c = 0; c < 4; ++c) out.rgba.push_back(uint8_t(std::lround(std::clamp(p[c], 0.0f, 1.0f) * 255.0f)));
    return out;
  }
};

// Coverage of a pixel centre by a shape given its signed distance (pixels, negative inside).
float coverage(float distance) { return std::clamp(0.5f - distance, 0.0f, 1.0f); }

// Projects p on the segment and clamps the foot to its ends, which gives strokes round caps. The
// 1e-6 floor avoids dividing by zero when a and b coincide; the result is then the distance to a.
float segment_distance(glm::vec2 p, glm::vec2 a, glm::vec2 b) {
  const glm::vec2 ab = b - a;
  const float t = std::clamp(glm::dot(p - a, ab) / std::max(glm::dot(ab, ab), 1e-6f), 0.0f, 1.0f);
  return glm::length(p - (a + ab * t));
}

// Only the box around the stroke is visited. Widening it by the full width leaves room for the
// half width and the soft edge. The limits stay signed until they are clipped to the canvas,
// because a negative value cast to unsigned would become huge.
void line(Canvas& c, glm::vec2 a, glm::vec2 b, float width, glm::vec4 colour) {
  const int x0 = int(std::floor(std::min(a.x, b.x) - width)), x1 = int(std::ceil(std::max(a.x, b.x) + width));
  const int y0 = int(std::floor(std::min(a.y, b.y) - width)), y1 = int(std::ceil(std::max(a.y, b.y) + width));
  for (int y = std::max(y0, 0); y <= std::min(y1, int(c.h) - 1); ++y)
    for (int x = std::max(x0, 0); x <= std::min(x1, int(c.w) - 1); ++x)
      c.blend(uint32_t(x), uint32_t(y), colour, coverage(segment_distance({x + 0.5f, y + 0.5f}, a, b) - 0.5f * width));
}

// Tests every pixel of the canvas, so the cost follows the canvas size and not the radius. The
// smaller of the two coverages keeps only what lies inside the outer circle and outside the inner
// one.
void ring(Canvas& c, glm::vec2 centre, float inner, float outer, glm::vec4 colour) {
  for (uint32_t y = 0; y < c.h; ++y)
    for (uint32_t x = 0; x < c.w; ++x) {
      const float d = glm::length(glm::vec2(x + 0.5f, y + 0.5f) - centre);
      c.blend(x, y, colour, std::min(coverage(d - outer), coverage(inner - d)));
    }
}

// Deterministic smooth noise.
float hash(int x, int y, int seed) {
  // Unsigned arithmetic wraps on overflow by definition, so the result is the same on each
  // platform. Changing a constant here changes every picture that uses noise.
  uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u + uint32_t(seed) * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  // The low 24 bits fit a float exactly, and dividing by the largest such value gives a range of 0
  // to 1 with both ends included.
  return float((h ^ (h >> 16)) & 0xffffff) / float(0xffffff);
}

// Blends the hashes of the four surrounding lattice points. The period must be positive.
float value_noise(float x, float y, int seed, int period) {
  const int xi = int(std::floor(x)), yi = int(std::floor(y));
  const float fx = x - float(xi), fy = y - float(yi);
  // The second modulo brings negative cells into range: with period 3, cell -1 becomes 2 and cell
  // 3 becomes 0. Opposite edges of a period therefore read the same hashes and join up.
  const auto wrap = [&](int v) { return ((v % period) + period) % period; };
  const auto h = [&](int dx, int dy) { return hash(wrap(xi + dx), wrap(yi + dy), seed); };
  // Smoothstep weights have zero slope at the lattice points, which hides the cell borders.
  const float ux = fx * fx * (3 - 2 * fx), uy = fy * fy * (3 - 2 * fy);
  return glm::mix(glm::mix(h(0, 0), h(1, 0), ux), glm::mix(h(0, 1), h(1, 1), ux), uy);
}

// Tiling fractal noise over a picture of `size`, in [0, 1].
float fractal(float u, float v, int seed, int base_period) {
  // Four octaves, each with twice the cells and half the weight of the one before; a base period
  // of 3 gives 3, 6, 12 and 24 cells. Each period equals the cells per unit of u and v, so the sum
  // repeats every whole unit. The weights add up to 0.9375, and dividing by that restores the full
  // range.
  float sum = 0.0f, amplitude = 0.5f, total = 0.0f;
  for (int octave = 0, period = base_period; octave < 4; ++octave, period *= 2, amplitude *= 0.5f) {
    sum += amplitude * value_noise(u * float(period), v * float(period), seed + octave, period);
    total += amplitude;
  }
  return sum / total;
}

// Normalises first, so callers can simply add tilts to (0, 0, 1). The flat normal becomes (0.5,
// 0.5, 1), the fill colour of the normal map canvases.
glm::vec4 normal_pixel(glm::vec3 n) {
  n = glm::normalize(n);
  return glm::vec4(n * 0.5f + 0.5f, 1.0f);
}

// 5 x 7 letters, one row per entry, the leftmost column in the highest of five bits.
const std::map<char, std::array<uint8_t, 7>>& font() {
  static const std::map<char, std::array<uint8_t, 7>> glyphs = {
      {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
      {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
      {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
      {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
      {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
      {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
      {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
      {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
      {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
      {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
      {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
      {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
      {'Y', {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
      {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
      {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
      {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
      {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
      {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
      {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}}, {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
      {' ', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
  };
  return glyphs;
}

// Letters with their cell corners rounded off, `cell` pixels per font dot, top-left at (x, y).
void text(Canvas& c, const std::string& s, float x, float y, float cell, glm::vec4 colour) {
  for (char ch : s) {
    // A character without a glyph, such as a lower-case letter, draws nothing but still takes up
    // its place.
    auto it = font().find(ch);
    if (it != font().end()) {
      for (int row = 0; row < 7; ++row)
        for (int col = 0; col < 5; ++col)
          if (it->second[size_t(row)] & (0x10 >> col)) {
            const glm::vec2 centre(x + (float(col) + 0.5f) * cell, y + (float(row) + 0.5f) * cell);
            for (int py = int(centre.y - cell); py <= int(centre.y + cell); ++py)
              for (int px = int(centre.x - cell); px <= int(centre.x + cell); ++px) {
                // Must come before the cast to unsigned in the blend call below.
                if (px < 0 || py < 0) continue;
                // Signed distance to a square of 0.92 cell: the first term of dist measures
                // outside it and rounds the corners, the second measures inside.
                const glm::vec2 d = glm::abs(glm::vec2(px + 0.5f, py + 0.5f) - centre) - glm::vec2(0.5f * cell * 0.92f);
                const float dist = glm::length(glm::max(d, 0.0f)) + std::min(std::max(d.x, d.y), 0.0f);
                c.blend(uint32_t(px), uint32_t(py), colour, coverage(dist));
              }
          }
    }
    // Five dots of letter and one of space. The centring in make_picture relies on this advance.
    x += 6.0f * cell;
  }
}

// Accepts an argument only if the whole string is a finite number: "12px", an empty string, "nan"
// and a missing argument all give nullopt.
std::optional<float> number(const std::vector<std::string>& args, size_t i) {
  if (i >= args.size()) return std::nullopt;
  char* end = nullptr;
  const float v = std::strtof(args[i].c_str(), &end);
  if (end == args[i].c_str() || *end != '\0' || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Only rescales: the values stay sRGB-encoded, so a byte of 200 painted at full coverage comes out
// of image() as 200 again. The range is not checked here; image() clamps it.
glm::vec4 srgb_bytes(float r, float g, float b) { return {r / 255.0f, g / 255.0f, b / 255.0f, 1.0f}; }

// Paints one instrument from back to front, so the order of the calls matters. Kind 0 adds speed
// arcs, kind 1 is the attitude display, and other kinds get a plain dial. For kind 1 the centre
// must lie at least r from the left and top edges, because centre - r is cast to unsigned.
void gauge(Canvas& c, glm::vec2 centre, float r, int kind) {
  const glm::vec4 white(0.95f, 0.95f, 0.92f, 1.0f), black(0.02f, 0.02f, 0.025f, 1.0f);
  ring(c, centre, 0.0f, r, glm::vec4(0.12f, 0.12f, 0.13f, 1.0f));  // bezel
  ring(c, centre, 0.0f, 0.9f * r, black);
  if (kind == 1) {
    // Attitude: sky over ground, a horizon bar and the little aeroplane.
    for (uint32_t y = uint32_t(centre.y - r); y < uint32_t(centre.y + r); ++y)
      for (uint32_t x = uint32_t(centre.x - r); x < uint32_t(centre.x + r); ++x) {
        const glm::vec2 d = glm::vec2(x + 0.5f, y + 0.5f) - centre;
        // y points down, so smaller d.y is sky. The horizon sits slightly below the centre, at
        // 0.04 r, where the white bar is drawn next.
        const glm::vec4 colour = d.y < 0.04f * r ? glm::vec4(0.15f, 0.42f, 0.8f, 1) : glm::vec4(0.42f, 0.27f, 0.12f, 1);
        c.blend(x, y, colour, coverage(glm::length(d) - 0.82f * r));
      }
    line(c, centre + glm::vec2(-0.8f * r, 0.04f * r), centre + glm::vec2(0.8f * r, 0.04f * r), 0.03f * r, white);
    line(c, centre + glm::vec2(-0.45f * r, 0.1f * r), centre + glm::vec2(-0.12f * r, 0.1f * r), 0.06f * r, glm::vec4(1, 0.75f, 0.1f, 1));
    line(c, centre + glm::vec2(0.12f * r, 0.1f * r), centre + glm::vec2(0.45f * r, 0.1f * r), 0.06f * r, glm::vec4(1, 0.75f, 0.1f, 1));
    ring(c, centre + glm::vec2(0, 0.1f * r), 0.0f, 0.05f * r, glm::vec4(1, 0.75f, 0.1f, 1));
    return;
  }
  // Dial: ticks around, coloured arcs for the airspeed, and a needle.
  for (int t = 0; t < 50; ++t) {
    const float a = 2.0f * kPi * float(t) / 50.0f;
    // With y down, (sin a, -cos a) starts at twelve o'clock and turns clockwise. Every fifth tick
    // is longer and thicker, which makes ten main divisions 36 degrees apart.
    const glm::vec2 d(std::sin(a), -std::cos(a));
    const float inner = t % 5 == 0 ? 0.68f : 0.76f;
    line(c, centre + d * (inner * r), centre + d * (0.86f * r), (t % 5 == 0 ? 0.035f : 0.018f) * r, white);
  }
  if (kind == 0) {
    const auto arc = [&](float from, float to, glm::vec4 colour) {
      // An arc is a row of short radial strokes. A step of 0.01 rad moves about 0.009 r at the
      // rim, well under the stroke width of 0.04 r, so they merge into a solid band.
      for (float a = from; a < to; a += 0.01f) {
        const glm::vec2 d(std::sin(a), -std::cos(a));
        line(c, centre + d * (0.86f * r), centre + d * (0.9f * r), 0.04f * r, colour);
      }
    };
    arc(0.9f, 3.6f, glm::vec4(0.1f, 0.75f, 0.2f, 1));
    arc(3.6f, 4.6f, glm::vec4(0.95f, 0.8f, 0.1f, 1));
    arc(4.6f, 4.7f, glm::vec4(0.9f, 0.1f, 0.1f, 1));
  }
  // Fixed angles in radians, clockwise from the top; 2.2 falls within the green arc, which runs
  // from 0.9 to 3.6.
  const float needle = kind == 0 ? 2.2f : 5.1f;
  const glm::vec2 d(std::sin(needle), -std::cos(needle));
  line(c, centre - d * (0.12f * r), centre + d * (0.7f * r), 0.05f * r, white);
  // Drawn after the needle to cover its pivot.
  ring(c, centre, 0.0f, 0.07f * r, glm::vec4(0.3f, 0.3f, 0.3f, 1));
}

}  // namespace

// On success error is left as it was, so callers should judge by the width of the result or clear
// error beforehand.
ImageDesc make_picture(const std::string& kind, const std::vector<std::string>& args, std::string& error) {
  const auto size_at = [&](size_t i) -> uint32_t {
    const auto v = number(args, i);
    // Zero stands for a missing, malformed or out-of-range size. Fractions are cut off, so 64.9
    // gives 64. The upper limit also bounds memory: a square canvas of 4096 takes 256 MiB as
    // floats.
    return v && *v >= 1.0f && *v <= 4096.0f ? uint32_t(*v) : 0u;
  };
  // Checked before the kind, so an unknown kind without a valid size reports the size error. For
  // text this is the width, for shade the height.
  const uint32_t size = size_at(0);
  if (size == 0) {
    error = "picture " + kind + " needs a size from 1 to 4096";
    return {};
  }
  if (kind == "panel_lines") {
    // Grooves along the tile's edges, rivets beside them; the picture's green points up it.
    Canvas c(size, size, glm::vec4(0.5f, 0.5f, 1.0f, 1.0f));
    const float groove = 0.012f * float(size), rivet = 0.008f * float(size);
    for (uint32_t y = 0; y < size; ++y)
      for (uint32_t x = 0; x < size; ++x) {
        const glm::vec2 p(x + 0.5f, y + 0.5f);
        glm::vec3 n(0, 0, 1);
        // Shifting by half a tile before the modulo puts the seam at zero on both edges: for size
        // 100, x = 0.5 gives 0.5 and x = 99.5 gives -0.5. Each edge thus holds half of the groove,
        // and repeated tiles complete it.
        const float dx = std::fmod(p.x + 0.5f * size, float(size)) - 0.5f * size;  // signed distance to the vertical seam
        const float dy = std::fmod(p.y + 0.5f * size, float(size)) - 0.5f * size;
        // The sine is zero at the bottom and the rim of the groove and steepest halfway, and each
        // wall leans towards the seam. The y term has the opposite sign because green points up
        // while dy grows downwards.
        if (std::abs(dx) < groove) n.x += -std::sin(kPi * dx / groove) * 0.8f;
        if (std::abs(dy) < groove) n.y += std::sin(kPi * dy / groove) * 0.8f;
        for (float along = 0.0f; along < float(size); along += float(size) / 12.0f) {
          // One row beside the left edge and one beside the top. For size 1000 the groove reaches
          // 12 pixels from its seam, while the rivets are centred at 36 with radius 8, so each row
          // clears the seam it follows.
          for (const glm::vec2 r : {glm::vec2(3.0f * groove, along), glm::vec2(along, 3.0f * groove)}) {
            const glm::vec2 d = p - r;
            const float l = glm::length(d);
            if (l < rivet) {
              // Height of a unit dome at this distance. Dividing the tilt by it steepens the
              // normal towards the rim, and the floor of 0.2 caps the factor at 3, where h would
              // otherwise reach zero.
              const float h = std::sqrt(1.0f - (l * l) / (rivet * rivet));
              n += glm::vec3(d.x / rivet, -d.y / rivet, 0.0f) * (0.6f / std::max(h, 0.2f));
            }
          }
        }
        c.at(x, y) = normal_pixel(n);
      }
    return c.image();
  }
  if (kind == "camouflage") {
    const auto a = number(args, 1), b = number(args, 2), cc = number(args, 3), d = number(args, 4), e = number(args, 5), f = number(args, 6);
    if (!a || !b || !cc || !d || !e || !f) {
      error = "camouflage needs SIZE and two colours";
      return {};
    }
    Canvas c(size, size, srgb_bytes(*a, *b, *cc));
    const glm::vec4 second = srgb_bytes(*d, *e, *f);
    for (uint32_t y = 0; y < size; ++y)
      for (uint32_t x = 0; x < size; ++x) {
        const float n = fractal((x + 0.5f) / float(size), (y + 0.5f) / float(size), 7, 3);
        // The steep ramp turns smooth noise into blotches with narrow soft borders: n below 0.4875
        // keeps the first colour, above 0.5125 gives the second.
        c.blend(x, y, second, std::clamp((n - 0.5f) * 40.0f + 0.5f, 0.0f, 1.0f));
      }
    return c.image();
  }
  if (kind == "roundel") {
    Canvas c(size, size, glm::vec4(0.0f));
    const glm::vec2 centre(0.5f * float(size));
    for (size_t i = 1; i + 3 < args.size() + 1; i += 4) {
      const auto r = number(args, i), g = number(args, i + 1), b = number(args, i + 2), frac = number(args, i + 3);
      if (!r || !g || !b || !frac) {
        error = "roundel rings are R G B FRACTION";
        return {};
      }
      // Each entry is painted from the centre outwards over the earlier ones, so a larger entry
      // after a smaller one would cover it. A fraction of 0.5 on a 512 picture gives a radius of
      // 128.
      ring(c, centre, 0.0f, *frac * 0.5f * float(size), srgb_bytes(*r, *g, *b));
    }
    return c.image();
  }
  if (kind == "text") {
    const uint32_t height = size_at(1);
    const auto r = number(args, 2), g = number(args, 3), b = number(args, 4);
    if (height == 0 || !r || !g || !b || args.size() < 6) {
      error = "text needs WIDTH HEIGHT R G B and words";
      return {};
    }
    std::string s;
    for (size_t i = 5; i < args.size(); ++i) s += (i > 5 ? " " : "") + args[i];
    // The clear background already carries the letter colour, so texture filtering at the letter
    // edges does not mix in black.
    Canvas c(size, height, glm::vec4(srgb_bytes(*r, *g, *b).r, srgb_bytes(*r, *g, *b).g, srgb_bytes(*r, *g, *b).b, 0.0f));
    // The largest dot size that fits both ways, leaving at least one dot free on each side. n
    // letters span 6n - 1 dots, as the last one needs no gap. Three letters on 190 x 90 give a
    // cell of 10, a text 170 wide and a start at (10, 10).
    const float cell = std::min(float(height) / 9.0f, float(size) / (6.0f * float(s.size()) + 1.0f));
    const float x = 0.5f * (float(size) - cell * (6.0f * float(s.size()) - 1.0f));
    text(c, s, x, 0.5f * (float(height) - 7.0f * cell), cell, srgb_bytes(*r, *g, *b));
    return c.image();
  }
  if (kind == "gauges") {
    // Three dials side by side on a picture twice as wide as high... kept square: a row across the middle.
    Canvas c(size, size / 2, glm::vec4(0.0f));
    // Must stay below a sixth of the width (0.167), or neighbouring dials overlap, and below a
    // quarter, half the picture's height, or they are cut off.
    const float r = 0.155f * float(size);
    for (int i = 0; i < 3; ++i) gauge(c, glm::vec2((float(i) + 0.5f) * float(size) / 3.0f, 0.25f * float(size)), r, i);
    return c.image();
  }
  if (kind == "shade") {
    Canvas c(4, size, glm::vec4(1.0f));
    for (uint32_t y = 0; y < size; ++y) {
      const float t = (y + 0.5f) / float(size);  // 0 at the top
      // The square keeps the upper part light: 0.825 halfway down, falling to about 0.3 at the
      // bottom.
      const float o = 1.0f - 0.7f * t * t;
      for (uint32_t x = 0; x < 4; ++x) c.at(x, y) = glm::vec4(o, o, o, 1.0f);
    }
    return c.image();
  }
  if (kind == "scuffs") {
    Canvas c(size, size, glm::vec4(1.0f));
    for (uint32_t y = 0; y < size; ++y)
      for (uint32_t x = 0; x < size; ++x) {
        const float n = fractal((x + 0.5f) / float(size), (y + 0.5f) / float(size), 11, 4);
        // Stretching u by 0.25 and v by 4 gives 2 cells across but 32 down in the first octave, so
        // this noise forms streaks along x.
        const float streak = fractal((x + 0.5f) / float(size) * 0.25f, (y + 0.5f) / float(size) * 4.0f, 13, 8);
        // Roughness stays between 0.35 and 1, since both noises lie in 0 to 1.
        c.at(x, y) = glm::vec4(1.0f, 0.35f + 0.5f * n + 0.15f * streak, 1.0f, 1.0f);  // roughness in green, metal in blue
      }
    return c.image();
  }
  if (kind == "tread") {
    Canvas c(size, size, glm::vec4(0.5f, 0.5f, 1.0f, 1.0f));
    for (uint32_t y = 0; y < size; ++y)
      for (uint32_t x = 0; x < size; ++x) {
        const float u = (x + 0.5f) / float(size);
        const float s = std::sin(2.0f * kPi * u * 4.0f);
        // Four waves run across the width and nothing varies along y. The surface tilts only where
        // the sine is near zero, twice per wave, and the cosine's sign makes these flanks lean
        // alternately left and right; elsewhere it is flat.
        c.at(x, y) = normal_pixel(glm::vec3(0.7f * std::cos(2.0f * kPi * u * 4.0f) * (std::abs(s) < 0.3f ? 1.0f : 0.0f), 0.0f, 1.0f));
      }
    return c.image();
  }
  if (kind == "glow") {
    Canvas c(size, size, glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
    for (uint32_t y = 0; y < size; ++y)
      for (uint32_t x = 0; x < size; ++x) {
        // Distance from the centre as a share of the half-size: brightness is 0.75 halfway out and
        // zero at the inscribed circle. The clamp keeps the corners black.
        const float d = glm::length(glm::vec2(x + 0.5f, y + 0.5f) / float(size) - 0.5f) * 2.0f;
        const float g = std::clamp(1.0f - d * d, 0.0f, 1.0f);
        c.at(x, y) = glm::vec4(g, g, g, 1.0f);
      }
    return c.image();
  }
  error = "unknown picture kind " + kind;
  return {};
}

}  // namespace torvane::gltf_gen
