#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantro::common {

// Decodes the scalar value starting at text[i]. Returns its length in bytes, or 0 when the bytes
// there are not well-formed UTF-8 (overlong forms and surrogates included).
std::size_t decode_utf8(std::string_view text, std::size_t i, char32_t& cp);

// Index of the first byte that is not part of well-formed UTF-8, or nullopt when all of it is.
std::optional<std::size_t> first_invalid_utf8(std::string_view bytes);

// The text with every ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Appends the UTF-8 encoding of a Unicode scalar value (the caller gives no surrogate).
void append_utf8(std::string& out, char32_t cp);

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t cp);

// The text without Unicode White_Space at either end; a byte that starts no well-formed sequence is
// not white space.
std::string_view trim_unicode_white_space(std::string_view text);

// True when the text holds nothing but Unicode White_Space (or nothing).
inline bool is_unicode_blank(std::string_view text) { return trim_unicode_white_space(text).empty(); }

// Scalar values in the text; a byte that starts no well-formed sequence counts as one.
std::size_t char_count(std::string_view text);

}  // namespace vantro::common
