#include "render/half.hpp"

#include <bit>
#include <cmath>

namespace torvane::render {

uint16_t float_to_half(float value) {
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  const uint16_t sign = uint16_t((bits >> 16) & 0x8000u);
  uint32_t magnitude = bits & 0x7fffffffu;
  if (magnitude >= 0x7f800000u) return sign | (magnitude > 0x7f800000u ? 0x7e00u : 0x7c00u);  // NaN, infinity
  if (magnitude >= 0x477ff000u) return sign | 0x7c00u;  // 65520 and up round past the largest half
  if (magnitude < 0x38800000u) {
    // Below the smallest normal half (2^-14): a subnormal, in units of 2^-24. The scaling is exact and
    // the default rounding mode rounds ties to even.
    return sign | uint16_t(std::nearbyint(std::bit_cast<float>(magnitude) * 16777216.0f));
  }
  magnitude += 0x0fffu + ((magnitude >> 13) & 1u);  // round the 13 dropped bits, ties to even
  magnitude -= uint32_t(127 - 15) << 23;             // rebias the exponent
  return sign | uint16_t(magnitude >> 13);
}

float half_to_float(uint16_t half) {
  const uint32_t sign = uint32_t(half & 0x8000u) << 16;
  const uint32_t exponent = (half >> 10) & 0x1fu, mantissa = half & 0x3ffu;
  if (exponent == 0) {
    const float v = std::ldexp(float(mantissa), -24);
    return sign ? -v : v;
  }
  if (exponent == 31) return std::bit_cast<float>(sign | 0x7f800000u | (mantissa << 13));
  return std::bit_cast<float>(sign | ((exponent + 127 - 15) << 23) | (mantissa << 13));
}

}  // namespace torvane::render
