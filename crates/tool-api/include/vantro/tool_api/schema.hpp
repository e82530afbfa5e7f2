#pragma once
// Small builders for the argument schemas of the file and search tools; keys keep insertion order.

#include <initializer_list>
#include <string_view>
#include <utility>

#include "vantro/codec/document.hpp"

namespace vantro::tool_api::file {

inline codec::JsonDocument string_list(std::initializer_list<std::string_view> items) {
  codec::JsonDocument list = codec::JsonDocument::array();
  for (std::string_view item : items) list.push_back(std::string(item));
  return list;
}

// {"type": "object", "properties": ..., ["required": ...,] "additionalProperties": false}
inline codec::JsonDocument object_schema(codec::JsonDocument properties, codec::JsonDocument required) {
  codec::JsonDocument schema = codec::JsonDocument::object({{"type", "object"}, {"properties", std::move(properties)}});
  if (!required.is_null()) schema.insert_or_assign("required", std::move(required));
  schema.insert_or_assign("additionalProperties", false);
  return schema;
}

inline codec::JsonDocument path_property(std::string_view description) {
  return codec::JsonDocument::object({{"type", "string"}, {"minLength", 1}, {"description", std::string(description)}});
}

}  // namespace vantro::tool_api::file
