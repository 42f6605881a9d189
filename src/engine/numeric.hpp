// Conversions between floating-point and integer values, and the debug text of floats.
#pragma once

#include <cmath>
#include <concepts>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>

namespace torvane::engine {

// Converts with truncation toward zero, clamping to the range of I; NaN gives 0. A plain static_cast
// is undefined for NaN and out-of-range values: use this everywhere a float becomes an integer.
template <std::integral I>
  requires(!std::same_as<std::remove_cv_t<I>, bool>)
inline I saturating_cast(double v) {
  using L = std::numeric_limits<I>;
  if (std::isnan(v)) return I{0};
  // 2^digits is one past the largest value and exactly representable; L::min() is 0 or -2^digits.
  const double upper = std::ldexp(1.0, L::digits);
  if (v >= upper) return L::max();
  if (v <= static_cast<double>(L::min())) return L::min();
  return static_cast<I>(v);
}

// Shortest text that reads back to the same value, always with a decimal point in plain notation:
// "1.0", "0.25", "-0.0", "NaN", "inf", "-inf". Magnitudes below 1e-4 or from 1e16 up use exponent
// notation without padding or '+': "1e16", "1.5e-7".
std::string debug_f64(double v);
std::string debug_f32(float v);

// "None" or "Some(<debug text>)".
std::string debug_opt_f64(std::optional<double> v);
std::string debug_opt_f32(std::optional<float> v);

}  // namespace torvane::engine
