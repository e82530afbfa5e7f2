#pragma once
// Substring search with ASCII letters compared without regard to case: the literal prefilter of the line
// searcher, which looks for the lower-case strings every match must contain.

#include <cstddef>
#include <string_view>

namespace vantro::code_grep::detail {

// Offset of the first occurrence in `text` of `needle` (not empty, its ASCII letters in lower case), an
// ASCII letter of `text` matching either case of itself and every other byte only itself; npos if none.
std::size_t find_folded(std::string_view text, std::string_view needle);

}  // namespace vantro::code_grep::detail
