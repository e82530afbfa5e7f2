#pragma once
// The engine's checks of a memory fact before it reaches the store, shared by the engine interface and
// the agent's memory tool.

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>

#include "limits.hpp"
#include "vantro/common/ids.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/store/memory.hpp"

namespace vantro::engine {

// The refusal of a fact longer than the limit (counted in characters, after trimming); none otherwise.
inline std::optional<std::string> fact_too_long(std::string_view fact) {
  if (common::char_count(common::trim_unicode_white_space(fact)) <= kMaxMemoryFactChars) return std::nullopt;
  return fmt::format("memory fact must be at most {} characters", kMaxMemoryFactChars);
}

// The refusals of what the store would refuse as malformed, with the reason, so they reach the caller as
// an invalid argument; none when the request is well formed.
inline std::optional<std::string> memory_scope_refusal(store::MemoryScope scope,
                                                       const std::optional<common::WorkspaceId>& workspace) {
  if (scope == store::MemoryScope::workspace && !workspace) return "workspace memory requires workspace_id";
  if (scope == store::MemoryScope::global && workspace) return "global memory must not have workspace_id";
  return std::nullopt;
}

inline std::optional<std::string> memory_text_refusal(std::string_view fact, std::string_view quote) {
  if (common::trim_unicode_white_space(fact).empty()) return "memory fact must not be empty";
  if (common::char_count(common::trim_unicode_white_space(quote)) < 2)
    return "source_quote must contain at least 2 characters";
  return fact_too_long(fact);
}

inline std::optional<std::string> memory_source_refusal(const std::optional<common::SessionId>& session,
                                                        const std::optional<common::TurnId>& turn) {
  if (session.has_value() != turn.has_value())
    return "memory source_session_id and source_turn_id must be supplied together";
  return std::nullopt;
}

}  // namespace vantro::engine
