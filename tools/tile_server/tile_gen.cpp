#include "tile_gen.hpp"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace torvane::tile_server {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kDeg = kPi / 180.0;
constexpr double kEarthRadius = 6378137.0;  // m, the Web-Mercator sphere

// Innsbruck, on the valley floor.
constexpr double kLat0 = 47.26;
constexpr double kLon0 = 11.39;

double smoothstep(double t) {
  t = std::clamp(t, 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

}  // namespace

// The landscape, in a local frame of kilometres east (e) and north (n) of Innsbruck:
//
//   valley axis   runs 12 degrees north of east; `along` is the distance along it, `across` the
//                 distance from it (positive on the northern side).
//   floor         580 m at Innsbruck, falling 0.4 m per km downstream (eastwards).
//   crest         the ridge line 6.7 km from the axis on either side: 2150 m +- 250 m +- 100 m in
//   two
//                 waves along the valley, shifted between the two sides (1800 m .. 2500 m).
//   walls         flat floor within 1.2 km of the axis, then a smoothstep up to the crest.
//   beyond        behind the crest the mountains fall and rise again by 350 m every 15.7 km.
//   ripple        +-20 m of small hills everywhere (0 at Innsbruck).
//   lowland       150 + 700 sin(3 lat) cos(2 lon) metres: about 550 m around the Alps, and below
//                 sea level in wide areas far from them (-550 m at 30 S 0 E).
//
// The Alpine part has full weight within 80 km of Innsbruck and blends into the lowland by 150 km.
// Every piece is continuous with a continuous first derivative.
double terrain_height(double lat_deg, double lon_deg) {
  const double lowland =
      150.0 + 700.0 * std::sin(3.0 * lat_deg * kDeg) * std::cos(2.0 * lon_deg * kDeg);

  const double e = std::remainder(lon_deg - kLon0, 360.0) * 111.32 * std::cos(kLat0 * kDeg);
  const double n = (lat_deg - kLat0) * 110.57;
  const double r = std::hypot(e, n);
  const double weight = 1.0 - smoothstep((r - 80.0) / 70.0);
  if (weight <= 0.0) return lowland;

  const double a = 12.0 * kDeg;
  const double along = e * std::cos(a) + n * std::sin(a);
  const double across = -e * std::sin(a) + n * std::cos(a);
  const double side = across >= 0.0 ? 0.0 : 1.9;  // only matters away from the flat floor

  const double floor = 580.0 - 0.4 * along;
  const double crest =
      2150.0 + 250.0 * std::sin(along / 4.3 + side) + 100.0 * std::sin(along / 1.7 + 2.0 * side);
  const double d = std::abs(across);
  const double wall = smoothstep((d - 1.2) / 5.5);
  const double behind = std::max(d - 6.7, 0.0);
  const double mountains = crest - 175.0 * (1.0 - std::cos(behind / 2.5));
  const double ripple = 20.0 * std::sin(e * 1.9) * std::sin(n * 2.3);
  const double alpine = floor + (mountains - floor) * wall + ripple;

  return lowland + weight * (alpine - lowland);
}

LatLon pixel_center(uint8_t z, uint32_t x, uint32_t y, int px, int py) {
  const double world = double(kTileSize) * std::ldexp(1.0, z);
  const double u = (double(x) * kTileSize + px + 0.5) / world;  // 0 west .. 1 east
  const double v = (double(y) * kTileSize + py + 0.5) / world;  // 0 north .. 1 south
  return {std::atan(std::sinh(kPi * (1.0 - 2.0 * v))) / kDeg, u * 360.0 - 180.0};
}

namespace {

// Heights at the pixel centres of a tile with a one-pixel border: (kTileSize + 2)^2 values, row 0
// one pixel north of the tile.
std::vector<double> height_grid(uint8_t z, uint32_t x, uint32_t y) {
  constexpr int side = kTileSize + 2;
  std::vector<double> h(size_t(side) * side);
  for (int py = 0; py < side; ++py)
    for (int px = 0; px < side; ++px) {
      const LatLon p = pixel_center(z, x, y, px - 1, py - 1);
      h[size_t(py) * side + px] = terrain_height(p.lat, p.lon);
    }
  return h;
}

void append_png_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Plain 8-bit RGB with no colour-space chunk that a decoder might act on, compressed fast: the
// server makes every tile on request.
bool encode_png_into(const std::vector<uint8_t>& rgb, std::vector<uint8_t>& out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, append_png_bytes, nullptr);
  png_set_IHDR(png, info, kTileSize, kTileSize, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_write_info(png, info);
  for (int row = 0; row < kTileSize; ++row)
    png_write_row(png, rgb.data() + size_t(row) * kTileSize * 3);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

std::vector<uint8_t> encode_png(const std::vector<uint8_t>& rgb) {
  std::vector<uint8_t> out;
  out.reserve(256 * 1024);
  if (!encode_png_into(rgb, out)) throw std::runtime_error("PNG encoding failed");
  return out;
}

std::vector<uint8_t> encode_jpeg(const std::vector<uint8_t>& rgb) {
  tjhandle tj = tjInitCompress();
  if (!tj) throw std::runtime_error("JPEG encoder unavailable");
  unsigned char* data = nullptr;
  unsigned long size = 0;
  const int rc = tjCompress2(tj, rgb.data(), kTileSize, 0, kTileSize, TJPF_RGB, &data, &size,
                             TJSAMP_420, 88, 0);
  std::vector<uint8_t> out;
  if (rc == 0) out.assign(data, data + size);
  tjFree(data);
  tjDestroy(tj);
  if (rc != 0) throw std::runtime_error("JPEG encoding failed");
  return out;
}

struct Rgb {
  double r, g, b;
};
Rgb mix(Rgb a, Rgb b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Ground colour from height (m) and slope (rise over run).
Rgb ground_colour(double h, double slope) {
  if (h < 0.0) return mix({45, 95, 140}, {15, 40, 95}, smoothstep(-h / 400.0));
  Rgb c = mix({95, 140, 60}, {40, 80, 40}, smoothstep((h - 800.0) / 600.0));  // meadow, forest
  c = mix(c, {135, 128, 120}, smoothstep((h - 1700.0) / 300.0));              // rock above trees
  c = mix(c, {130, 124, 118}, smoothstep((slope - 0.5) / 0.4));               // cliffs
  const double snow = smoothstep((h - 2200.0) / 200.0) * (1.0 - smoothstep((slope - 0.8) / 0.4));
  return mix(c, {240, 243, 248}, snow);
}

}  // namespace

std::vector<uint8_t> elevation_png(uint8_t z, uint32_t x, uint32_t y) {
  constexpr int side = kTileSize + 2;
  const std::vector<double> h = height_grid(z, x, y);
  std::vector<uint8_t> rgb(size_t(kTileSize) * kTileSize * 3);
  for (int py = 0; py < kTileSize; ++py)
    for (int px = 0; px < kTileSize; ++px) {
      const double height = h[size_t(py + 1) * side + px + 1];
      const long v = std::clamp(std::lround((height + 32768.0) * 256.0), 0L, (1L << 24) - 1);
      uint8_t* out = &rgb[(size_t(py) * kTileSize + px) * 3];
      out[0] = uint8_t(v >> 16);
      out[1] = uint8_t(v >> 8);
      out[2] = uint8_t(v);
    }
  return encode_png(rgb);
}

std::vector<uint8_t> imagery_jpeg(uint8_t z, uint32_t x, uint32_t y) {
  constexpr int side = kTileSize + 2;
  const std::vector<double> h = height_grid(z, x, y);
  std::vector<uint8_t> rgb(size_t(kTileSize) * kTileSize * 3);
  // Sun from the north-west, 45 degrees up.
  const double lx = -0.5, ly = 0.5, lz = std::sqrt(0.5);
  for (int py = 0; py < kTileSize; ++py) {
    const LatLon p = pixel_center(z, x, y, 0, py);
    const double pixel_m = 2.0 * kPi * kEarthRadius * std::cos(p.lat * kDeg) /
                           (double(kTileSize) * std::ldexp(1.0, z));
    for (int px = 0; px < kTileSize; ++px) {
      auto at = [&](int dx, int dy) { return h[size_t(py + 1 + dy) * side + px + 1 + dx]; };
      const double height = at(0, 0);
      const double dzde = (at(1, 0) - at(-1, 0)) / (2.0 * pixel_m);
      const double dzdn = (at(0, -1) - at(0, 1)) / (2.0 * pixel_m);
      const double slope = std::hypot(dzde, dzdn);
      const double norm = std::sqrt(dzde * dzde + dzdn * dzdn + 1.0);
      const double light = std::max((-dzde * lx - dzdn * ly + lz) / norm, 0.0);
      double shade = height < 0.0 ? 1.0 : 0.45 + 0.75 * light;

      // Faint grid every 32 pixels and a little fixed noise, so the texture is visible up close.
      if (px % 32 == 0 || py % 32 == 0) shade *= 0.85;
      uint32_t hash = (uint32_t(px) * 73856093u) ^ (uint32_t(py) * 19349663u) ^ (x * 83492791u) ^
                      (y * 2654435761u);
      hash ^= hash >> 13;
      hash *= 0x5bd1e995u;
      hash ^= hash >> 15;
      const double noise = double(hash & 0xff) / 255.0 * 12.0 - 6.0;

      const Rgb c = ground_colour(height, slope);
      uint8_t* out = &rgb[(size_t(py) * kTileSize + px) * 3];
      out[0] = uint8_t(std::clamp(c.r * shade + noise, 0.0, 255.0));
      out[1] = uint8_t(std::clamp(c.g * shade + noise, 0.0, 255.0));
      out[2] = uint8_t(std::clamp(c.b * shade + noise, 0.0, 255.0));
    }
  }
  return encode_jpeg(rgb);
}

}  // namespace torvane::tile_server
