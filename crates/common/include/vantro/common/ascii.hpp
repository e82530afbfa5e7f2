#pragma once
// ASCII-only text helpers, the one implementation in the project: case mapping, case-insensitive
// comparison and trimming. They never depend on the C locale, and every byte that is not an ASCII letter
// (or, for trimming, not in the given set) is left as it is, so UTF-8 stays intact. For Unicode white
// space see trim_unicode_white_space in utf8.hpp.

#include <string>
#include <string_view>

namespace vantro::common {

// 'A'-'Z' to 'a'-'z'; every other byte unchanged.
constexpr char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// 'a'-'z' to 'A'-'Z'; every other byte unchanged.
constexpr char ascii_upper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// A copy with every ASCII letter mapped as above; non-ASCII bytes (UTF-8 sequences) are copied as they are.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// Same length and equal byte for byte once ASCII letters are lowered; non-ASCII bytes must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) noexcept;

// C's isspace in the "C" locale: space, \t, \n, \v, \f, \r.
inline constexpr std::string_view kAsciiWhiteSpace = " \t\n\v\f\r";
// Space and tab: HTTP's optional white space, a shell's word separators.
inline constexpr std::string_view kAsciiBlanks = " \t";

// The text without any byte of `chars` at the start, at the end, or at both ends. `chars` is a set of
// single bytes (meant for ASCII); the result is a view into `text`.
std::string_view trim_start_chars(std::string_view text, std::string_view chars) noexcept;
std::string_view trim_end_chars(std::string_view text, std::string_view chars) noexcept;
std::string_view trim_chars(std::string_view text, std::string_view chars) noexcept;

// The text without kAsciiWhiteSpace at either end.
inline std::string_view trim_ascii_white_space(std::string_view text) noexcept {
  return trim_chars(text, kAsciiWhiteSpace);
}

}  // namespace vantro::common
