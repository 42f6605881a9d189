/*
 * Picks a decoder from the leading bytes, and both decoders take the same course: read the header,
 * refuse an oversized image, allocate the pixel buffer, then let the library write straight into
 * it. For PNG a PngReader carries the state, and libpng's callbacks reach it through a user
 * pointer to fetch input and to leave an error message. png_read_header has to succeed before
 * png_read_pixels runs, because it fixes the row layout the buffer is built for.
 */
#include "engine/image_codec.hpp"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <png.h>
#include <turbojpeg.h>

namespace torvane::image {

namespace {

engine::Error too_large(uint64_t width, uint64_t height) {
  return engine::Error{fmt::format("image of {}x{} pixels is larger than {} on a side", width, height, max_side)};
}

// The limit itself passes: 4096x4096 is allowed, 4097x1 is not.
bool size_allowed(uint64_t width, uint64_t height) { return width <= max_side && height <= max_side; }

// ---- PNG -------------------------------------------------------------------------------------------
//
// libpng reports errors by longjmp. The two functions that call setjmp hold only plain C data, so the
// jump never skips a destructor; everything with one lives in their caller.

struct PngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  const uint8_t* data = nullptr;
  size_t size = 0;
  // Bytes already handed to libpng. It stays at or below size, so size - pos cannot wrap.
  size_t pos = 0;
  char message[256] = {};
  uint32_t width = 0, height = 0;
  size_t row_bytes = 0;

  // Also covers the early return where the info struct could not be created; info is then null and
  // only the read struct is freed.
  ~PngReader() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
};

// An error callback must not return to libpng. The text is copied into the reader, cut to 255
// characters, because decode_png builds its Error from there after the jump.
void png_fail(png_structp png, png_const_charp message) {
  auto* reader = static_cast<PngReader*>(png_get_error_ptr(png));
  std::snprintf(reader->message, sizeof reader->message, "%s", message ? message : "unknown error");
  png_longjmp(png, 1);
}

void png_ignore_warning(png_structp, png_const_charp) {}

void png_read_memory(png_structp png, png_bytep out, png_size_t count) {
  auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
  // Comparing with what is left avoids the overflow that pos + count could have. png_error does
  // not return, so the copy is not reached.
  if (count > reader->size - reader->pos) png_error(png, "unexpected end of PNG data");
  std::memcpy(out, reader->data + reader->pos, count);
  reader->pos += count;
}

enum class PngStep { failed, ok, too_large };

// Reads the chunks up to the image data, checks the size, and sets up the conversion to 8-bit RGB(A).
PngStep png_read_header(PngReader* r, PixelFormat format) {
  // Errors raised by the libpng calls below come back here with a non-zero result.
  if (setjmp(png_jmpbuf(r->png))) return PngStep::failed;
  png_set_read_fn(r->png, r, png_read_memory);
  png_read_info(r->png, r->info);
  r->width = png_get_image_width(r->png, r->info);
  r->height = png_get_image_height(r->png, r->info);
  if (!size_allowed(r->width, r->height)) return PngStep::too_large;

  const int colour = png_get_color_type(r->png, r->info);
  const int depth = png_get_bit_depth(r->png, r->info);
  const bool want_alpha = format == PixelFormat::rgba8;
  const bool transparency = png_get_valid(r->png, r->info, PNG_INFO_tRNS) != 0;
  // Expanding a palette also turns its transparency entries into an alpha channel.
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(r->png);
  // Scales to the full range as well as widening: a 4-bit 15 becomes 255.
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(r->png);
  if (transparency && want_alpha && colour != PNG_COLOR_TYPE_PALETTE) png_set_tRNS_to_alpha(r->png);
  // Rounds to the nearest 8-bit value instead of cutting off the low byte: 0x00ff becomes 1, not
  // 0.
  if (depth == 16) png_set_scale_16(r->png);
  if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(r->png);
  // Whether the rows carry alpha after the steps above. A palette with transparency does even when
  // rgb8 is wanted, so it needs stripping; for grey or RGB with tRNS and rgb8, no alpha was made.
  const bool alpha = (colour & PNG_COLOR_MASK_ALPHA) != 0 ||
                     (transparency && (want_alpha || colour == PNG_COLOR_TYPE_PALETTE));
  if (!want_alpha && alpha) png_set_strip_alpha(r->png);
  if (want_alpha && !alpha) png_set_add_alpha(r->png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(r->png);
  // Has to follow all the conversions above; the channel count, depth and row size read below then
  // describe the converted rows, not those in the file.
  png_read_update_info(r->png, r->info);
  if (png_get_channels(r->png, r->info) != channels(format) || png_get_bit_depth(r->png, r->info) != 8)
    png_error(r->png, "unsupported PNG pixel layout");
  r->row_bytes = png_get_rowbytes(r->png, r->info);
  return PngStep::ok;
}

// Sets its own jump target, since the one in png_read_header died when that function returned.
// There must be one row pointer for each image row.
bool png_read_pixels(PngReader* r, png_bytepp rows) {
  if (setjmp(png_jmpbuf(r->png))) return false;
  png_read_image(r->png, rows);
  return true;
}

// Each byte is widened before the shift, as a plain int would overflow for a first byte of 0x80 or
// more. Bytes 00 00 10 00 give 4096.
uint32_t big_endian_u32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

engine::Result<Image> decode_png(std::span<const uint8_t> data, PixelFormat format) {
  // The size is in the IHDR chunk, which must come first; libpng itself only reports it after reading
  // every chunk up to the image data.
  if (data.size() >= 24 && std::memcmp(data.data() + 12, "IHDR", 4) == 0) {
    // The 8-byte signature and the chunk's 4-byte length and 4-byte type come first, so width
    // starts at 16, height at 20, and 24 bytes are enough.
    const uint32_t width = big_endian_u32(data.data() + 16), height = big_endian_u32(data.data() + 20);
    if (!size_allowed(width, height)) return too_large(width, height);
  }
  PngReader reader;
  reader.data = data.data();
  reader.size = data.size();
  // libpng keeps the reader's address for its callbacks, so the reader must not move while the
  // read struct exists.
  reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, png_fail, png_ignore_warning);
  if (!reader.png) return engine::Error{"PNG: out of memory"};
  reader.info = png_create_info_struct(reader.png);
  if (!reader.info) return engine::Error{"PNG: out of memory"};

  switch (png_read_header(&reader, format)) {
    case PngStep::failed: return engine::Error{fmt::format("PNG: {}", reader.message)};
    case PngStep::too_large: return too_large(reader.width, reader.height);
    case PngStep::ok: break;
  }
  const size_t row_bytes = size_t(reader.width) * channels(format);
  // libpng writes whole rows by its own count, so a mismatch would overrun the buffer.
  if (reader.row_bytes != row_bytes) return engine::Error{"PNG: unsupported PNG pixel layout"};

  Image image{reader.width, reader.height, format, std::vector<uint8_t>(row_bytes * reader.height)};
  std::vector<png_bytep> rows(reader.height);
  // Rows point into the pixel vector, which must not be resized before reading ends. With 100
  // pixels of rgb8, row 1 starts at byte 300.
  for (uint32_t y = 0; y < reader.height; ++y) rows[y] = image.pixels.data() + size_t(y) * row_bytes;
  if (!png_read_pixels(&reader, rows.data())) return engine::Error{fmt::format("PNG: {}", reader.message)};
  return image;
}

// ---- JPEG ------------------------------------------------------------------------------------------

struct TjDestroy {
  void operator()(void* handle) const { tjDestroy(handle); }
};

engine::Result<Image> decode_jpeg(std::span<const uint8_t> data, PixelFormat format) {
  std::unique_ptr<void, TjDestroy> tj(tjInitDecompress());
  // Without a handle, the library's last general error is asked for.
  if (!tj) return engine::Error{fmt::format("JPEG: {}", tjGetErrorStr2(nullptr))};
  int width = 0, height = 0, subsampling = 0, colourspace = 0;
  if (tjDecompressHeader3(tj.get(), data.data(), static_cast<unsigned long>(data.size()), &width, &height,
                          &subsampling, &colourspace) != 0)
    return engine::Error{fmt::format("JPEG: {}", tjGetErrorStr2(tj.get()))};
  // Comes before the casts to unsigned, which would turn a negative size into a huge one.
  if (width <= 0 || height <= 0) return engine::Error{"JPEG: image has no pixels"};
  if (!size_allowed(uint64_t(width), uint64_t(height))) return too_large(uint64_t(width), uint64_t(height));

  Image image{uint32_t(width), uint32_t(height), format,
              std::vector<uint8_t>(size_t(width) * size_t(height) * channels(format))};
  // Must match channels(format), which sized the buffer. In the call below, pitch 0 means packed
  // rows, and TJFLAG_LIMITSCANS fails a progressive file with an excessive number of scans.
  const int pixel_format = format == PixelFormat::rgba8 ? TJPF_RGBA : TJPF_RGB;
  // A warning (a truncated or damaged stream) fails too: the caller refetches rather than keep a
  // half-grey picture.
  if (tjDecompress2(tj.get(), data.data(), static_cast<unsigned long>(data.size()), image.pixels.data(), width, 0,
                    height, pixel_format, TJFLAG_LIMITSCANS) != 0)
    return engine::Error{fmt::format("JPEG: {}", tjGetErrorStr2(tj.get()))};
  return image;
}

}  // namespace

FileFormat detect_format(std::span<const uint8_t> data) {
  static constexpr uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  static constexpr uint8_t jpeg_signature[3] = {0xff, 0xd8, 0xff};
  // The length is tested first, so empty or very short input is not read past its end and ends up
  // as unknown.
  if (data.size() >= sizeof png_signature && std::memcmp(data.data(), png_signature, sizeof png_signature) == 0)
    return FileFormat::png;
  if (data.size() >= sizeof jpeg_signature && std::memcmp(data.data(), jpeg_signature, sizeof jpeg_signature) == 0)
    return FileFormat::jpeg;
  return FileFormat::unknown;
}

engine::Result<Image> decode(std::span<const uint8_t> data, PixelFormat format) {
  switch (detect_format(data)) {
    case FileFormat::png: return decode_png(data, format);
    case FileFormat::jpeg: return decode_jpeg(data, format);
    case FileFormat::unknown: break;
  }
  return engine::Error{"not a PNG or JPEG image"};
}

}  // namespace torvane::image
