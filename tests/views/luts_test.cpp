// Colour tables: the cube reader's rules and errors, Hald images, listing, names, sampling and the
// half-float image.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "engine/channel.hpp"
#include "log_capture.hpp"
#include "render/half.hpp"
#include "render/screenshot.hpp"
#include "run_program.hpp"
#include "views/luts.hpp"

using namespace torvane;
using namespace torvane::camera_look;
namespace fs = std::filesystem;

namespace {

// Each line holds the same entry, so the result suits tests that only count entries. There is no
// size keyword; the caller adds it, and size 2 needs 2^3 = 8 lines.
std::string cube_data(int lines) {
  std::string s;
  for (int i = 0; i < lines; ++i) s += "0.5 0.25 1\n";
  return s;
}

// Binary mode keeps bytes and line ends as given. The temporary stream closes at the end of the
// statement, so the file is complete on return.
void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// A Hald image of level L whose pixels are a function of the entry's colour.
void write_hald(const fs::path& p, uint32_t width, uint32_t height, glm::vec3 (*look)(glm::vec3), uint32_t n) {
  std::vector<uint8_t> px;
  for (uint32_t i = 0; i < width * height; ++i) {
    // Red runs fastest, then green, then blue. With n = 4, pixel 27 has red 27 % 4 = 3, green 6 %
    // 4 = 2 and blue 27 / 16 = 1, each then divided by 3. The caller must keep width * height
    // equal to n^3.
    const glm::vec3 c = look(glm::vec3(i % n, (i / n) % n, i / (n * n)) / float(n - 1));
    for (int k = 0; k < 3; ++k) px.push_back(uint8_t(std::lround(glm::clamp(c[k], 0.0f, 1.0f) * 255.0f)));
    px.push_back(255);
  }
  // A failed assertion returns from this helper only; the calling test goes on.
  ASSERT_FALSE(render::write_png_rgba8(p, width, height, px));
}

glm::vec3 invert(glm::vec3 c) { return 1.0f - c; }

// An independent trilinear reference: lerps along red, then green, then blue, in double precision.
glm::dvec3 reference_trilinear(const LutTable& t, glm::dvec3 p) {
  const int n = int(t.size);
  // Red is the fastest index: with n = 5, grid point (1, 2, 3) is entry 1 + 5 * (2 + 5 * 3) = 86.
  auto at = [&](int r, int g, int b) { return glm::dvec3(t.entries[size_t(r + n * (g + n * b))]); };
  glm::dvec3 u = glm::clamp(p, 0.0, 1.0) * double(n - 1);
  // The cell's lower corner stops at n - 2 so that i + 1 stays inside the table. For n = 5 and an
  // input of 1, u is 4, i becomes 3 and f is 1, which selects the last grid point. This needs n >=
  // 2.
  glm::ivec3 i = glm::min(glm::ivec3(glm::floor(u)), glm::ivec3(n - 2));
  const glm::dvec3 f = u - glm::dvec3(i);
  auto lerp_r = [&](int g, int b) { return glm::mix(at(i.x, g, b), at(i.x + 1, g, b), f.x); };
  auto lerp_g = [&](int b) { return glm::mix(lerp_r(i.y, b), lerp_r(i.y + 1, b), f.y); };
  return glm::mix(lerp_g(i.z), lerp_g(i.z + 1), f.z);
}

}  // namespace

TEST(CubeReader, AcceptsAndRefusesAsTheFormatRulesSay) {
  struct Case {
    const char* name;
    std::string text;
    const char* error;  // nullptr: loads
  };
  const std::string eight = cube_data(8);
  // Error texts are compared whole, including the quoted line without its outer spaces.
  // 18446744073709551615 is 2^64 - 1 and still reads as a size, so the entry count has to refuse
  // it; one more no longer fits and is a bad size.
  const Case cases[] = {
      {"size 2, eight entries", "LUT_3D_SIZE 2\n" + eight, nullptr},
      {"seven entries", "LUT_3D_SIZE 2\n" + cube_data(7), "LUT_3D_SIZE 2 but 7 entries"},
      {"no size line", eight, "LUT_3D_SIZE 0 but 8 entries"},
      {"size 1", "LUT_3D_SIZE 1\n0 0 0\n", "LUT_3D_SIZE 1 but 1 entries"},
      {"data before the size", "0.5 0.5 0.5\nLUT_3D_SIZE 2\n" + cube_data(7), nullptr},
      {"plus sign", "LUT_3D_SIZE +2\n" + eight, nullptr},
      {"negative size", "LUT_3D_SIZE -17\n" + eight, "bad LUT_3D_SIZE"},
      {"fractional size", "LUT_3D_SIZE 17.0\n" + eight, "bad LUT_3D_SIZE"},
      {"size without value", "LUT_3D_SIZE\n" + eight, "bad LUT_3D_SIZE"},
      {"lower-case keyword", "lut_3d_size 2\n" + eight, "unexpected line lut_3d_size 2"},
      {"comment after data", "LUT_3D_SIZE 2\n  0 0 0 # black  \n", "unexpected line 0 0 0 # black"},
      {"two numbers", "LUT_3D_SIZE 2\n0 0\n", "expected 3 numbers in 0 0"},
      {"domain with two numbers", "DOMAIN_MIN 0 0\n", "expected 3 numbers in DOMAIN_MIN 0 0"},
      {"domain with a word", "DOMAIN_MAX 1 one 1\n", "'one' is not a number"},
      {"1D table", "LUT_1D_SIZE 2\n", "1D LUTs are not supported"},
      {"input range ignored", "LUT_3D_INPUT_RANGE 0 7\nTITLE \"x\"\n# note\n\nLUT_3D_SIZE 2\n" + eight, nullptr},
      {"CRLF lines", "LUT_3D_SIZE 2\r\n" + std::string("0 0 0\r\n") + cube_data(7), nullptr},
      {"byte-order mark", "\xEF\xBB\xBFLUT_3D_SIZE 2\n" + eight, "unexpected line \xEF\xBB\xBFLUT_3D_SIZE 2"},
      {"not UTF-8", "LUT_3D_SIZE 2\n\xFF\n", "file is not valid UTF-8"},
      {"infinity", "LUT_3D_SIZE 2\ninf 0 0\n" + cube_data(7), "unexpected line inf 0 0"},
      {"NaN", "LUT_3D_SIZE 2\n0 nan 0\n" + cube_data(7), "unexpected line 0 nan 0"},
      {"beyond float range", "LUT_3D_SIZE 2\n1e39 0 0\n" + cube_data(7), "unexpected line 1e39 0 0"},
      {"size beyond 64 bits", "LUT_3D_SIZE 18446744073709551616\n", "bad LUT_3D_SIZE"},
      {"cube of the size overflows", "LUT_3D_SIZE 18446744073709551615\n" + eight,
       "LUT_3D_SIZE 18446744073709551615 but 8 entries"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = parse_cube_text(c.text);
    if (!c.error) {
      // Asserted before the result is dereferenced; a failure here also ends the remaining cases.
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(result->size, 2u);
      EXPECT_EQ(result->entries.size(), 8u);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

TEST(CubeReader, LaterKeywordsReplaceEarlierOnesAndValuesStayUnclamped) {
  // The last size wins: one explicit entry and seven from the helper make the 8 that size 2 needs,
  // where size 3 would need 27.
  const auto t = parse_cube_text("LUT_3D_SIZE 3\nLUT_3D_SIZE 2\n-0.5 2 70000\n" + cube_data(7));
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_EQ(t->entries[0], glm::vec3(-0.5f, 2.0f, 70000.0f));
  // Beyond the half range the image holds infinity of the value's sign.
  const render::Image image = lut_to_image(*t);
  // Four halves, 8 bytes, are the first texel's red, green, blue and alpha. 70000 lies above
  // 65504, the largest finite half, and alpha is 1.
  uint16_t h[4];
  std::memcpy(h, image.pixels.data(), 8);
  EXPECT_EQ(render::half_to_float(h[0]), -0.5f);
  EXPECT_EQ(render::half_to_float(h[2]), INFINITY);
  EXPECT_EQ(render::half_to_float(h[3]), 1.0f);
}

TEST(CubeReader, DomainIsRemappedOntoTheUnitCube) {
  // The file's table is the identity over [0, 2]: an input of 1 reads the middle of its grid.
  std::string text = "DOMAIN_MAX 2 2 2\nLUT_3D_SIZE 3\n";
  for (const glm::vec3& e : identity_lut(3).entries) text += fmt::format("{} {} {}\n", e.r, e.g, e.b);
  const auto t = parse_cube_text(text);
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_EQ(t->size, 3u);
  // 1 is halfway through [0, 2], which is grid position 1 of 0 to 2, where the file's entry is
  // 0.5.
  EXPECT_EQ(sample_lut_trilinear(*t, glm::vec3(1.0f)), glm::vec3(0.5f));
  EXPECT_EQ(sample_lut_trilinear(*t, glm::vec3(0.0f)), glm::vec3(0.0f));
  // A flat domain does not poison the table.
  const auto flat = parse_cube_text("DOMAIN_MIN 0 1 0\nDOMAIN_MAX 1 1 1\nLUT_3D_SIZE 2\n" + cube_data(8));
  ASSERT_TRUE(flat.ok()) << flat.error();
  // One sum checks all three channels, since an infinity or NaN in any of them makes the sum
  // non-finite. Green is the channel at risk: its domain runs from 1 to 1 and has zero width.
  for (const glm::vec3& e : flat->entries) EXPECT_TRUE(std::isfinite(e.x + e.y + e.z));
}

TEST(HaldReader, ShapeDecidesTheTableSize) {
  std::vector<uint8_t> rgb;
  // The pixels are plain grey because only the shape matters here. The reader takes three bytes
  // per pixel, without alpha.
  auto table = [&](uint32_t w, uint32_t h) {
    rgb.assign(size_t(w) * h * 3, 128);
    return hald_to_lut(w, h, rgb);
  };
  // The side L^3 gives a table of size L^2: 512 = 8^3 gives 64, and 512 * 512 = 64^3 pixels fill
  // it exactly. Likewise 64 = 4^3 gives 16.
  EXPECT_EQ(table(512, 512)->size, 64u);
  EXPECT_EQ(table(64, 64)->size, 16u);
  // 500 falls between 7^3 = 343 and 8^3 = 512, so no L fits.
  EXPECT_EQ(table(500, 500).error(), "500x500 is not a Hald CLUT (needs L^3 x L^3)");
  EXPECT_EQ(table(512, 256).error(), "512x256 is not a Hald CLUT (needs L^3 x L^3)");
  EXPECT_EQ(table(1, 1).error(), "1x1 is too small for a Hald CLUT");
}

TEST(LutFiles, ListingLoadingAndTheLoaderThread) {
  const fs::path dir = test::fresh_dir("luts");
  write(dir / "b.CUBE", "LUT_3D_SIZE 2\n" + cube_data(8));
  write(dir / "a.cube", "LUT_3D_SIZE 2\n" + cube_data(7));  // broken: reported, skipped
  // An 8 x 8 image is L = 2 and holds 4^3 = 64 entries. It shares the stem "a" with the broken
  // cube file.
  write_hald(dir / "a.Png", 8, 8, invert, 4);
  write(dir / "c.cub", "");
  write(dir / "d.bak", "");
  // A name that is only a dot and letters has no extension for std::filesystem, so this file is
  // not listed.
  write(dir / ".cube", "");
  fs::create_directory(dir / "e.cube");  // listed, then fails to read
  // Opening a FIFO for reading normally blocks until a writer appears, so the file type must be
  // checked before the open.
  ASSERT_EQ(::mkfifo((dir / "f.cube").c_str(), 0600), 0);  // must not hang the loader
  write(dir / "torvane_x.png", std::string(100, 'x'));  // not an image

  std::vector<std::string> names;
  for (const fs::path& p : list_lut_dir(dir)) names.push_back(p.filename().string());
  // Extensions match in either case, while the order is by byte value: "P" sorts before "c", which
  // puts a.Png ahead of a.cube.
  EXPECT_EQ(names, (std::vector<std::string>{"a.Png", "a.cube", "b.CUBE", "e.cube", "f.cube", "torvane_x.png"}));
  EXPECT_TRUE(list_lut_dir(dir / "missing").empty());
  EXPECT_EQ(parse_cube_lut(dir / "c.cub").error(), "unsupported file type");
  EXPECT_EQ(parse_cube_lut(dir / "e.cube").error(), "not a regular file");

  test::LogCapture logs({"torvane::camera_look"});
  auto [tx, rx] = engine::make_channel<LutMessage>();
  // Called directly on the test's own thread, so its messages wait in the channel until the loop
  // below drains them.
  lut_loader_thread(tx, dir);
  // Gives up the test's own sender. Without this recv would keep waiting after the last message
  // and the loop would not end.
  tx = {};
  std::vector<std::string> loaded;
  while (auto m = rx.recv()) {
    loaded.push_back(m->first);
    // The sources have sizes 4 and 2, so this holds only if the loader resamples before sending.
    EXPECT_EQ(m->second.size, kLutWorkingSize);
  }
  // "a" can only come from a.Png, because a.cube is one entry short.
  EXPECT_EQ(loaded, (std::vector<std::string>{"a", "b"}));
  for (const char* file : {"a.cube: LUT_3D_SIZE 2 but 7 entries", "e.cube: not a regular file", "f.cube: not a regular file",
                           "torvane_x.png: not a PNG image"})
    EXPECT_TRUE(logs.has(fmt::format("warning|LUT {}/{}", dir.string(), file))) << logs.text();
  fs::remove_all(dir);
}

TEST(LutFiles, OversizedFilesAreRefusedUnread) {
  const fs::path dir = test::fresh_dir("luts-big");
  const fs::path big = dir / "big.cube";
  { std::ofstream(big) << "x"; }
  // One byte past the limit tests the boundary itself. The expected message names the size, so
  // that check must come before any parsing.
  fs::resize_file(big, kMaxLutFileBytes + 1);
  EXPECT_EQ(parse_cube_lut(big).error(), "larger than 64 MiB");
  fs::remove_all(dir);
}

TEST(LutNames, DisplayNames) {
  // The prefix is dropped, underscores become spaces and the first letter is raised. Names without
  // the exact lower-case prefix stay untouched.
  EXPECT_EQ(lut_display_name("torvane_golden_hour"), "Golden hour");
  EXPECT_EQ(lut_display_name("my_grade"), "my_grade");
  EXPECT_EQ(lut_display_name("torvane_"), "");
  EXPECT_EQ(lut_display_name("Torvane_x"), "Torvane_x");
  // The first letter takes two bytes in UTF-8, so raising a single byte with an ASCII rule would
  // leave it unchanged.
  EXPECT_EQ(lut_display_name("torvane_\xC3\xA9t\xC3\xA9"), "\xC3\x89t\xC3\xA9");  // été -> Été
}

TEST(LutSampling, TrilinearMatchesAnIndependentReference) {
  // A table with curvature in every channel, so that interpolation errors would show.
  LutTable t = identity_lut(5);
  for (glm::vec3& e : t.entries) e = glm::vec3(e.r * e.g, std::sqrt(e.b), e.r * e.r - e.b);
  // On 5 grid points 0.5 lands exactly on point 2 and 0.37 falls between points at 1.48; -3 and 2
  // must clamp to the ends.
  for (float x : {0.0f, 0.1f, 0.37f, 0.5f, 0.99f, 1.0f, -3.0f, 2.0f})
    for (float y : {0.0f, 0.63f, 1.0f})
      for (float z : {0.25f, 0.8f}) {
        const glm::vec3 got = sample_lut_trilinear(t, {x, y, z});
        const glm::dvec3 want = reference_trilinear(t, {x, y, z});
        EXPECT_NEAR(got.r, want.r, 1e-6) << x << " " << y << " " << z;
        EXPECT_NEAR(got.g, want.g, 1e-6);
        EXPECT_NEAR(got.b, want.b, 1e-6);
      }
  // The last grid point is returned exactly; NaN reads as 0.
  EXPECT_EQ(sample_lut_trilinear(t, glm::vec3(1.0f)), t.entries.back());
  // NaN has to be replaced before the grid index is computed, as converting it to an integer is
  // undefined.
  EXPECT_EQ(sample_lut_trilinear(t, glm::vec3(NAN)), t.entries.front());
  // Resampling keeps an identity an identity and copies at the same size.
  const LutTable big = resample_lut(identity_lut(2), 64);
  // Both corners and an inner point: 4321 = 33 + 64 * (3 + 64 * 1), so red 33, green 3, blue 1.
  for (size_t i : {size_t(0), size_t(4321), big.entries.size() - 1})
    EXPECT_NEAR(glm::length(big.entries[i] - identity_lut(64).entries[i]), 0.0f, 1e-6f);
  EXPECT_EQ(resample_lut(t, 5).entries, t.entries);
}

// Halves just above 1 are 2^-10 apart, so 1.00048828125 is midway between 0x3c00 and 0x3c01 and
// goes to the even 0x3c00, while 1.00146484375 goes up to 0x3c02. At the top the step is 32: 65519
// still rounds to 65504, but the tie at 65520 becomes infinity.
TEST(HalfFloats, RoundToNearestEven) {
  struct Case {
    float value;
    uint16_t half;
  } cases[] = {{0.0f, 0x0000},       {-0.0f, 0x8000},        {1.0f, 0x3c00},        {-2.0f, 0xc000},
               {65504.0f, 0x7bff},   {65519.0f, 0x7bff},     {65520.0f, 0x7c00},    {-1e9f, 0xfc00},
               {INFINITY, 0x7c00},   {5.9604645e-8f, 0x0001}, {2.9802322e-8f, 0x0000},  // tie to even: 0
               {1.0009765625f, 0x3c01}, {1.00048828125f, 0x3c00}, {1.00146484375f, 0x3c02}};  // ties
  // Comparing bits rather than values tells -0 from 0.
  for (const Case& c : cases) EXPECT_EQ(render::float_to_half(c.value), c.half) << c.value;
  EXPECT_TRUE(std::isnan(render::half_to_float(render::float_to_half(NAN))));
  // Every half is exactly representable as a float, so the round trip must return the same bits.
  // The range covers zero, subnormals and normal values, and stops before infinity at 0x7c00.
  for (uint32_t h = 0; h < 0x7c00; h += 7) EXPECT_EQ(render::float_to_half(render::half_to_float(uint16_t(h))), h);
}
