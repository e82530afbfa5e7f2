#pragma once
// The worktree tools (enter_worktree, exit_worktree); memory_update is made by the engine.

#include "vantro/tool_api/registry/catalogue.hpp"

namespace vantro::tools {

ToolList session_tools();

}  // namespace vantro::tools
