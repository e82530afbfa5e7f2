#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vantro/codec/document.hpp"

namespace vantro::config::detail {

// A block-style YAML mapping of one key, ending with a line break; reads back to the same value
// under the YAML 1.2 core rules.
std::string emit_yaml_entry(std::string_view key, const codec::JsonDocument& value);

// Why the entry cannot be written as YAML (a text that is not UTF-8), or nothing when it can.
std::optional<std::string> unwritable_text(std::string_view key, const codec::JsonDocument& value);

}  // namespace vantro::config::detail
