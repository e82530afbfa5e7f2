#pragma once
// The conversation tools: enter_worktree, exit_worktree, ask_user, skill, create_agent, widget and the
// background-task tools; memory_update is made by the engine.

#include "vantro/tool_api/registry/catalogue.hpp"

namespace vantro::session_tools {

tool_api::ToolList session_tools();

}  // namespace vantro::session_tools
