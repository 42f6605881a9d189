// The three tileable noise fields the cloud layer is made of, and the noise functions behind them.
//
//   weather map    512 × 512 texels, 2 bytes each: coverage, cloud type; texel (x, y) at 2 (x + 512 y)
//   shape volume   128³ texels, 1 byte: the billowy body; texel (x, y, z) at x + 128 y + 16384 z
//   detail volume  128³ texels, 1 byte: erodes the edges (only the shaders use it)
//
// Bytes 0..255 stand for 0..1. Every field repeats seamlessly at its edges: the noise functions wrap
// their lattice cells with a period, so cell -1 and cell period-1 are the same cell.
//
// Each field is baked in parallel: the texels are cut into at most T contiguous chunks of
// ceil(texels / T) texels, one thread per chunk. The bytes do not depend on T.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <glm/glm.hpp>

namespace torvane::clouds {

inline constexpr std::uint32_t kWeatherSize = 512;
inline constexpr std::uint32_t kVolumeSize = 128;
inline constexpr std::size_t kWeatherBytes = std::size_t(kWeatherSize) * kWeatherSize * 2;
inline constexpr std::size_t kVolumeBytes = std::size_t(kVolumeSize) * kVolumeSize * kVolumeSize;

// Hash of a lattice cell (coordinates already wrapped into their period) and a seed.
std::uint32_t cell_hash(std::uint32_t cx, std::uint32_t cy, std::uint32_t cz, std::uint32_t seed);

// Periodic gradient noise, roughly in [-1, 1]; 0 at lattice points. Periods must be > 0.
float tileable_gradient_noise(glm::vec3 p, glm::ivec3 period, std::uint32_t seed);
// Periodic cellular noise: 1 at a feature point, falling to 0 one cell away from the nearest one.
float tileable_cellular_noise(glm::vec3 p, glm::ivec3 period, std::uint32_t seed);

// The threads a bake uses by default: the logical processors, or 4 when the system reports none.
unsigned default_bake_threads();

// One chunk of a parallel bake: texels [first, first + count).
struct BakeChunk {
  std::size_t first = 0, count = 0;
};
// The chunks `texels` texels are cut into for `threads` threads (0 counts as 1).
std::vector<BakeChunk> bake_chunks(std::size_t texels, unsigned threads);

// The fields; nothing when a worker thread could not be started or failed. `threads` 0 means
// default_bake_threads().
std::optional<std::vector<std::uint8_t>> bake_weather_map(unsigned threads = 0);
std::optional<std::vector<std::uint8_t>> bake_shape_field(unsigned threads = 0);
std::optional<std::vector<std::uint8_t>> bake_detail_field(unsigned threads = 0);

}  // namespace torvane::clouds
