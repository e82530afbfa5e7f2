#pragma once
// Typed lookups in the runner's answer for the trace and the display: each gives nothing when the
// object is absent, the member is missing, or it has another type.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vantro/codec/document.hpp"

namespace vantro::calculator {

inline std::optional<std::string> text_of(const codec::JsonDocument* object, std::string_view key) {
  const codec::JsonDocument* member = object != nullptr && object->is_object() ? object->find(key) : nullptr;
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return std::string(member->as_string());
}

// Any of the three number forms, as a double.
inline std::optional<double> number_of(const codec::JsonDocument* object, std::string_view key) {
  const codec::JsonDocument* member = object != nullptr && object->is_object() ? object->find(key) : nullptr;
  if (member == nullptr || !member->is_number()) return std::nullopt;
  return member->as_double();
}

// A non-negative integer; a float, even a whole one, is not a count.
inline std::optional<uint64_t> count_of(const codec::JsonDocument* object, std::string_view key) {
  const codec::JsonDocument* member = object != nullptr && object->is_object() ? object->find(key) : nullptr;
  if (member == nullptr) return std::nullopt;
  if (member->is_unsigned()) return member->as_unsigned();
  if (member->is_signed() && member->as_signed() >= 0) return static_cast<uint64_t>(member->as_signed());
  return std::nullopt;
}

}  // namespace vantro::calculator
