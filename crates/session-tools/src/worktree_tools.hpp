#pragma once
// The worktree tools of the session group.

#include <memory>

#include "vantro/tool_api/tool.hpp"

namespace vantro::session_tools {

std::shared_ptr<const tool_api::Tool> make_enter_worktree();
std::shared_ptr<const tool_api::Tool> make_exit_worktree();

}  // namespace vantro::session_tools
