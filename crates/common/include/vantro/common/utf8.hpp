#pragma once
// UTF-8 text: decoding, well-formedness checks, lossy repair, Unicode white space and character
// counts. The encoder is codec's (codec needs it below common), re-exported here.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "vantro/codec/utf8.hpp"

namespace vantro::common {

// Decodes the scalar value starting at text[i]. Returns its length in bytes, or 0 when the bytes
// there are not well-formed UTF-8 (overlong forms and surrogates included).
std::size_t decode_utf8(std::string_view text, std::size_t i, char32_t& cp);

// Index of the first byte that is not part of well-formed UTF-8, or nullopt when all of it is.
[[nodiscard]] std::optional<std::size_t> first_invalid_utf8(std::string_view bytes);

// The process environment's variable `name` as text: nothing when it is unset or not well-formed UTF-8.
[[nodiscard]] std::optional<std::string> env_text(const char* name);

// How much of a text is well-formed: the stream readers need to tell a bad byte from a character
// cut at the end of what has arrived so far.
struct Utf8Scan {
  std::size_t valid = 0;  // bytes of complete, well-formed characters from the start
  bool invalid = false;   // an ill-formed sequence starts at `valid`
  // When neither invalid nor all valid, the bytes from `valid` on are an unfinished character.
};
Utf8Scan scan_utf8(std::string_view bytes) noexcept;

// The text with each maximal ill-formed subpart replaced by one U+FFFD (Unicode's recommended
// practice: `E0 80 41` gives two replacements and `A`, a truncated `E2 82` before `x` gives one).
std::string utf8_lossy(std::string_view bytes);

// Appends the UTF-8 encoding of a Unicode scalar value (the caller gives no surrogate); it lives in
// codec/utf8.hpp because codec needs it too.
using codec::append_utf8;

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t cp);

// The text without Unicode White_Space at either end; a byte that starts no well-formed sequence is
// not white space.
std::string_view trim_unicode_white_space(std::string_view text);

// True when the text holds nothing but Unicode White_Space (or nothing).
inline bool is_unicode_blank(std::string_view text) { return trim_unicode_white_space(text).empty(); }

// Scalar values in the text; a byte that starts no well-formed sequence counts as one.
std::size_t char_count(std::string_view text);

// The byte length of the first `chars` scalar values (the whole text when it has fewer), counted as
// char_count counts them: a cut never splits a well-formed character and never reads past the text.
std::size_t char_prefix_bytes(std::string_view text, std::size_t chars);

// The first `chars` scalar values of the text (all of it when it has fewer).
inline std::string first_chars(std::string_view text, std::size_t chars) {
  return std::string(text.substr(0, char_prefix_bytes(text, chars)));
}

// The first `limit` scalar values followed by "…" when the text is longer; else the text.
std::string truncate_chars(std::string_view text, std::size_t limit);

}  // namespace vantro::common
