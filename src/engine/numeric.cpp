/*
 * Formats floats through std::to_chars, in one template for both widths so that each is rounded to
 * the shortest text at its own precision. NaN and infinities leave first, then the magnitude picks
 * exponent or plain notation.
 */
#include "engine/numeric.hpp"

#include <array>
#include <charconv>
#include <string_view>

namespace torvane::engine {
namespace {

template <class F>
std::string debug_float(F v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  std::array<char, 64> buf{};
  const F mag = std::fabs(v);
  // Zero is below 1e-4 too, but has to stay in plain notation.
  if (mag != F(0) && (mag < F(1e-4) || mag >= F(1e16))) {
    // to_chars gives e.g. "-1.5e-07" or "1e+16"; drop the '+' and the exponent's leading zeros.
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific);
    const std::string_view text(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));
    const std::size_t e = text.find('e');
    std::string out(text.substr(0, e + 1));
    std::string_view exp = text.substr(e + 1);
    // to_chars writes a sign after every 'e'. For "1e-07" the tail is "-07": the minus is copied,
    // the sign dropped and one zero stripped, giving "1e-7".
    if (exp.front() == '-') out += '-';
    exp.remove_prefix(1);  // sign
    while (exp.size() > 1 && exp.front() == '0') exp.remove_prefix(1);
    out += exp;
    return out;
  }
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
  std::string out(buf.data(), res.ptr);
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

}  // namespace

std::string debug_f64(double v) { return debug_float(v); }
std::string debug_f32(float v) { return debug_float(v); }

std::string debug_opt_f64(std::optional<double> v) {
  return v ? "Some(" + debug_f64(*v) + ")" : "None";
}
std::string debug_opt_f32(std::optional<float> v) {
  return v ? "Some(" + debug_f32(*v) + ")" : "None";
}

}  // namespace torvane::engine
