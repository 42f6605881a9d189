// Image decoding and tile building: Terrarium heights, the height sampler, the mip chain, the skirted
// grid on the ellipsoid (checked against GeographicLib), and the order of fetches and cache removals.
#include <csetjmp>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <GeographicLib/Geocentric.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <png.h>
#include <turbojpeg.h>

#include "engine/image_codec.hpp"
#include "terrain/terrain_build.hpp"

namespace {

using namespace torvane;
using namespace torvane::terrain;
using Bytes = std::vector<uint8_t>;

// ---- Test images ---------------------------------------------------------------------------------

struct PngSpec {
  // The defaults describe one 8-bit RGB pixel, so a case names only the fields in which it
  // differs. The rows have to match the size, depth and colour type given here.
  uint32_t width = 1, height = 1;
  int bit_depth = 8;
  int colour = PNG_COLOR_TYPE_RGB;
  bool interlaced = false;
  Bytes rows{};  // packed as in the file, rows back to back, 16-bit samples big-endian
  std::vector<png_color> palette{};
  // One alpha per palette entry, counted from entry 0. It may be shorter than the palette; the
  // entries beyond its end are opaque.
  Bytes palette_alpha{};
  // The single grey or RGB value whose pixels decode with alpha 0, for images that have neither an
  // alpha channel nor a palette.
  std::optional<png_color_16> transparent{};
  bool header_only = false;  // stop after the header chunks
};

// libpng's write callback. The io pointer is the output vector that encode_png registered, and
// libpng calls this many times for one file, so each piece is appended.
void append_png_bytes(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}

// Plain C data only between setjmp and libpng's longjmp.
bool write_png_chunks(png_structp png, png_infop info, const PngSpec* layout, png_bytepp rows) {
  // libpng reports an error by jumping back to this point, where setjmp then returns non-zero. The
  // vectors belong to encode_png, whose frame the jump does not leave, so no destructor is
  // skipped.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, layout->width, layout->height, layout->bit_depth, layout->colour,
               layout->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Palette and transparency have to be set before png_write_info, which writes them out ahead of
  // the image data.
  if (!layout->palette.empty()) png_set_PLTE(png, info, layout->palette.data(), int(layout->palette.size()));
  if (!layout->palette_alpha.empty())
    png_set_tRNS(png, info, layout->palette_alpha.data(), int(layout->palette_alpha.size()), nullptr);
  if (layout->transparent) png_set_tRNS(png, info, nullptr, 0, &*layout->transparent);
  png_write_info(png, info);
  // The file then ends without image data or an end chunk, which is enough for a decoder that
  // judges the size from the header.
  if (layout->header_only) return true;
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

// Writes the PNG in memory. An error inside libpng fails the running test through the expectation
// at the end, and the bytes written up to then are still returned.
Bytes encode_png(const PngSpec& layout) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, append_png_bytes, nullptr);
  std::vector<png_bytep> rows;
  if (!layout.header_only) {
    // The row length follows from the data instead of the format, which also covers packed
    // samples: two 16-bit RGB pixels in one row give 12 bytes, two 2-bit palette pixels give 1.
    // The size of `rows` must therefore be a multiple of the height. A header-only layout has no
    // rows to divide.
    const size_t stride = layout.rows.size() / layout.height;
    for (uint32_t y = 0; y < layout.height; ++y) rows.push_back(const_cast<uint8_t*>(layout.rows.data()) + y * stride);
  }
  const bool ok = write_png_chunks(png, info, &layout, rows.data());
  // Runs after success and failure alike, before the expectation reports.
  png_destroy_write_struct(&png, &info);
  EXPECT_TRUE(ok) << "test PNG not written";
  return out;
}

Bytes rgb_png(uint32_t width, uint32_t height, const Bytes& rgb) {
  return encode_png({.width = width, .height = height, .rows = rgb});
}

// Terrarium PNG of heights h(col, row), which must be representable (multiples of 1/256).
template <class F>
Bytes terrarium_png(uint32_t width, uint32_t height, F h) {
  Bytes rgb;
  for (uint32_t row = 0; row < height; ++row) {
    for (uint32_t col = 0; col < width; ++col) {
      // Inverts the Terrarium formula, height = 256 r + g + b / 256 - 32768. For 1696.25 m, v is
      // 34464.25 and whole is 34464: r = 134 (134.625 cut down), g = 34464 - 134 * 256 = 160 and b
      // = 0.25 * 256 = 64.
      const double v = double(h(col, row)) + 32768.0;
      const double whole = std::floor(v);
      rgb.push_back(uint8_t(whole / 256.0));
      rgb.push_back(uint8_t(std::fmod(whole, 256.0)));
      rgb.push_back(uint8_t((v - whole) * 256.0));
    }
  }
  return rgb_png(width, height, rgb);
}

// Quality 100 and, for colour, no chroma subsampling keep the decoded values close to the input,
// so that the tests can use narrow tolerances. The pixels are tightly packed, three bytes each or
// one when `grey` is set.
Bytes encode_jpeg(uint32_t width, uint32_t height, const Bytes& pixels, bool grey = false) {
  tjhandle tj = tjInitCompress();
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const int rc = tjCompress2(tj, pixels.data(), int(width), 0, int(height), grey ? TJPF_GRAY : TJPF_RGB, &buffer,
                             &size, grey ? TJSAMP_GRAY : TJSAMP_444, 100, 0);
  EXPECT_EQ(rc, 0) << tjGetErrorStr2(tj);
  // TurboJPEG allocated the buffer, so the bytes are copied out before tjFree gives it back.
  Bytes out(buffer, buffer + size);
  tjFree(buffer);
  tjDestroy(tj);
  return out;
}

Bytes solid_jpeg(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b) {
  Bytes rgb;
  for (uint32_t i = 0; i < width * height; ++i) rgb.insert(rgb.end(), {r, g, b});
  return encode_jpeg(width, height, rgb);
}

// Pseudo-random bytes, so that compressed files have some substance to cut.
Bytes noise(size_t n, uint32_t seed = 1) {
  Bytes out(n);
  for (auto& b : out) {
    // A linear congruential step that wraps modulo 2^32. The same seed gives the same bytes in
    // every run, so a failure can be repeated. The output is the top byte because the low bits of
    // such a generator repeat after short periods: seed 1 becomes 1015568748, whose top byte is
    // 60.
    seed = seed * 1664525u + 1013904223u;
    b = uint8_t(seed >> 24);
  }
  return out;
}

// Takes the file by value, so the caller's bytes stay whole and can serve other cases.
Bytes truncated(Bytes file) {
  file.resize(file.size() / 2);
  return file;
}

// ---- Decoding ------------------------------------------------------------------------------------

struct LayoutCase {
  const char* name;
  PngSpec layout;
  Bytes rgba;  // the two pixels expected as RGBA; RGB is the same without alpha
};

TEST(ImageCodec, DecodesEveryPngLayoutTo8BitRgbAndRgba) {
  // Samples smaller than a byte are packed from the high bit down: 0x80 in 1-bit grey is a 1 and
  // then a 0, hence white and black, and 0b0110'0000 in 2-bit palette is entry 1 and then entry 2.
  // In the palette with transparency, entry 0 takes the one alpha given, 17, and entry 1 has none
  // and is opaque.
  const std::vector<LayoutCase> cases = {
      {"rgb8", {.width = 2, .rows = {10, 20, 30, 40, 50, 60}}, {10, 20, 30, 255, 40, 50, 60, 255}},
      {"rgb8 interlaced",
       {.width = 2, .interlaced = true, .rows = {10, 20, 30, 40, 50, 60}},
       {10, 20, 30, 255, 40, 50, 60, 255}},
      {"rgba8",
       {.width = 2, .colour = PNG_COLOR_TYPE_RGBA, .rows = {10, 20, 30, 0, 40, 50, 60, 200}},
       {10, 20, 30, 0, 40, 50, 60, 200}},
      {"grey8", {.width = 2, .colour = PNG_COLOR_TYPE_GRAY, .rows = {7, 250}}, {7, 7, 7, 255, 250, 250, 250, 255}},
      {"grey1", {.width = 2, .bit_depth = 1, .colour = PNG_COLOR_TYPE_GRAY, .rows = {0x80}},
       {255, 255, 255, 255, 0, 0, 0, 255}},
      {"grey8 with a transparent value",
       {.width = 2, .colour = PNG_COLOR_TYPE_GRAY, .rows = {7, 250}, .transparent = png_color_16{0, 0, 0, 0, 7}},
       {7, 7, 7, 0, 250, 250, 250, 255}},
      {"grey + alpha", {.width = 2, .colour = PNG_COLOR_TYPE_GRAY_ALPHA, .rows = {9, 100, 200, 0}},
       {9, 9, 9, 100, 200, 200, 200, 0}},
      {"palette with transparency",
       {.width = 2, .colour = PNG_COLOR_TYPE_PALETTE, .rows = {1, 0}, .palette = {{1, 2, 3}, {4, 5, 6}},
        .palette_alpha = {17}},
       {4, 5, 6, 255, 1, 2, 3, 17}},
      {"palette 2-bit", {.width = 2, .bit_depth = 2, .colour = PNG_COLOR_TYPE_PALETTE, .rows = {0b0110'0000},
        .palette = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}},
       {4, 5, 6, 255, 7, 8, 9, 255}},
      // 16-bit samples are scaled with rounding, not cut to their high byte: 0x12ff -> 19.
      {"rgb16", {.width = 2, .bit_depth = 16, .rows = {0x12, 0xff, 0, 0, 0xff, 0xff, 0x80, 0x80, 0x01, 0x00, 0, 0x7f}},
       {19, 0, 255, 255, 128, 1, 0, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = encode_png(c.layout);
    auto rgba = image::decode(file, image::PixelFormat::rgba8);
    ASSERT_TRUE(rgba) << rgba.error();
    EXPECT_EQ(rgba->width, 2u);
    EXPECT_EQ(rgba->height, 1u);
    EXPECT_EQ(rgba->pixels, c.rgba);
    auto rgb = image::decode(file, image::PixelFormat::rgb8);
    ASSERT_TRUE(rgb) << rgb.error();
    // Bytes 3 and 7 are the alphas. Leaving them out and changing nothing else demands that RGB
    // output ignores transparency: a pixel with alpha 0 keeps its colour and is not blended with a
    // background.
    const Bytes expected_rgb = {c.rgba[0], c.rgba[1], c.rgba[2], c.rgba[4], c.rgba[5], c.rgba[6]};
    EXPECT_EQ(rgb->pixels, expected_rgb);
  }
}

TEST(ImageCodec, DecodesColourAndGreyJpeg) {
  auto colour = image::decode(solid_jpeg(16, 8, 200, 100, 50), image::PixelFormat::rgba8);
  ASSERT_TRUE(colour) << colour.error();
  ASSERT_EQ(colour->pixels.size(), 16u * 8u * 4u);
  // JPEG is lossy and converts between colour spaces, so the colours may be off by 2. Alpha is not
  // stored in the file, so it must be exactly opaque.
  for (size_t i = 0; i < colour->pixels.size(); i += 4) {
    EXPECT_NEAR(colour->pixels[i], 200, 2);
    EXPECT_NEAR(colour->pixels[i + 1], 100, 2);
    EXPECT_NEAR(colour->pixels[i + 2], 50, 2);
    EXPECT_EQ(colour->pixels[i + 3], 255);
  }
  // Grey needs no colour conversion and a flat block has no detail to lose, so here the value must
  // come back exactly, repeated in all three channels.
  auto grey = image::decode(encode_jpeg(8, 8, Bytes(64, 90), true), image::PixelFormat::rgb8);
  ASSERT_TRUE(grey) << grey.error();
  EXPECT_EQ(grey->pixels, Bytes(8 * 8 * 3, 90));
}

TEST(ImageCodec, RefusesWhatItCannotDecode) {
  // Noise hardly compresses, so the image data fills most of the file and its middle byte lies in
  // there. Flipping bits of that byte leaves the signature, the header and the length as they
  // were.
  Bytes bad_crc = rgb_png(16, 16, noise(16 * 16 * 3));
  bad_crc[bad_crc.size() / 2] ^= 0x55;  // inside the image data
  const struct {
    const char* name;
    Bytes file;
    // Only the start of the message is compared, since what follows "PNG: " or "JPEG: " comes from
    // the decoding library.
    std::string error_start;
  } cases[] = {
      {"empty", {}, "not a PNG or JPEG image"},
      {"text", {'<', 'h', 't', 'm', 'l', '>'}, "not a PNG or JPEG image"},
      {"PNG signature alone", Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}, "PNG: "},
      {"truncated PNG", truncated(rgb_png(64, 64, noise(64 * 64 * 3))), "PNG: "},
      {"damaged PNG", bad_crc, "PNG: "},
      {"truncated JPEG", truncated(encode_jpeg(64, 64, noise(64 * 64 * 3))), "JPEG: "},
      // Only the header is present: a decoder that went on to the pixels would fail differently.
      {"5000 x 5000 PNG header", encode_png({.width = 5000, .height = 5000, .header_only = true}),
       "image of 5000x5000 pixels is larger than 4096 on a side"},
      {"4097 wide PNG header", encode_png({.width = 4097, .height = 1, .header_only = true}),
       "image of 4097x1 pixels is larger than 4096 on a side"},
      {"4097 high PNG header", encode_png({.width = 1, .height = 4097, .header_only = true}),
       "image of 1x4097 pixels is larger than 4096 on a side"},
      {"4097 wide JPEG", truncated(encode_jpeg(4097, 8, Bytes(4097 * 8 * 3, 60))),
       "image of 4097x8 pixels is larger than 4096 on a side"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The refusal must not depend on the output format asked for.
    for (auto format : {image::PixelFormat::rgb8, image::PixelFormat::rgba8}) {
      auto result = image::decode(c.file, format);
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().substr(0, c.error_start.size()), c.error_start) << result.error();
    }
  }
}

// The largest accepted side, which together with the 4097 cases above fixes the limit from both
// directions. The other side is short, so the images stay small.
TEST(ImageCodec, AcceptsSidesOf4096) {
  auto png = image::decode(rgb_png(4096, 1, Bytes(4096 * 3, 5)), image::PixelFormat::rgb8);
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ(png->width, 4096u);
  auto jpeg = image::decode(encode_jpeg(8, 4096, Bytes(8 * 4096 * 3, 60)), image::PixelFormat::rgba8);
  ASSERT_TRUE(jpeg) << jpeg.error();
  EXPECT_EQ(jpeg->height, 4096u);
}

// ---- Elevation -----------------------------------------------------------------------------------

TEST(TerrainBuild, TerrariumHeightsAreExact) {
  // Traced for {1, 2, 128}: 256 + 2 + 0.5 - 32768 = -32509.5. A height has 24 bits in all, which a
  // float holds without rounding, so the comparison below is exact even for the largest value and
  // for the one just below zero.
  const struct {
    uint8_t r, g, b;
    float metres;
  } cases[] = {
      {128, 0, 0, 0.0f},        {1, 2, 128, -32509.5f},   {134, 160, 64, 1696.25f},
      {0, 0, 0, -32768.0f},     {255, 255, 255, 32767.99609375f}, {127, 255, 255, -0.00390625f},
  };
  Bytes rgb;
  for (const auto& c : cases) rgb.insert(rgb.end(), {c.r, c.g, c.b});
  const std::vector<float> heights = decode_terrarium_heights(rgb);
  ASSERT_EQ(heights.size(), std::size(cases));
  for (size_t i = 0; i < heights.size(); ++i) EXPECT_EQ(heights[i], cases[i].metres) << "pixel " << i;
}

TEST(TerrainBuild, SourceKeysUseTheFinestServedAncestor) {
  // A tile at or above the served limit is its own source.
  EXPECT_EQ(source_key({12, 2170, 1423}, 15), (TileKey{12, 2170, 1423}));
  EXPECT_EQ(source_key({15, 17000, 11000}, 15), (TileKey{15, 17000, 11000}));
  // Two zooms beyond the limit divide x and y by 4, rounding down: 36003 becomes 9000 and 20001
  // becomes 5000. With a limit of 19 the same key stays as it is.
  EXPECT_EQ(source_key({17, 4 * 9000 + 3, 4 * 5000 + 1}, 15), (TileKey{15, 9000, 5000}));
  EXPECT_EQ(source_key({17, 4 * 9000 + 3, 4 * 5000 + 1}, 19), (TileKey{17, 4 * 9000 + 3, 4 * 5000 + 1}));
  EXPECT_EQ(source_key({21, 0xfffff, 0x10}, 19), (TileKey{19, 0x3ffff, 0x4}));
}

// An 8 x 8 raster that is linear in column and row, so bilinear samples are exact: 5 + 10 col + 1000 row.
std::vector<float> linear_raster() {
  std::vector<float> r(64);
  for (int row = 0; row < 8; ++row)
    for (int col = 0; col < 8; ++col) r[size_t(row * 8 + col)] = float(5 + 10 * col + 1000 * row);
  return r;
}

TEST(TerrainBuild, SamplerMapsTheTileOntoItsElevationTile) {
  const std::vector<float> raster = linear_raster();
  // The value expected at a position in pixels, where 0 is the centre of the first pixel and 7
  // that of the last.
  auto at = [](double px, double py) { return 5.0 + 10.0 * px + 1000.0 * py; };
  const TileKey own{12, 2170, 1423};
  const TileKey z17{17, 4 * 9000 + 3, 4 * 5000 + 1}, z17_elevation{15, 9000, 5000};
  const TileKey z16{16, 2 * 9000 + 1, 2 * 5000}, z16_elevation{15, 9000, 5000};
  const struct {
    const char* name;
    TileKey key, elevation;
    double u, v, expected;
  } cases[] = {
      // Column 0 samples the first pixel centre (clamped from -0.5), column 32 the last (from n - 0.5).
      {"north-west corner", own, own, 0.0, 0.0, at(0, 0)},
      {"south-east corner", own, own, 1.0, 1.0, at(7, 7)},
      {"between pixel centres", own, own, 0.5, 0.25, at(3.5, 1.5)},
      {"grid column 1", own, own, 1.0 / 32.0, 0.0, at(0, 0)},
      {"grid column 3", own, own, 3.0 / 32.0, 7.0 / 32.0, at(0.25, 1.25)},
      // The eastern quarter of the zoom-15 tile: u = 0 maps to n 3/4 - 0.5.
      {"zoom 17, western edge", z17, z17_elevation, 0.0, 0.0, at(5.5, 1.5)},
      {"zoom 17, south-east corner", z17, z17_elevation, 1.0, 1.0, at(7, 3.5)},
      {"zoom 16 centre", z16, z16_elevation, 0.5, 0.5, at(5.5, 1.5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A position is the tile's place within the elevation tile times 8, less 0.5, clamped to 0..7.
    // Grid column 3 gives 3 / 32 * 8 - 0.5 = 0.25. The zoom-17 tile is the fourth of four across
    // and the second of four down, so its north-west corner lies at 3 / 4 * 8 - 0.5 = 5.5 and 1 /
    // 4 * 8 - 0.5 = 1.5.
    const HeightSampler sampler = height_sampler(raster, 8, c.key, c.elevation);
    EXPECT_DOUBLE_EQ(sampler.sample(c.u, c.v), c.expected);
  }
}

TEST(TerrainBuild, SamplerGivesZeroBelowSeaLevelAndForNaN) {
  const TileKey key{3, 5, 2};
  const std::vector<float> deep(4, -32509.5f);
  EXPECT_EQ(height_sampler(deep, 2, key, key).sample(0.5, 0.5), 0.0);
  // Shows that the cut at zero comes after the interpolation. Half-way, 10 and -30 give -10 and so
  // 0; cutting the pixels first would give (10 + 0) / 2 = 5. At u = 0.25 the sample falls on the
  // first pixel centre and keeps its full 10.
  const std::vector<float> shore = {10.0f, -30.0f, 10.0f, -30.0f};  // -10 half-way between the columns
  EXPECT_EQ(height_sampler(shore, 2, key, key).sample(0.5, 0.5), 0.0);
  EXPECT_DOUBLE_EQ(height_sampler(shore, 2, key, key).sample(0.25, 0.5), 10.0);
  // A NaN must not reach the mesh, where it would spoil positions and normals.
  const std::vector<float> nan(4, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(height_sampler(nan, 2, key, key).sample(0.3, 0.7), 0.0);
}

// ---- Imagery -------------------------------------------------------------------------------------

TEST(TerrainBuild, MipChainHalvesUntilASideIsOne) {
  // Each level halves both sides, rounding down, and the chain ends as soon as either side is 1.
  // So 3 x 5 is followed by 1 x 2 and stops there, and 1 x 64 has no further level. For 256 x 256
  // the nine levels hold 87381 pixels of 4 bytes, 349524 in all.
  const struct {
    uint32_t width, height, levels;
    size_t bytes;
  } cases[] = {
      {1, 1, 1, 4},
      {256, 256, 9, 349524},
      {256, 128, 8, 4 * (256 * 128 + 128 * 64 + 64 * 32 + 32 * 16 + 16 * 8 + 8 * 4 + 4 * 2 + 2 * 1)},
      {3, 5, 2, 4 * (3 * 5 + 1 * 2)},
      {1, 64, 1, 4 * 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}x{}", c.width, c.height));
    const MipChain chain = mip_chain(noise(size_t(c.width) * c.height * 4), c.width, c.height);
    EXPECT_EQ(chain.mip_count, c.levels);
    EXPECT_EQ(chain.pixels.size(), c.bytes);
  }
}

TEST(TerrainBuild, MipLevelsFilterThePreviousLevel) {
  // 4 x 4, red 0 in the western half and 200 in the eastern half; green counts the rows.
  Bytes rgba;
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col) rgba.insert(rgba.end(), {uint8_t(col < 2 ? 0 : 200), uint8_t(row * 40), 7, 255});
  const MipChain chain = mip_chain(rgba, 4, 4);
  ASSERT_EQ(chain.mip_count, 3u);
  ASSERT_EQ(chain.pixels.size(), 4u * (16 + 4 + 1));
  EXPECT_TRUE(std::equal(rgba.begin(), rgba.end(), chain.pixels.begin())) << "the finest level is the image";
  // The levels lie back to back, finest first. Level 0 takes 4 * 4 * 4 = 64 bytes, and the 2 x 2
  // level after it 16, so the last one starts at 80.
  const uint8_t* level1 = chain.pixels.data() + 64;
  for (int i = 0; i < 4; ++i) {
    // The four pixels run north-west, north-east, south-west, south-east. Plain averages of 2 x 2
    // blocks would give red 0 and 200, green 20 and 100; the bounds are looser, so a filter that
    // reaches across the middle passes too, but swapped rows or columns do not.
    const bool east = i % 2 == 1, south = i >= 2;
    EXPECT_EQ(level1[4 * i + 2], 7);
    EXPECT_EQ(level1[4 * i + 3], 255);
    if (east) EXPECT_GT(level1[4 * i], 150); else EXPECT_LT(level1[4 * i], 50);
    if (south) EXPECT_GT(level1[4 * i + 1], 70); else EXPECT_LT(level1[4 * i + 1], 50);
  }
  const uint8_t* level2 = chain.pixels.data() + 80;
  // The single pixel is the mean of the whole image: red (0 + 200) / 2 = 100, green (0 + 40 + 80 +
  // 120) / 4 = 60.
  EXPECT_NEAR(level2[0], 100, 1);
  EXPECT_NEAR(level2[1], 60, 1);
  EXPECT_EQ(level2[2], 7);
  EXPECT_EQ(level2[3], 255);
}

// ---- Mesh ----------------------------------------------------------------------------------------

TEST(TerrainBuild, SkirtRingRunsRoundTheBorder) {
  // A grid vertex has the index row * 33 + column. The ring starts in the north-west corner and
  // runs east, south, west and north again: position 33 is 65 (row 1, column 32), 64 is the
  // south-east corner 1088, 96 the south-west corner 1056, and 127 is 33, just below the start.
  const auto& ring = skirt_ring();
  const std::pair<size_t, uint32_t> expected[] = {
      {0, 0}, {32, 32}, {33, 65}, {34, 98}, {64, 1088}, {65, 1087}, {96, 1056}, {97, 1023}, {98, 990}, {127, 33}};
  for (auto [a, g] : expected) EXPECT_EQ(ring[a], g) << "ring position " << a;
  std::set<uint32_t> distinct(ring.begin(), ring.end());
  // Four sides of 32 steps make 128 positions, with each corner counted once.
  EXPECT_EQ(distinct.size(), 128u);
  for (uint32_t g : ring) {
    const uint32_t r = g / 33, c = g % 33;
    EXPECT_TRUE(r == 0 || r == 32 || c == 0 || c == 32) << g << " is not on the border";
  }
  for (size_t a = 0; a < 128; ++a) {  // neighbours on the ring are neighbours on the grid
    // The modulo also checks the step that closes the ring, from position 127 back to 0.
    const uint32_t g = ring[a], h = ring[(a + 1) % 128];
    const int dr = int(g / 33) - int(h / 33), dc = int(g % 33) - int(h % 33);
    EXPECT_EQ(std::abs(dr) + std::abs(dc), 1) << g << " -> " << h;
  }
}

TEST(TerrainBuild, DegenerateNeighboursFallBackToTheEllipsoidNormal) {
  // Tilted away from the axes, so that this normal cannot be mistaken for the (0, 0, 1) that the
  // flat grids would give if their slope were measured.
  const glm::dvec3 up_vector = glm::normalize(glm::dvec3(0.3, -0.4, 0.5));
  const std::vector<glm::dvec3> up(kGridVertices, up_vector);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* name;
    std::vector<glm::dvec3> positions;
  } cases[] = {
      {"coincident", std::vector<glm::dvec3>(kGridVertices, glm::dvec3(1.0, 2.0, 3.0))},
      {"not a number", std::vector<glm::dvec3>(kGridVertices, glm::dvec3(nan, 0.0, 0.0))},
      {"too small to measure", [] {
         std::vector<glm::dvec3> p(kGridVertices);
         // Products of such differences are near 1e-400, which underflows to zero in a double, so
         // the cross product has no length to divide by.
         for (int i = 0; i < kGridVertices; ++i) p[size_t(i)] = glm::dvec3(i % 33, -(i / 33), 0.0) * 1e-200;
         return p;
       }()},
      {"too large to measure", [] {
         std::vector<glm::dvec3> p(kGridVertices);
         // The opposite end: products near 1e400 overflow to infinity, and normalizing them would
         // give no usable direction.
         for (int i = 0; i < kGridVertices; ++i) p[size_t(i)] = glm::dvec3(i % 33, -(i / 33), 0.0) * 1e200;
         return p;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<glm::vec3> normals(kGridVertices);
    grid_normals(c.positions, up, normals);
    // Exact equality, since the fallback is the given vector converted to float with nothing
    // computed in between.
    for (const auto& n : normals) ASSERT_EQ(n, glm::vec3(up_vector));
  }
  // A plane with east +x and north +y faces +z, whatever the ellipsoid normal.
  std::vector<glm::dvec3> plane(kGridVertices);
  // Rows run south, so y falls as the row grows: row 1 lies at y = -25. With the order reversed
  // the normals would point down.
  for (int i = 0; i < kGridVertices; ++i) plane[size_t(i)] = glm::dvec3(i % 33, -(i / 33), 0.0) * 25.0;
  std::vector<glm::vec3> normals(kGridVertices);
  grid_normals(plane, up, normals);
  for (const auto& n : normals) ASSERT_EQ(n, glm::vec3(0.0f, 0.0f, 1.0f));
}

// Builds the mesh straight from a raster of n x n heights, without image files. The tile is its
// own elevation tile, so the raster covers it exactly.
TileData mesh_of(const TileKey& key, const std::vector<float>& raster, uint32_t n) {
  TileData tile;
  build_tile_mesh(key, height_sampler(raster, n, key, key), tile);
  return tile;
}

TEST(TerrainBuild, IndexListCoversGridThenSkirt) {
  const TileData tile = mesh_of({9, 300, 200}, linear_raster(), 8);
  EXPECT_EQ(tile.heights.size(), 1089u);
  // 33 * 33 = 1089 grid vertices are followed by 128 skirt vertices, one for each ring position,
  // which makes 1217.
  EXPECT_EQ(tile.positions.size(), 1217u);
  EXPECT_EQ(tile.normals.size(), 1217u);
  EXPECT_EQ(tile.uvs.size(), 1217u);
  // The grid takes 32 * 32 cells of 6 indices, 6144, and the skirt 128 border edges of 6, 768.
  ASSERT_EQ(tile.indices.size(), 6912u);
  EXPECT_EQ(*std::max_element(tile.indices.begin(), tile.indices.end()), 1216u);
  // The grid's part comes first and uses no skirt vertex, so the two parts can be told apart by
  // position alone.
  EXPECT_LT(*std::max_element(tile.indices.begin(), tile.indices.begin() + 6144), 1089u);
  std::set<uint32_t> used(tile.indices.begin(), tile.indices.end());
  EXPECT_EQ(used.size(), 1217u);
  for (size_t t = 6144; t < 6912; t += 3) {  // every skirt triangle hangs from the border
    int skirt = 0;
    // Vertices from 1089 on belong to the skirt. A triangle with none of them would lie in the
    // ground, and one with three would not touch the border.
    for (int k = 0; k < 3; ++k) skirt += tile.indices[t + size_t(k)] >= 1089 ? 1 : 0;
    EXPECT_TRUE(skirt == 1 || skirt == 2) << "triangle at " << t;
  }
  // Skirt vertices copy the normal and texture coordinate of the border vertex they hang from.
  for (size_t a = 0; a < 128; ++a) {
    EXPECT_EQ(tile.normals[1089 + a], tile.normals[skirt_ring()[a]]);
    EXPECT_EQ(tile.uvs[1089 + a], tile.uvs[skirt_ring()[a]]);
  }
}

TEST(TerrainBuild, ZoomZeroSkirtDropsTwoThousandKilometres) {
  EXPECT_NEAR(skirt_drop(0, 0.0), 2003780.83, 0.005);
  // Flat ground at sea level, so the depth measured is the drop alone, with no relief added to it.
  const TileData tile = mesh_of({0, 0, 0}, std::vector<float>(4, 0.0f), 2);
  // Steps of 9 take 15 positions, with some from each of the four sides.
  for (size_t a = 0; a < 128; a += 9) {
    const glm::dvec3 hang = glm::dvec3(tile.positions[1089 + a]) - glm::dvec3(tile.positions[skirt_ring()[a]]);
    // Both ends are 32-bit offsets of millions of metres from the tile's centre, so they are
    // rounded to steps of up to about a metre; hence 2 m here against 5 mm for the formula above.
    EXPECT_NEAR(glm::length(hang), 2003780.83, 2.0) << "ring position " << a;
    // Straight down: towards the Earth's centre from the border vertex.
    const glm::dvec3 border = tile.center + glm::dvec3(tile.positions[skirt_ring()[a]]);
    EXPECT_LT(glm::dot(glm::normalize(hang), glm::normalize(border)), -0.99) << "ring position " << a;
  }
}

// Latitude of a Web Mercator row, where y counts tiles from the north and may be a fraction. At
// zoom 1, y = 1 gives sinh(0) and so the equator; y = 0 gives about 85.05 degrees at any zoom.
double mercator_lat_deg(double y, uint8_t z) {
  return std::atan(std::sinh(std::numbers::pi * (1.0 - 2.0 * y / std::ldexp(1.0, z)))) * 180.0 / std::numbers::pi;
}
// Zoom z has 2^z columns starting at 180 degrees west: at zoom 1, x = 1 gives 0.5 * 360 - 180 = 0.
double lon_deg(double x, uint8_t z) { return x / std::ldexp(1.0, z) * 360.0 - 180.0; }

// Earth-centred coordinates in metres, computed by GeographicLib, so the expected positions do not
// rest on the conversion under test.
glm::dvec3 reference_ecef(double lat, double lon, double h) {
  glm::dvec3 p;
  GeographicLib::Geocentric::WGS84().Forward(lat, lon, h, p.x, p.y, p.z);
  return p;
}

TEST(TerrainBuild, GridLiesOnTheEllipsoidAtItsHeights) {
  constexpr double height = 1234.5;
  // A multiple of 1/256, so the encoding is exact. With one height everywhere, the sampled value
  // does not depend on where the tile lies in its elevation tile.
  const Bytes elevation = terrarium_png(4, 4, [](uint32_t, uint32_t) { return height; });
  const Bytes imagery = solid_jpeg(1, 1, 10, 20, 30);
  // From the whole world down to street level, north and south of the equator. The last two are
  // beyond zoom 15 and take their heights from an ancestor.
  const TileKey keys[] = {{0, 0, 0}, {3, 5, 2}, {13, 4301, 2900}, {15, 17000, 11000}, {16, 100, 50000},
                          {17, 4 * 9000 + 3, 4 * 30000 + 1}};
  for (const TileKey& key : keys) {
    SCOPED_TRACE(fmt::format("{}", key));
    const TileKey elevation_key = source_key(key, 15);
    auto tile = build_tile_from_files(key, elevation_key, elevation, imagery);
    ASSERT_TRUE(tile) << tile.error();
    EXPECT_EQ(tile->mip_count, 1u);
    EXPECT_EQ(tile->pixels.size(), 4u);
    // The tile's centre is the middle in Mercator rows, which is not the mean of the two edge
    // latitudes, raised by the height.
    const glm::dvec3 centre = reference_ecef(mercator_lat_deg(key.y + 0.5, key.z), lon_deg(key.x + 0.5, key.z), height);
    EXPECT_LT(glm::distance(tile->center, centre), 1e-3);
    // Offsets in 32-bit floats resolve a millimetre only within a few kilometres of the centre.
    const double tolerance = key.z >= 13 ? 1e-3 : 2.0;
    double worst = 0.0;
    for (int r = 0; r <= 32; ++r) {
      for (int c = 0; c <= 32; ++c) {
        const size_t i = size_t(r * 33 + c);
        ASSERT_EQ(tile->heights[i], float(height));
        const glm::dvec3 expected =
            reference_ecef(mercator_lat_deg(key.y + r / 32.0, key.z), lon_deg(key.x + c / 32.0, key.z), height);
        // Positions are offsets from the tile's centre. They are widened to double before the sum,
        // since a float at the Earth's radius resolves only about half a metre.
        worst = std::max(worst, glm::distance(tile->center + glm::dvec3(tile->positions[i]), expected));
      }
    }
    EXPECT_LT(worst, tolerance);
  }
}

TEST(TerrainBuild, RowZeroIsTheNorthernEdge) {
  // 3000 m in the north-western quarter of the elevation image, sea level elsewhere.
  const Bytes elevation = terrarium_png(8, 8, [](uint32_t col, uint32_t row) { return col < 4 && row < 4 ? 3000.0 : 0.0; });
  const TileKey key{11, 1100, 700};
  auto tile = build_tile_from_files(key, key, elevation, solid_jpeg(2, 2, 0, 0, 0));
  ASSERT_TRUE(tile) << tile.error();
  EXPECT_EQ(tile->heights[0], 3000.0f);      // north-west corner
  // The three corners at zero tell a swap of rows and columns or a flip apart from the right
  // orientation, which one corner alone could not.
  EXPECT_EQ(tile->heights[32], 0.0f);        // north-east
  EXPECT_EQ(tile->heights[32 * 33], 0.0f);   // south-west
  EXPECT_EQ(tile->heights[1088], 0.0f);      // south-east
  // Texture coordinates follow the image: u grows to the east and v to the south.
  EXPECT_EQ(tile->uvs[32], glm::vec2(1.0f, 0.0f));
  EXPECT_EQ(tile->uvs[32 * 33], glm::vec2(0.0f, 1.0f));
  // The north-west corner stands out from the ellipsoid by its height.
  const double lat = mercator_lat_deg(key.y, key.z), lon = lon_deg(key.x, key.z);
  EXPECT_LT(glm::distance(tile->center + glm::dvec3(tile->positions[0]), reference_ecef(lat, lon, 3000.0)), 1e-3);
}

TEST(TerrainBuild, EveryLevelFacesUpWithItsSkirtFacingOutFromTheBorderItDraws) {
  // Rough ground: up to 2 km of relief over a zoom-10 tile.
  std::vector<float> raster(16 * 16);
  const Bytes bumps = noise(raster.size());
  // A byte of at most 255 times 8 gives at most 2040 m.
  for (size_t i = 0; i < raster.size(); ++i) raster[i] = float(bumps[i]) * 8.0f;
  // One tile north of the equator and one south of it (rows below and above 512 at zoom 10),
  // because a winding mistake could show in one hemisphere only.
  for (const TileKey key : {TileKey{10, 530, 350}, TileKey{10, 100, 900}}) {
    const TileData tile = mesh_of(key, raster, 16);
    for (size_t i = 0; i < 1217; ++i) {
      ASSERT_NEAR(glm::length(tile.normals[i]), 1.0f, 1e-5f) << i;
      // Even the steepest slope keeps its normal on the outer side of the Earth.
      ASSERT_GT(glm::dot(glm::dvec3(tile.normals[i]), glm::normalize(tile.center)), 0.0) << i;
    }
    auto world = [&](uint32_t i) { return tile.center + glm::dvec3(tile.positions[i]); };
    const glm::dvec3 up = glm::normalize(tile.center);
    for (int level = 0; level < kTileLods; ++level) {
      SCOPED_TRACE(fmt::format("{} level {}", key, level));
      std::vector<uint32_t> indices;
      append_tile_indices(level, indices);
      // The finest level must be the very list that the mesh builder stored, since both describe
      // the same tile.
      if (level == 0) {
        EXPECT_EQ(indices, tile.indices);
      }
      // Each level halves the cells along a side. Level 0 has 32: 6144 grid indices and 32 * 4 * 6
      // = 768 for the skirt. Level 1 has 16: 1536 and 384.
      const size_t cells = size_t(32 >> level), grid = cells * cells * 6;
      ASSERT_EQ(indices.size(), grid + cells * 4 * 6);
      // The border this level draws: the grid edges that only one of its triangles uses.
      std::map<std::pair<uint32_t, uint32_t>, int> edges;
      for (size_t t = 0; t < grid; t += 3) {
        const glm::dvec3 a = world(indices[t]), b = world(indices[t + 1]), c = world(indices[t + 2]);
        // The cross product points out of the Earth, so the corners run counter-clockwise seen
        // from above.
        ASSERT_GT(glm::dot(glm::cross(b - a, c - a), glm::normalize(a + b + c)), 0.0) << "grid triangle at " << t;
        for (int k = 0; k < 3; ++k) {
          const uint32_t p = indices[t + size_t(k)], q = indices[t + size_t((k + 1) % 3)];
          // Two triangles that share an edge run along it in opposite directions; ordering its
          // ends gives both the same key. An inner edge is counted twice, a border edge once.
          ++edges[{std::min(p, q), std::max(p, q)}];
        }
      }
      std::set<std::pair<uint32_t, uint32_t>> border;
      for (const auto& [edge, uses] : edges)
        if (uses == 1) border.insert(edge);
      std::set<std::pair<uint32_t, uint32_t>> hung;
      for (size_t t = grid; t < indices.size(); t += 3) {
        const glm::dvec3 a = world(indices[t]), b = world(indices[t + 1]), c = world(indices[t + 2]);
        // From the tile's centre to the middle of the triangle. Below, its vertical part is taken
        // away, leaving the horizontal direction out of the tile.
        const glm::dvec3 outward = (a + b + c) / 3.0 - tile.center;
        // Seen from the neighbour's side, where a gap at the border can be seen from.
        ASSERT_GT(glm::dot(glm::cross(b - a, c - a), outward - up * glm::dot(outward, up)), 0.0) << "skirt triangle at " << t;
        for (int k = 0; k < 3; ++k) {
          const uint32_t p = indices[t + size_t(k)], q = indices[t + size_t((k + 1) % 3)];
          // An edge between two grid vertices is where a skirt triangle hangs from the ground.
          if (p < 1089 && q < 1089) hung.insert({std::min(p, q), std::max(p, q)});
        }
      }
      // Equal sets mean that no border edge lacks a skirt and that none hangs elsewhere. A coarser
      // level skips vertices, so its skirt must follow the longer edge it draws: at level 1 from
      // vertex 0 to 2, not by way of 1.
      EXPECT_EQ(hung, border);
    }
  }
}

TEST(TerrainBuild, TheSkirtReachesBelowTheLowestPointOfItsSide) {
  // A hill on the northern border: a neighbour with a coarser edge there may run far below the
  // hilltop, so the skirt under it must reach the foot of the side.
  const TileKey key{12, 2170, 1430};
  std::vector<float> raster(16 * 16, 500.0f);
  // Pixels 6 to 9 of the first row, which is the northern edge. The corners stay at 500 m, so the
  // other three sides are flat.
  for (uint32_t x = 6; x < 10; ++x) raster[x] = 1500.0f;
  const TileData tile = mesh_of(key, raster, 16);
  // The drop depends on the latitude of the tile's middle, in radians: row 1430.5 of 4096 is about
  // 47.6 degrees north.
  const double drop = skirt_drop(key.z, std::atan(std::sinh(std::numbers::pi * (1.0 - 2.0 * (key.y + 0.5) / 4096.0))));
  for (size_t a = 0; a < 128; ++a) {
    const uint32_t g = skirt_ring()[a];
    const glm::dvec3 top = tile.center + glm::dvec3(tile.positions[g]);
    const glm::dvec3 bottom = tile.center + glm::dvec3(tile.positions[1089 + a]);
    const double depth = glm::length(top - bottom);
    // Down to the side's foot (500 m) and the usual drop below it, never less than the usual drop.
    EXPECT_NEAR(depth, double(tile.heights[g]) - 500.0 + drop, 0.5) << "ring position " << a;
  }
}

TEST(TerrainBuild, FullSizeImageryGivesNineLevels) {
  const TileKey key{14, 8800, 5300};
  // The elevation is 2 x 2 and the imagery 256 x 256, so the sizes below show that the tile takes
  // its texture size from the imagery.
  auto tile = build_tile_from_files(key, key, terrarium_png(2, 2, [](uint32_t, uint32_t) { return 10.0; }),
                                    encode_jpeg(256, 256, noise(256 * 256 * 3)));
  ASSERT_TRUE(tile) << tile.error();
  EXPECT_EQ(tile->width, 256u);
  EXPECT_EQ(tile->height, 256u);
  EXPECT_EQ(tile->mip_count, 9u);
  EXPECT_EQ(tile->pixels.size(), 349524u);
}

// ---- Fetch order and the decode check -------------------------------------------------------------

// Serves fixed bytes and, like the tile cache, refuses a file that fails the fetch's check.
struct FakeCache {
  // An error set here stands for a failed download and is returned in place of the bytes. The log
  // records fetches and refusals in the order in which they happen.
  Bytes elevation, imagery;
  std::optional<std::string> elevation_error, imagery_error;
  std::vector<std::string> log;

  TileFiles files() {
    // The returned function keeps a pointer to this object, so the cache must outlive it.
    return TileFiles{[this](const TileSource& source, const TileKey& k, const TileCheck& check) -> engine::Result<Bytes> {
      const std::string name = fmt::format("{} {}/{}/{}", source.name, unsigned(k.z), k.x, k.y);
      log.push_back("fetch " + name);
      const bool is_elevation = source.name == "terrarium";
      const auto& error = is_elevation ? elevation_error : imagery_error;
      // A failed download returns before the check, so it leaves a fetch in the log but no
      // refusal.
      if (error) return engine::Error{*error};
      const Bytes& file = is_elevation ? elevation : imagery;
      // The check gives a message when the file cannot be used. That same message becomes the
      // error of the fetch, which is how the decoder's words reach the caller.
      if (auto unusable = check(file)) {
        log.push_back("refuse " + name);
        return engine::Error{*unusable};
      }
      return file;
    }};
  }
};

TEST(TerrainBuild, FetchesInOrderAndRefusesTheFileThatFailsToDecode) {
  const TileSource elevation{"terrarium", "http://127.0.0.1/{z}/{x}/{y}.png", "png", 15};
  const TileSource imagery{"esri_world_imagery", "http://127.0.0.1/{z}/{y}/{x}", "jpg", 19};
  // x is 36003 and y 20001. Elevation ends at zoom 15 and so comes from 15/9000/5000, while
  // imagery goes to 19 and is fetched under the tile's own key.
  const TileKey key{17, 4 * 9000 + 3, 4 * 5000 + 1};
  const std::string fetch_e = "fetch terrarium 15/9000/5000", discard_e = "refuse terrarium 15/9000/5000";
  const std::string fetch_i = "fetch esri_world_imagery 17/36003/20001";
  const std::string discard_i = "refuse esri_world_imagery 17/36003/20001";
  const Bytes good_elevation = terrarium_png(4, 4, [](uint32_t, uint32_t) { return 100.0; });
  const Bytes good_imagery = solid_jpeg(4, 4, 1, 2, 3);
  const Bytes text = {'n', 'o', 't', ' ', 'f', 'o', 'u', 'n', 'd'};

  // Elevation comes first, and in each failing case the log ends with the file that failed: a bad
  // elevation means that imagery is not asked for. An elevation image that decodes but is not
  // square is refused like a damaged one.
  const struct {
    const char* name;
    Bytes elevation, imagery;
    std::optional<std::string> elevation_error, imagery_error;
    std::string error_start;  // empty: the tile builds
    std::vector<std::string> log;
  } cases[] = {
      {"both good", good_elevation, good_imagery, {}, {}, "", {fetch_e, fetch_i}},
      {"elevation download fails", good_elevation, good_imagery, "HTTP 404", {}, "HTTP 404", {fetch_e}},
      {"elevation is not an image", text, good_imagery, {}, {}, "not a PNG or JPEG image", {fetch_e, discard_e}},
      {"elevation is truncated", truncated(good_elevation), good_imagery, {}, {}, "PNG: ", {fetch_e, discard_e}},
      {"elevation is wider than high", terrarium_png(8, 4, [](uint32_t, uint32_t) { return 1.0; }), good_imagery, {},
       {}, "elevation image is 8x4 pixels, not square", {fetch_e, discard_e}},
      {"elevation is higher than wide", terrarium_png(4, 8, [](uint32_t, uint32_t) { return 1.0; }), good_imagery, {},
       {}, "elevation image is 4x8 pixels, not square", {fetch_e, discard_e}},
      {"imagery download fails", good_elevation, good_imagery, {}, "timed out", "timed out", {fetch_e, fetch_i}},
      {"imagery is truncated", good_elevation, truncated(encode_jpeg(64, 64, noise(64 * 64 * 3))), {}, {}, "JPEG: ",
       {fetch_e, fetch_i, discard_i}},
      {"imagery is not an image", good_elevation, text, {}, {}, "not a PNG or JPEG image",
       {fetch_e, fetch_i, discard_i}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCache cache{c.elevation, c.imagery, c.elevation_error, c.imagery_error, {}};
    auto tile = build_tile_with(key, elevation, imagery, cache.files());
    // Compared before the result, so the order of fetches is reported even when the tile is not as
    // expected.
    EXPECT_EQ(cache.log, c.log);
    if (c.error_start.empty()) {
      ASSERT_TRUE(tile) << tile.error();
      EXPECT_EQ(tile->width, 4u);
      // Vertex 500 is row 15, column 5, well inside the grid; the height is the same everywhere.
      EXPECT_EQ(tile->heights[500], 100.0f);
    } else {
      ASSERT_FALSE(tile);
      EXPECT_EQ(tile.error().substr(0, c.error_start.size()), c.error_start) << tile.error();
    }
  }
}

}  // namespace
