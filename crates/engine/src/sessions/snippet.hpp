#pragma once
// The text shown around a search match.

#include <cstddef>
#include <string>
#include <string_view>

namespace vantro::engine::sessions {

inline constexpr std::size_t kSnippetChars = 160;

// About kSnippetChars characters of `text` around the match that starts at byte `match_byte` of `folded`
// (the lower-cased text) and is `query_chars` characters long, with "…" where text was cut. When lower-casing
// changed the number of characters before the match, the position is carried over character by character.
std::string snippet_of(std::string_view text, std::string_view folded, std::size_t match_byte, std::size_t query_chars);

}  // namespace vantro::engine::sessions
