#pragma once
// The worktree tools of the session group.

#include <memory>

#include "vantro/tool_api/tool.hpp"

namespace vantro::tools::session {

std::shared_ptr<const Tool> make_enter_worktree();
std::shared_ptr<const Tool> make_exit_worktree();

}  // namespace vantro::tools::session
