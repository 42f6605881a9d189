// Environment variables, number parsing and small string helpers.
//
// An environment variable counts as set when it is present and its value is valid UTF-8; an empty
// value is set, a value with invalid bytes is treated as if it were absent.
//
// Numbers follow one explicit grammar that does not depend on the C locale:
//
//   float    := sign? mantissa exponent?
//   sign     := '+' | '-'
//   mantissa := digit+ ('.' digit*)? | '.' digit+
//   exponent := ('e' | 'E') sign? digit+
//   unsigned := '+'? digit+
//
// No white space, no hexadecimal, no "inf" or "nan". A float whose value overflows the target type
// fails; one that underflows becomes zero of the same sign (it is still a finite number).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvane::engine {

// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// The value of the variable when it is present and valid UTF-8, else nullopt.
std::optional<std::string> env_var(const char* name);
// Same condition as env_var() returning a value.
bool env_set(const char* name);

std::optional<double> parse_f64(std::string_view text);
std::optional<float> parse_f32(std::string_view text);
std::optional<std::uint32_t> parse_u32(std::string_view text);
std::optional<std::uint64_t> parse_u64(std::string_view text);

// Removes Unicode white space (ASCII white space, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000, all in UTF-8) from both ends.
std::string_view trim_ws(std::string_view text);

// Every field between separators, empty fields included: "a,,b" gives {"a", "", "b"} and "" gives {""}.
std::vector<std::string_view> split(std::string_view text, char separator);

}  // namespace torvane::engine
