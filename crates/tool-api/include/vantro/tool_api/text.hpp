#pragma once
// Character-level text helpers: limits that the model reads are counted in Unicode scalar values.

#include <cstddef>
#include <string_view>

#include "vantro/common/utf8.hpp"

namespace vantro::tool_api {

using common::char_count;
using common::char_prefix_bytes;
using common::is_unicode_blank;
using common::is_unicode_white_space;
using common::trim_unicode_white_space;

}  // namespace vantro::tool_api
