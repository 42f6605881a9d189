// IEEE 754 half-precision floats, as the RGBA16F images hold them.
#pragma once

#include <cstdint>

namespace torvane::render {

// Rounds to the nearest half, ties to even; magnitudes from 65520 up become infinities of their
// sign, NaN stays NaN.
uint16_t float_to_half(float value);
float half_to_float(uint16_t half);

}  // namespace torvane::render
