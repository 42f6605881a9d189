// Decoding PNG and JPEG files held in memory into 8-bit RGB or RGBA pixels.
//
// The format is told by the file's leading bytes, not by its name. The size is read from the header
// first, and images above `max_side` on either side are refused before any pixel memory is taken.
// Safe on any thread; every call has its own decoder state.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/result.hpp"

namespace torvane::image {

inline constexpr uint32_t max_side = 4096;

enum class PixelFormat : uint8_t {
  rgb8 = 3,   // alpha, when the file has any, is dropped
  rgba8 = 4,  // alpha 255 where the file has none
};

struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  PixelFormat format = PixelFormat::rgba8;
  std::vector<uint8_t> pixels;  // row-major, row 0 at the top, rows packed back to back
};

inline constexpr uint32_t channels(PixelFormat f) { return uint32_t(f); }

enum class FileFormat : uint8_t { unknown, png, jpeg };
FileFormat detect_format(std::span<const uint8_t> data);

// Any PNG colour type and bit depth (palette, grey, grey + alpha, 16 bits per channel scaled to 8)
// and baseline or progressive JPEG. Errors: "not a PNG or JPEG image", the size refusal, or the
// decoder's own message for damaged data.
engine::Result<Image> decode(std::span<const uint8_t> data, PixelFormat format);

}  // namespace torvane::image
