#pragma once
// Members of a provider's JSON looked up by the kind the dialect expects: a missing member, one of
// another kind and a lookup in something that is not an object all give nothing, so a malformed event
// is passed over rather than read wrong.

#include <string_view>

#include "vantro/llm/json.hpp"

namespace vantro::llm {

inline const Json* member_of(const Json& object, std::string_view key, Json::Kind kind) {
  const Json* value = object.is_object() ? object.find(key) : nullptr;
  return value && value->kind() == kind ? value : nullptr;
}

inline const Json* string_member(const Json& object, std::string_view key) {
  return member_of(object, key, Json::Kind::String);
}

inline const Json* object_member(const Json& object, std::string_view key) {
  return member_of(object, key, Json::Kind::Object);
}

}  // namespace vantro::llm
