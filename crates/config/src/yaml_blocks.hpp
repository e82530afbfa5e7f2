#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantro::config::detail {

// Replaces the top-level block of `key` in a YAML text with `serialized` (a block that ends with
// a line break), or removes it when `serialized` is absent. Works on lines only, so every other
// line, comments included, stays as it was. A key not in the text is appended after a blank line.
std::string replace_top_level_block(std::string_view text, std::string_view key,
                                    const std::optional<std::string>& serialized);

}  // namespace vantro::config::detail
