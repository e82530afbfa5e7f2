#pragma once
// The component's JSON values are the codec's value tree.

#include <string_view>

#include "vantro/codec/document.hpp"

namespace vantro::llm {

using Json = codec::JsonDocument;

// The replay value of reasoning carried in a named message field: {"carrier": field, "value": text}.
inline Json carrier_object(std::string_view field, std::string_view value) {
  return Json::object({{"carrier", Json(field)}, {"value", Json(value)}});
}

}  // namespace vantro::llm
