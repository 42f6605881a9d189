// Reading back the files that a test or a run of the program wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "engine/image_codec.hpp"

namespace torvane::test {

// The whole file; empty when it cannot be read.
inline std::vector<uint8_t> read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A PNG or JPEG file decoded by the program's codec, row 0 at the top. A file that is missing or does
// not decode fails the test (naming the file) and gives an empty image.
inline image::Image read_image(const std::filesystem::path& file, image::PixelFormat format = image::PixelFormat::rgba8) {
  auto decoded = image::decode(read_file(file), format);
  if (decoded.ok()) return std::move(*decoded);
  ADD_FAILURE() << file << ": " << decoded.error();
  return image::Image{0, 0, format, {}};
}

}  // namespace torvane::test
