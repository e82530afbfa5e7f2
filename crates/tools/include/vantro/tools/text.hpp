#pragma once
// Character-level text helpers: limits that the model reads are counted in Unicode scalar values.

#include <cstddef>
#include <string_view>

namespace vantro::tools {

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t cp);

// The text without Unicode White_Space at either end.
std::string_view trim_unicode_white_space(std::string_view text);

// True when the text holds nothing but Unicode White_Space.
inline bool is_unicode_blank(std::string_view text) { return trim_unicode_white_space(text).empty(); }

// Scalar values in the text; a byte that starts no well-formed sequence counts as one.
std::size_t char_count(std::string_view text);

// The byte length of the first `chars` scalar values (the whole text when it has fewer).
std::size_t char_prefix_bytes(std::string_view text, std::size_t chars);

}  // namespace vantro::tools
