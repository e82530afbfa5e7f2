#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vantro/config/config_error.hpp"
#include "vantro/config/write_config.hpp"

namespace vantro::config::detail {

// Replaces the top-level block of `key` in a YAML text with `serialized` (a block that ends with
// a line break), or removes it when `serialized` is absent. Works on lines only, so every other
// line, comments included, stays as it was. A key not in the text is appended after a blank line.
std::string replace_top_level_block(std::string_view text, std::string_view key,
                                    const std::optional<std::string>& serialized);

// The changes turned into a function from a file's current text (absent: no file) to its new text; a
// value that cannot be written as YAML fails here, before any file is touched.
using ChangesApplier =
    std::expected<std::function<std::string(const std::optional<std::string>& current)>, ConfigError>;
ChangesApplier prepare_changes(const ConfigChanges& changes);

}  // namespace vantro::config::detail
