#pragma once
// The checks and texts of the worktree tools.

#include <optional>
#include <string>
#include <string_view>

#include "vantro/tool_api/services.hpp"

namespace vantro::session_tools {

inline constexpr std::size_t kMaxWorktreeName = 64;

// Nothing when usable: at most 64 characters, segments joined by "/", each non-empty, not "." or "..", of
// ASCII letters, digits, ".", "_" and "-". Otherwise the message.
std::optional<std::string> validate_worktree_name(std::string_view name);

// "3 uncommitted files and 1 unmerged commit"; empty when both counts are 0.
std::string describe_pending_work(const tool_api::PendingWork& work);

}  // namespace vantro::session_tools
