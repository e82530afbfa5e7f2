#pragma once
// A computation's answer as one comparable text: its compact JSON, or "error: " and its failure text.

#include <expected>
#include <string>

#include "vantro/codec/document.hpp"
#include "vantro/codec/writer.hpp"

namespace vantro::time_tools {

inline std::string text_of(const std::expected<codec::JsonDocument, std::string>& r) {
  return r ? codec::to_json(*r) : "error: " + r.error();
}

}  // namespace vantro::time_tools
