/*
 * Turns the table files of a directory into colour tables of one size and sends them over a
 * channel. lut_loader_thread drives the work: it lists the files, has parse_cube_lut read each one
 * through the text or the Hald reader, resamples the result and sends it. Errors travel back as
 * Result texts, and the loader logs them and goes on with the next file. Both readers store the
 * entries with red running fastest, an order the sampler and lut_to_image depend on.
 */
#include "views/luts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>

#include "engine/env.hpp"
#include "engine/image_codec.hpp"
#include "engine/log.hpp"
#include "engine/numeric.hpp"
#include "render/half.hpp"

namespace torvane::camera_look {

namespace fs = std::filesystem;
using engine::Error;
using engine::Result;

namespace {

auto log() { return engine::logger("torvane::camera_look"); }

// The lower-cased extension of a file name, empty when it has none (or it is not UTF-8).
std::string extension_of(const fs::path& path) {
  const std::string ext = path.filename().extension().string();
  // A name ending in a bare dot has the extension ".", which counts as none.
  if (ext.size() < 2 || !engine::is_valid_utf8(ext)) return {};
  std::string lower = ext.substr(1);
  // Only ASCII letters are changed, so the result does not depend on the locale.
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return lower;
}

// The whole file, if it is a regular file of at most kMaxLutFileBytes. Opening does not block on a
// FIFO, and the kind is checked on the opened file itself.
Result<std::string> read_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Error{std::strerror(errno)};
  // Closes the descriptor on every return below, the error returns included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Error{std::strerror(errno)};
  if (!S_ISREG(st.st_mode)) return Error{"not a regular file"};
  // Checked before the buffer is sized, so the limit also bounds the allocation.
  if (uint64_t(st.st_size) > kMaxLutFileBytes) return Error{fmt::format("larger than {} MiB", kMaxLutFileBytes >> 20)};
  std::string data;
  data.resize(size_t(st.st_size));
  size_t done = 0;
  // A read may deliver less than asked for, so it is repeated until the size seen by fstat is
  // reached. Bytes appended to the file after that are not read.
  while (done < data.size()) {
    const ssize_t n = ::read(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error{std::strerror(errno)};
    if (n == 0) break;  // shrank while reading
    done += size_t(n);
  }
  data.resize(done);
  return data;
}

// The white-space separated tokens of a line (white space as engine::trim_ws knows it).
std::vector<std::string_view> tokens_of(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0, start = std::string_view::npos;
  while (i < line.size()) {
    const unsigned char lead = static_cast<unsigned char>(line[i]);
    // The byte length of a code point, from its lead byte (0xE2 gives 3). White space can take
    // several bytes, so the line is stepped by whole code points. This needs valid UTF-8, which
    // parse_cube_text checks first.
    const size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    const std::string_view cp = line.substr(i, len);
    const bool space = engine::trim_ws(cp).empty();
    if (space && start != std::string_view::npos) {
      out.push_back(line.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  // The last token has no white space after it to close it.
  if (start != std::string_view::npos) out.push_back(line.substr(start));
  return out;
}

// Upper case of one code point for the letters of Latin-1, Greek and Cyrillic (others stay as they are).
char32_t upper_case(char32_t c) {
  // In these ranges the capital lies 0x20 lower. The two exceptions have no capital there: 0xF7 is
  // the division sign, and 0x3C2 is the final sigma.
  if ((c >= U'a' && c <= U'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) ||
      (c >= 0x430 && c <= 0x44F))
    return c - 0x20;
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  return c;
}

// Each continuation byte carries six bits, the highest first: 0xC9 becomes C3 89.
std::string utf8_encode(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
  return out;
}

std::string number_error(std::string_view token) { return fmt::format("'{}' is not a number", token); }

bool all_finite(const LutTable& table) {
  return std::all_of(table.entries.begin(), table.entries.end(),
                     [](const glm::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); });
}

}  // namespace

std::vector<fs::path> list_lut_dir(const fs::path& dir) {
  std::vector<fs::path> paths;
  std::error_code ec;
  // The error-code form reports an unreadable directory through ec instead of throwing.
  fs::directory_iterator it(dir, ec);
  if (ec) return paths;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A failure part of the way through keeps the names found so far.
    if (ec) break;
    const fs::path path = dir / it->path().filename();
    const std::string ext = extension_of(path);
    // Only the name is tested here; a directory called "x.png" is listed and then refused by
    // read_file.
    if (ext == "cube" || ext == "png") paths.push_back(path);
  }
  // Directory order is unspecified; sorting makes the load order repeatable.
  std::sort(paths.begin(), paths.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  return paths;
}

Result<LutTable> parse_cube_text(std::string_view text) {
  if (!engine::is_valid_utf8(text)) return Error{"file is not valid UTF-8"};
  uint64_t n = 0;
  glm::vec3 domain_min(0.0f), domain_max(1.0f);
  std::vector<glm::vec3> entries;
  const uint64_t max_entries = uint64_t(kMaxLutSize) * kMaxLutSize * kMaxLutSize;

  for (std::string_view raw : engine::split(text, '\n')) {
    // Takes off the carriage return of files with CRLF line ends.
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    const std::string_view line = engine::trim_ws(raw);
    if (line.empty() || line.front() == '#') continue;
    const std::vector<std::string_view> tokens = tokens_of(line);
    // The trimmed line is not empty, so there is at least one token.
    const std::string_view key = tokens.front();
    if (key == "TITLE" || key == "LUT_3D_INPUT_RANGE" || key == "LUT_1D_INPUT_RANGE") continue;
    if (key == "LUT_1D_SIZE") return Error{"1D LUTs are not supported"};
    if (key == "LUT_3D_SIZE") {
      const std::optional<uint64_t> size = tokens.size() > 1 ? engine::parse_u64(tokens[1]) : std::nullopt;
      if (!size) return Error{"bad LUT_3D_SIZE"};
      // Kept without a range check, because a later line may replace it; the checks follow the
      // loop.
      n = *size;
      continue;
    }
    if (key == "DOMAIN_MIN" || key == "DOMAIN_MAX") {
      std::vector<float> values;
      for (size_t i = 1; i < tokens.size(); ++i) {
        const auto v = engine::parse_f32(tokens[i]);
        if (!v) return Error{number_error(tokens[i])};
        values.push_back(*v);
      }
      if (values.size() != 3) return Error{fmt::format("expected 3 numbers in {}", line)};
      (key == "DOMAIN_MIN" ? domain_min : domain_max) = {values[0], values[1], values[2]};
      continue;
    }
    std::vector<float> values;
    for (std::string_view token : tokens) {
      const auto v = engine::parse_f32(token);
      // An unknown keyword ends up here, since it does not parse as a number.
      if (!v) return Error{fmt::format("unexpected line {}", line)};
      values.push_back(*v);
    }
    if (values.size() != 3) return Error{fmt::format("expected 3 numbers in {}", line)};
    // Tested before the entry is added, which limits memory even when no size line has been read.
    if (entries.size() >= max_entries) return Error{fmt::format("more than {} entries", max_entries)};
    entries.emplace_back(values[0], values[1], values[2]);
  }

  uint64_t cube = 0;
  // The size comes from the file and can be any 64-bit number, so the cube is computed with
  // overflow checks. A size of 2^22 would otherwise wrap to 0 and match a file without entries. A
  // missing size line leaves n at 0, which the next test refuses.
  const bool fits = !__builtin_mul_overflow(n, n, &cube) && !__builtin_mul_overflow(cube, n, &cube);
  if (n < 2 || !fits || cube != entries.size()) return Error{fmt::format("LUT_3D_SIZE {} but {} entries", n, entries.size())};
  if (n > kMaxLutSize) return Error{fmt::format("LUT_3D_SIZE {} is above the limit of {}", n, kMaxLutSize)};

  LutTable table{uint32_t(n), std::move(entries)};
  if (domain_min != glm::vec3(0.0f) || domain_max != glm::vec3(1.0f)) {
    // Remap onto the unit domain. A channel whose domain is flat reads the table's edge (NaN and
    // infinities clamp like any coordinate outside [0, 1]).
    LutTable remapped = identity_lut(table.size);
    // Each p starts as an input colour on the unit grid and is replaced by the table's output for
    // it. With a domain of 0 to 2, an input of 1 reads the table at 0.5, its middle.
    for (glm::vec3& p : remapped.entries) p = sample_lut_trilinear(table, (p - domain_min) / (domain_max - domain_min));
    table = std::move(remapped);
  }
  if (!all_finite(table)) return Error{"a value is not a finite number"};
  return table;
}

Result<LutTable> hald_to_lut(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb) {
  // The rounded cube root is only a candidate; cubing it again shows whether the width is an exact
  // cube. A width of 512 gives level 8 and a table of size 64, and 512 x 512 pixels are exactly
  // 64^3 entries.
  const long level = std::lround(std::cbrt(double(width)));
  if (width != height || uint64_t(level) * uint64_t(level) * uint64_t(level) != width)
    return Error{fmt::format("{}x{} is not a Hald CLUT (needs L^3 x L^3)", width, height)};
  const uint32_t n = uint32_t(level * level);
  // Catches widths 0 and 1, which pass the cube test.
  if (n < 2) return Error{fmt::format("{}x{} is too small for a Hald CLUT", width, height)};
  if (n > kMaxLutSize) return Error{fmt::format("Hald CLUT of size {} is above the limit of {}", n, kMaxLutSize)};
  if (rgb.size() != size_t(width) * height * 3) return Error{"pixel data does not match the image size"};
  LutTable table{n, {}};
  table.entries.resize(size_t(width) * height);
  // Pixels in row order are already in table order, so the index carries over unchanged.
  for (size_t i = 0; i < table.entries.size(); ++i)
    table.entries[i] = glm::vec3(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]) / 255.0f;
  return table;
}

Result<LutTable> parse_cube_lut(const fs::path& path) {
  const std::string ext = extension_of(path);
  // Tested before the file is opened.
  if (ext != "cube" && ext != "png") return Error{"unsupported file type"};
  Result<std::string> data = read_file(path);
  if (!data) return Error{data.error()};
  if (ext == "cube") return parse_cube_text(*data);

  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(data->data()), data->size());
  // The content has to agree with the extension; another image format named ".png" is refused.
  if (image::detect_format(bytes) != image::FileFormat::png) return Error{"not a PNG image"};
  // Asks for three bytes per pixel, the layout hald_to_lut expects.
  Result<image::Image> decoded = image::decode(bytes, image::PixelFormat::rgb8);
  if (!decoded) return Error{decoded.error()};
  return hald_to_lut(decoded->width, decoded->height, decoded->pixels);
}

// Needs a size of at least 2; a size of 1 would divide 0 by 0.
LutTable identity_lut(uint32_t size) {
  LutTable table{size, {}};
  table.entries.reserve(size_t(size) * size * size);
  const float last = float(size - 1);
  for (uint32_t b = 0; b < size; ++b)
    for (uint32_t g = 0; g < size; ++g)
      for (uint32_t r = 0; r < size; ++r) table.entries.emplace_back(float(r) / last, float(g) / last, float(b) / last);
  return table;
}

// Blends the eight entries around the point. The table needs a size of at least 2, or n - 2 below
// wraps around.
glm::vec3 sample_lut_trilinear(const LutTable& table, glm::vec3 point) {
  const uint32_t n = table.size;
  uint32_t index[3];
  float frac[3];
  for (int axis = 0; axis < 3; ++axis) {
    // fmax returns its other operand when one is NaN, which is how NaN becomes 0.
    const float u = std::fmin(std::fmax(point[axis], 0.0f), 1.0f) * float(n - 1);
    // The lower corner stops at n - 2 so that its upper neighbour exists. For n = 64 a coordinate
    // of 1 gives u = 63, index 62 and fraction 1, which reads entry 63 alone.
    index[axis] = std::min(engine::saturating_cast<uint32_t>(std::floor(u)), n - 2);
    frac[axis] = u - float(index[axis]);
  }
  glm::vec3 sum(0.0f);
  for (uint32_t c = 0; c < 2; ++c)
    for (uint32_t b = 0; b < 2; ++b)
      for (uint32_t a = 0; a < 2; ++a) {
        // The product of one share per axis; the eight weights add up to 1.
        const float w = (a ? frac[0] : 1.0f - frac[0]) * (b ? frac[1] : 1.0f - frac[1]) * (c ? frac[2] : 1.0f - frac[2]);
        const size_t i = (index[0] + a) + size_t(n) * ((index[1] + b) + size_t(n) * (index[2] + c));
        sum += table.entries[i] * w;
      }
  return sum;
}

LutTable resample_lut(const LutTable& table, uint32_t size) {
  // Returns an exact copy, without rounding from interpolation.
  if (size == table.size) return table;
  LutTable out = identity_lut(size);
  // The identity entry is the point to sample, and the result overwrites it.
  for (glm::vec3& p : out.entries) p = sample_lut_trilinear(table, p);
  return out;
}

render::Image lut_to_image(const LutTable& table) {
  render::Image image;
  image.width = image.height = image.depth = table.size;
  image.format = render::ImageFormat::Rgba16Float;
  image.sampler.linear = true;
  // Keeps filtering at the border from mixing in the colours of the opposite side.
  image.sampler.clamp_to_edge = true;
  image.sampler.max_anisotropy = 1.0f;
  // Four half floats of two bytes each make 8 bytes per texel.
  image.pixels.resize(table.entries.size() * 8);
  const uint16_t one = render::float_to_half(1.0f);
  for (size_t i = 0; i < table.entries.size(); ++i) {
    const uint16_t texel[4] = {render::float_to_half(table.entries[i].r), render::float_to_half(table.entries[i].g),
                               render::float_to_half(table.entries[i].b), one};
    std::memcpy(image.pixels.data() + 8 * i, texel, sizeof texel);
  }
  return image;
}

std::string lut_display_name(std::string_view stem) {
  constexpr std::string_view prefix = "torvane_";
  if (stem.substr(0, prefix.size()) != prefix) return std::string(stem);
  std::string rest(stem.substr(prefix.size()));
  std::replace(rest.begin(), rest.end(), '_', ' ');
  // A stem of just the prefix gives an empty name.
  if (rest.empty()) return rest;
  // The first code point (stems are valid UTF-8), two bytes at most for the letters that change.
  const unsigned char lead = static_cast<unsigned char>(rest[0]);
  if (lead < 0x80) return utf8_encode(upper_case(lead)) + rest.substr(1);
  if ((lead & 0xE0) == 0xC0 && rest.size() >= 2) {
    // Joins the five payload bits of the first byte with the six of the second: C3 A9 gives 0xE9,
    // which upper_case turns into 0xC9.
    const char32_t c = char32_t(lead & 0x1F) << 6 | char32_t(rest[1] & 0x3F);
    return utf8_encode(upper_case(c)) + rest.substr(2);
  }
  return rest;
}

void lut_loader_thread(engine::Sender<LutMessage> sender, const fs::path& dir) {
  for (const fs::path& path : list_lut_dir(dir)) {
    const std::string stem = path.stem().string();
    // Replaces a stem that is empty or not UTF-8, since lut_display_name counts on valid UTF-8.
    const std::string name = stem.empty() || !engine::is_valid_utf8(stem) ? "?" : stem;
    Result<LutTable> table = parse_cube_lut(path);
    if (!table) {
      log()->warn("LUT {}: {}", path.string(), table.error());
      continue;
    }
    // Sent one by one, so earlier tables can be received while later files are still being read.
    sender.send(LutMessage{name, resample_lut(*table, kLutWorkingSize)});  // a closed channel drops it
  }
}

}  // namespace torvane::camera_look
