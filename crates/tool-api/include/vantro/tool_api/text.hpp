#pragma once
// Character-level text helpers: limits that the model reads are counted in Unicode scalar values.

#include <cstddef>
#include <string_view>

#include "vantro/common/utf8.hpp"

namespace vantro::tool_api {

using common::char_count;
using common::is_unicode_blank;
using common::is_unicode_white_space;
using common::trim_unicode_white_space;

// The byte length of the first `chars` scalar values (the whole text when it has fewer).
std::size_t char_prefix_bytes(std::string_view text, std::size_t chars);

}  // namespace vantro::tool_api
