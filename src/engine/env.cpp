#include "engine/env.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace torvane::engine {

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = p + bytes.size();
  auto cont = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;  // overlong below U+0800
      if (c == 0xED) hi = 0x9F;  // surrogates U+D800..U+DFFF
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;  // overlong below U+10000
      if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
      return false;  // stray continuation byte, C0/C1 overlong lead, or F5..FF
    }
    if (static_cast<std::size_t>(end - p) < len) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (std::size_t i = 2; i < len; ++i)
      if (!cont(p[i])) return false;
    p += len;
  }
  return true;
}

std::optional<std::string> env_var(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string_view v(value);
  if (!is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

bool env_set(const char* name) { return env_var(name).has_value(); }

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Where the parts of a number that matches the float grammar sit in the text.
struct FloatParts {
  bool negative = false;
  std::string_view body;      // text without a leading '+' (a '-' stays: from_chars reads it)
  std::string_view int_part;  // digits before the point
  std::string_view frac_part; // digits after the point
  std::string_view exp_digits;
  bool exp_negative = false;
};

std::optional<FloatParts> scan_float(std::string_view s) {
  FloatParts parts;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    parts.negative = s[i] == '-';
    ++i;
  }
  parts.body = parts.negative ? s : s.substr(i);
  std::size_t start = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  parts.int_part = s.substr(start, i - start);
  if (i < s.size() && s[i] == '.') {
    ++i;
    start = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    parts.frac_part = s.substr(start, i - start);
  }
  if (parts.int_part.empty() && parts.frac_part.empty()) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      parts.exp_negative = s[i] == '-';
      ++i;
    }
    start = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    parts.exp_digits = s.substr(start, i - start);
    if (parts.exp_digits.empty()) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  return parts;
}

// from_chars reports both overflow and underflow as out of range. The decimal order of magnitude
// tells them apart: the two limits are hundreds of decades away from 10^0.
bool magnitude_above_one(const FloatParts& p) {
  long long exp = 0;
  for (char c : p.exp_digits) {
    exp = exp * 10 + (c - '0');
    if (exp > 1'000'000'000) break;  // far beyond any finite double; keep the sign of the answer
  }
  if (p.exp_negative) exp = -exp;
  // Value = 0.d1d2... * 10^(position + exp), where position counts from the point to the first
  // non-zero digit (negative when that digit lies after the point).
  long long position = 0;
  bool found = false;
  for (std::size_t k = 0; k < p.int_part.size(); ++k) {
    if (p.int_part[k] != '0') {
      position = static_cast<long long>(p.int_part.size() - k);
      found = true;
      break;
    }
  }
  if (!found) {
    for (std::size_t k = 0; k < p.frac_part.size(); ++k) {
      if (p.frac_part[k] != '0') {
        position = -static_cast<long long>(k);
        found = true;
        break;
      }
    }
  }
  if (!found) return false;  // zero never goes out of range
  return position + exp > 0;
}

template <class F>
std::optional<F> parse_float(std::string_view text) {
  const auto parts = scan_float(text);
  if (!parts) return std::nullopt;
  F value{};
  const char* first = parts->body.data();
  const char* last = first + parts->body.size();
  const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    if (magnitude_above_one(*parts)) return std::nullopt;
    return parts->negative ? -F(0) : F(0);
  }
  if (ec != std::errc{} || ptr != last) return std::nullopt;
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

template <class U>
std::optional<U> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (!is_digit(c)) return std::nullopt;
  U value{};
  const char* last = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), last, value, 10);
  if (ec != std::errc{} || ptr != last) return std::nullopt;
  return value;
}

// Byte length of the white-space character at the start of `s`, or 0.
std::size_t leading_ws(std::string_view s) {
  if (s.empty()) return 0;
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (s.size() >= 2 && c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (s.size() >= 3) {
    const unsigned char c1 = b(1), c2 = b(2);
    if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;  // U+1680
    if (c == 0xE2 && c1 == 0x80 &&
        ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF))
      return 3;                                           // U+2000..U+200A, U+2028, U+2029, U+202F
    if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;  // U+3000
  }
  return 0;
}

// Byte length of the white-space character at the end of `s`, or 0.
std::size_t trailing_ws(std::string_view s) {
  for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len)
    if (leading_ws(s.substr(s.size() - len)) == len) return len;
  return 0;
}

}  // namespace

std::optional<double> parse_f64(std::string_view text) { return parse_float<double>(text); }
std::optional<float> parse_f32(std::string_view text) { return parse_float<float>(text); }
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  return parse_unsigned<std::uint32_t>(text);
}
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  return parse_unsigned<std::uint64_t>(text);
}

std::string_view trim_ws(std::string_view text) {
  while (std::size_t n = leading_ws(text)) text.remove_prefix(n);
  while (std::size_t n = trailing_ws(text)) text.remove_suffix(n);
  return text;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t pos = text.find(separator, start);
    if (pos == std::string_view::npos) {
      fields.push_back(text.substr(start));
      return fields;
    }
    fields.push_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

}  // namespace torvane::engine
