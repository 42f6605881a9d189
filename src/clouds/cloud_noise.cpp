/*
 * Computes the three byte fields of repeating noise on worker threads. Each bake function hands
 * parallel_bake a lambda that turns a texel index into coordinates between 0 and 1, samples noise
 * at several frequencies and mixes the results into bytes. A frequency is a whole number that also
 * serves as the lattice period, which makes opposite edges meet. Randomness comes from cell_hash
 * alone, so a texel depends only on its index. Workers write disjoint ranges and share just a
 * failure flag; once it is set, the whole field is discarded.
 */
#include "clouds/cloud_noise.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <system_error>
#include <thread>

#include "engine/numeric.hpp"

namespace torvane::clouds {

namespace {

constexpr float kMask24 = 16777215.0f;  // 2^24 - 1

// c mod period as the non-negative remainder.
std::uint32_t wrap(std::int64_t c, std::int32_t period) {
  const std::int64_t p = period;
  // % keeps the sign of the dividend, hence the second step: -1 with period 4 gives -1, then 3.
  return std::uint32_t(((c % p) + p) % p);
}

float unit24(std::uint32_t bits) { return float(bits & 0xFFFFFFu) / kMask24; }

// Slope and curvature are zero at 0 and 1, so neighbouring cells join without a visible crease;
// fade(0.5) is 0.5.
float fade(float t) { return t * t * t * (t * (6.0f * t - 15.0f) + 10.0f); }
float lerp(float a, float b, float t) { return a + (b - a) * t; }

// One cell of the lattice: its integer corner and the point's place inside it.
struct Cell {
  // 64 bits wide, so stepping to a neighbour cannot overflow even from a saturated 32-bit corner.
  glm::i64vec3 index;
  glm::vec3 fraction;
};

// Floor, not truncation, keeps the fraction non-negative: -0.25 lies in cell -1 at 0.75.
Cell cell_of(glm::vec3 p) {
  const glm::vec3 f = glm::floor(p);
  return {glm::i64vec3(engine::saturating_cast<std::int32_t>(f.x), engine::saturating_cast<std::int32_t>(f.y),
                       engine::saturating_cast<std::int32_t>(f.z)),
          p - f};
}

// Truncates: 0.5 becomes 127, and only 1 or more reaches 255.
std::uint8_t to_byte(float v) { return std::uint8_t(std::clamp(v, 0.0f, 1.0f) * 255.0f); }

// Fills `out` (bytes_per_texel bytes per texel) by calling texel(i, bytes) for every texel, on one
// thread per chunk. False when a thread could not be started or a texel threw.
bool parallel_bake(std::vector<std::uint8_t>& out, std::size_t bytes_per_texel, unsigned threads,
                   const std::function<void(std::size_t texel, std::uint8_t* bytes)>& texel) {
  const std::size_t texels = out.size() / bytes_per_texel;
  const auto chunks = bake_chunks(texels, threads == 0 ? default_bake_threads() : threads);
  std::atomic<bool> failed{false};
  std::vector<std::thread> workers;
  // Reserved so that growing the vector cannot throw while workers run; destroying a joinable
  // std::thread ends the program.
  workers.reserve(chunks.size());
  for (const BakeChunk& chunk : chunks) {
    // Each worker owns a copy of its chunk. The rest is captured by reference, which holds because
    // every worker is joined before this function returns.
    auto work = [&, chunk] {
      try {
        // Checking the flag at each texel stops the other workers early. Relaxed order is enough,
        // since join orders the written bytes.
        for (std::size_t i = chunk.first; i < chunk.first + chunk.count && !failed.load(std::memory_order_relaxed); ++i)
          texel(i, out.data() + i * bytes_per_texel);
      } catch (...) {
        // An exception leaving a thread's function would terminate the program.
        failed = true;
      }
    };
    try {
      workers.emplace_back(work);
    } catch (const std::system_error&) {
      // Workers already started see the flag, stop and are joined below.
      failed = true;
      break;
    }
  }
  for (std::thread& t : workers) t.join();
  return !failed;
}

}  // namespace

std::uint32_t cell_hash(std::uint32_t cx, std::uint32_t cy, std::uint32_t cz, std::uint32_t seed) {
  // A different odd factor per input keeps swapped coordinates from cancelling or colliding
  // trivially; the shifts and multiplications below spread high bits into low ones. Unsigned
  // overflow wraps.
  std::uint32_t h = (cx * 0x8DA6B343u) ^ (cy * 0xD8163841u) ^ (cz * 0xCB1AB31Fu) ^ (seed * 0x9E3779B9u);
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h;
}

float tileable_gradient_noise(glm::vec3 p, glm::ivec3 period, std::uint32_t seed) {
  const Cell cell = cell_of(p);
  const glm::vec3 f = cell.fraction;
  float corner[8];
  for (int n = 0; n < 8; ++n) {
    // The bits of n pick the corner: n = 5 is dx 1, dy 0, dz 1. The interpolation below relies on
    // this order.
    const int dx = n & 1, dy = (n >> 1) & 1, dz = (n >> 2) & 1;
    const std::uint32_t h = cell_hash(wrap(cell.index.x + dx, period.x), wrap(cell.index.y + dy, period.y),
                                      wrap(cell.index.z + dz, period.z), seed);
    // One hash supplies all three components, through rotated and mixed copies of its bits.
    glm::vec3 g(unit24(h) * 2.0f - 1.0f, unit24((std::rotl(h, 13) & 0xFFFFFFu) ^ (h >> 8)) * 2.0f - 1.0f,
                unit24((std::rotl(h, 7) & 0xFFFFFFu) ^ 0xD1E995u) * 2.0f - 1.0f);
    const float inverse = 1.0f / std::sqrt(g.x * g.x + g.y * g.y + g.z * g.z);
    // A zero-length gradient has an infinite inverse and becomes zero instead of NaN.
    g = std::isfinite(inverse) && inverse > 0.0f ? g * inverse : glm::vec3(0.0f);
    corner[n] = g.x * (f.x - float(dx)) + g.y * (f.y - float(dy)) + g.z * (f.z - float(dz));
  }
  const float sx = fade(f.x), sy = fade(f.y), sz = fade(f.z);
  const float x0 = lerp(corner[0], corner[1], sx), x1 = lerp(corner[2], corner[3], sx);
  const float x2 = lerp(corner[4], corner[5], sx), x3 = lerp(corner[6], corner[7], sx);
  const float y0 = lerp(x0, x1, sy), y1 = lerp(x2, x3, sy);
  return lerp(y0, y1, sz) * 1.4f;
}

float tileable_cellular_noise(glm::vec3 p, glm::ivec3 period, std::uint32_t seed) {
  const Cell cell = cell_of(p);
  float nearest = std::numeric_limits<float>::max();
  for (int dz = -1; dz <= 1; ++dz)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        // The 27 cells suffice: a feature point two cells away is at least 1 from p, where the
        // result is 0 anyway.
        const glm::i64vec3 c = cell.index + glm::i64vec3(dx, dy, dz);
        const std::uint32_t h = cell_hash(wrap(c.x, period.x), wrap(c.y, period.y), wrap(c.z, period.z), seed);
        // The feature point sits in the unwrapped cell, so distances are measured across the seam.
        const glm::vec3 feature(float(c.x) + unit24(h), float(c.y) + unit24(std::rotl(h, 11)),
                                float(c.z) + unit24(std::rotl(h, 22)));
        const glm::vec3 d = feature - p;
        const float d2 = d.x * d.x + d.y * d.y + d.z * d.z;
        if (d2 < nearest) nearest = d2;  // NaN never compares smaller
      }
  return std::clamp(1.0f - std::sqrt(nearest), 0.0f, 1.0f);
}

unsigned default_bake_threads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 4u : n;
}

std::vector<BakeChunk> bake_chunks(std::size_t texels, unsigned threads) {
  const std::size_t t = std::max(1u, threads);
  // Rounded up: 262144 texels for 3 threads give chunks of 87382, 87382 and 87380. With more
  // threads than texels the size is 1 and fewer chunks result.
  const std::size_t size = (texels + t - 1) / t;
  std::vector<BakeChunk> chunks;
  for (std::size_t first = 0; first < texels; first += size) chunks.push_back({first, std::min(size, texels - first)});
  return chunks;
}

std::optional<std::vector<std::uint8_t>> bake_weather_map(unsigned threads) {
  constexpr std::int32_t kFlat = 1048576;  // a third period that never wraps: the map is 2D
  std::vector<std::uint8_t> out(kWeatherBytes, 0);
  const bool ok = parallel_bake(out, 2, threads, [](std::size_t i, std::uint8_t* bytes) {
    // Samples texel centres: texel 513 is column 1 of row 1, so u and v are both 1.5 / 512.
    const float u = (float(i % kWeatherSize) + 0.5f) / float(kWeatherSize);
    const float v = (float(i / kWeatherSize) + 0.5f) / float(kWeatherSize);
    auto g = [&](std::int32_t f, std::uint32_t seed) {
      return tileable_gradient_noise({float(f) * u, float(f) * v, 0.0f}, {f, f, kFlat}, seed);
    };
    const float w = tileable_cellular_noise({12.0f * u, 12.0f * v, 0.0f}, {12, 12, kFlat}, 21);
    const float fbm = 0.5f * g(4, 20) + 0.25f * g(8, 21) + 0.125f * g(16, 22) + 0.0625f * g(32, 23);
    // With fbm 0 and w 0.5 this is 0.325 + 0.225 - 0.1 = 0.45, stored as 114.
    const float c = 0.65f * (0.9f * fbm + 0.5f) + 0.45f * w - 0.1f;
    // Type leans on coverage: c = 0.55 with no noise gives 0.5, and denser places score higher.
    const float t = (c - 0.55f) * 0.6f + 0.7f * g(3, 30) + 0.5f;
    bytes[0] = to_byte(c);
    bytes[1] = to_byte(t);
  });
  if (!ok) return std::nullopt;
  return out;
}

namespace {

// Texel i of a 128³ volume as (u, v, w) at texel centres.
glm::vec3 volume_coords(std::size_t i) {
  const std::size_t n = kVolumeSize;
  // x runs fastest, then y, then z: texel 16513 is (1, 1, 1).
  return (glm::vec3(float(i % n), float((i / n) % n), float(i / (n * n))) + 0.5f) / float(n);
}

float gradient_at(glm::vec3 uvw, std::int32_t f, std::uint32_t seed) {
  return tileable_gradient_noise(uvw * float(f), glm::ivec3(f), seed);
}
float cellular_at(glm::vec3 uvw, std::int32_t f, std::uint32_t seed) {
  return tileable_cellular_noise(uvw * float(f), glm::ivec3(f), seed);
}

// x remapped from [low, 1] to [0, 1], clamped.
float remap_from(float x, float low) { return std::clamp((x - low) / (1.0f - low), 0.0f, 1.0f); }

}  // namespace

std::optional<std::vector<std::uint8_t>> bake_shape_field(unsigned threads) {
  std::vector<std::uint8_t> out(kVolumeBytes, 0);
  const bool ok = parallel_bake(out, 1, threads, [](std::size_t i, std::uint8_t* byte) {
    const glm::vec3 p = volume_coords(i);
    const float pf = 0.6f * gradient_at(p, 4, 3) + 0.3f * gradient_at(p, 8, 4) + 0.1f * gradient_at(p, 16, 5);
    const float pn = 0.5f * pf + 0.5f;
    const float w1 = 0.625f * cellular_at(p, 4, 6) + 0.25f * cellular_at(p, 8, 7) + 0.125f * cellular_at(p, 16, 8);
    // The weights of w1 sum to 1, so the lower bound lies in [-1, 0] and the divisor in remap_from
    // between 1 and 2. For pn = 0.4, a w1 of 1 leaves 0.4 and a w1 of 0.5 gives 0.9 / 1.5 = 0.6.
    const float e1 = remap_from(pn, w1 - 1.0f);
    const float w2 = 0.625f * cellular_at(p, 8, 9) + 0.25f * cellular_at(p, 16, 10) + 0.125f * cellular_at(p, 32, 11);
    *byte = to_byte(remap_from(e1, w2 - 1.0f));
  });
  if (!ok) return std::nullopt;
  return out;
}

// Cellular noise alone, with seeds the shape volume does not use, so the two patterns do not line
// up.
std::optional<std::vector<std::uint8_t>> bake_detail_field(unsigned threads) {
  std::vector<std::uint8_t> out(kVolumeBytes, 0);
  const bool ok = parallel_bake(out, 1, threads, [](std::size_t i, std::uint8_t* byte) {
    const glm::vec3 p = volume_coords(i);
    *byte = to_byte(0.625f * cellular_at(p, 4, 12) + 0.25f * cellular_at(p, 8, 13) + 0.125f * cellular_at(p, 16, 14));
  });
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace torvane::clouds
