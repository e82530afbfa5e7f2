#pragma once
// The engine's checks of a memory fact before it reaches the store, shared by the engine interface and
// the agent's memory tool.

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>

#include "limits.hpp"
#include "vantro/common/utf8.hpp"

namespace vantro::engine {

// The refusal of a fact longer than the limit (counted in characters, after trimming); none otherwise.
inline std::optional<std::string> fact_too_long(std::string_view fact) {
  if (common::char_count(common::trim_unicode_white_space(fact)) <= kMaxMemoryFactChars) return std::nullopt;
  return fmt::format("memory fact must be at most {} characters", kMaxMemoryFactChars);
}

}  // namespace vantro::engine
