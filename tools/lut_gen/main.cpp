// Writes the simulator's own colour tables into a folder (default assets/luts):
//
//   torvane_golden_hour.cube    warm low sun: reds and yellows up, blues down, soft contrast
//   torvane_bleach_bypass.cube  half the colour gone, harder contrast, as film processed without bleach
//   torvane_cool_morning.png    Hald CLUT (level 6): cool shadows, lifted blacks, a touch less saturation
//   torvane_monochrome.png      Hald CLUT (level 4): black and white through a red filter
//
// Tables map sRGB-encoded colour to sRGB-encoded colour.
//
//   torvane_lut_gen [folder]
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "render/screenshot.hpp"

namespace {

using Look = std::function<glm::vec3(glm::vec3)>;

float luma(glm::vec3 c) { return glm::dot(c, glm::vec3(0.2126f, 0.7152f, 0.0722f)); }

// A gentle S-curve around 0.5 of strength k (0: none).
float contrast(float x, float k) { return glm::clamp(x + k * x * (1.0f - x) * (2.0f * x - 1.0f) * -2.0f, 0.0f, 1.0f); }

glm::vec3 golden_hour(glm::vec3 c) {
  glm::vec3 w(c.r * 1.08f + 0.02f, c.g * 1.01f + 0.01f, c.b * 0.86f);
  for (int i = 0; i < 3; ++i) w[i] = contrast(glm::clamp(w[i], 0.0f, 1.0f), 0.15f);
  return w;
}

glm::vec3 bleach_bypass(glm::vec3 c) {
  const float y = luma(c);
  glm::vec3 d = glm::mix(c, glm::vec3(y), 0.55f);
  for (int i = 0; i < 3; ++i) d[i] = contrast(d[i], 0.45f);
  return d;
}

glm::vec3 cool_morning(glm::vec3 c) {
  const float y = luma(c);
  glm::vec3 d = glm::mix(c, glm::vec3(y), 0.15f);
  const float shadow = 1.0f - glm::smoothstep(0.0f, 0.6f, y);
  d += shadow * glm::vec3(-0.02f, 0.0f, 0.05f);
  return glm::clamp(0.04f + 0.96f * d, 0.0f, 1.0f);
}

glm::vec3 monochrome(glm::vec3 c) {
  const float y = glm::clamp(glm::dot(c, glm::vec3(0.5f, 0.4f, 0.1f)), 0.0f, 1.0f);
  return glm::vec3(contrast(y, 0.2f));
}

bool write_cube(const std::filesystem::path& path, const std::string& title, uint32_t n, const Look& look) {
  std::ofstream out(path);
  out << "# Made by torvane_lut_gen\nTITLE \"" << title << "\"\nLUT_3D_SIZE " << n << "\n";
  char line[96];
  for (uint32_t b = 0; b < n; ++b)
    for (uint32_t g = 0; g < n; ++g)
      for (uint32_t r = 0; r < n; ++r) {
        const glm::vec3 v = look(glm::vec3(r, g, b) / float(n - 1));
        std::snprintf(line, sizeof line, "%.6f %.6f %.6f\n", v.r, v.g, v.b);
        out << line;
      }
  return bool(out);
}

bool write_hald(const std::filesystem::path& path, uint32_t level, const Look& look) {
  const uint32_t n = level * level, side = level * level * level;
  std::vector<uint8_t> pixels;
  pixels.reserve(size_t(side) * side * 4);
  for (uint32_t i = 0; i < side * side; ++i) {
    const uint32_t r = i % n, g = (i / n) % n, b = i / (n * n);
    const glm::vec3 v = glm::clamp(look(glm::vec3(r, g, b) / float(n - 1)), 0.0f, 1.0f);
    for (int k = 0; k < 3; ++k) pixels.push_back(uint8_t(std::lround(v[k] * 255.0f)));
    pixels.push_back(255);
  }
  if (auto error = torvane::render::write_png_rgba8(path, side, side, pixels)) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), error->c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path dir = argc > 1 ? argv[1] : "assets/luts";
  std::filesystem::create_directories(dir);
  bool ok = write_cube(dir / "torvane_golden_hour.cube", "Golden hour", 17, golden_hour);
  ok = write_cube(dir / "torvane_bleach_bypass.cube", "Bleach bypass", 17, bleach_bypass) && ok;
  ok = write_hald(dir / "torvane_cool_morning.png", 6, cool_morning) && ok;
  ok = write_hald(dir / "torvane_monochrome.png", 4, monochrome) && ok;
  std::printf("%s colour tables in %s\n", ok ? "wrote" : "could not write all", dir.c_str());
  return ok ? 0 : 1;
}
