#pragma once
// Unicode character classes and case mapping of the calculator (ICU tables).

#include <string>
#include <string_view>
#include <vector>

namespace vantro::calculator {

bool is_alphabetic(char32_t c);
// General categories Nd, Nl and No: digits, letter numbers and others such as superscripts.
bool is_numeric(char32_t c);
bool is_white_space(char32_t c);
// A character that continues an identifier: alphabetic, numeric or "_".
inline bool is_ident_continue(char32_t c) { return c == U'_' || is_alphabetic(c) || is_numeric(c); }

// The scalar values of a UTF-8 text; an ill-formed byte becomes U+FFFD.
std::u32string to_chars32(std::string_view text);
std::string to_utf8(std::u32string_view text);
void append_char(std::string& out, char32_t c);

// Full lower-case mapping of one character (one to three characters).
std::u32string lower_char(char32_t c);
// Full lower-case mapping of a whole text.
std::string lower_text(std::string_view text);

// A character as a quoted literal for messages: '#', '\'', '\n', '\u{301}'.
std::string char_literal(char32_t c);
// A text as a double-quoted literal with backslash escapes.
std::string quoted_literal(std::string_view text);

}  // namespace vantro::calculator
