#pragma once
// Reading the string members of the JSON objects the MCP client receives.
#include <optional>
#include <string>
#include <string_view>

#include "vantro/codec/document.hpp"

namespace vantro::mcp::detail {

// The member's text; nothing when the value is not an object or the member is missing or not a string.
inline std::optional<std::string> string_field(const codec::JsonDocument& object, std::string_view key) {
  const codec::JsonDocument* value = object.is_object() ? object.find(key) : nullptr;
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string(value->as_string());
}

}  // namespace vantro::mcp::detail
