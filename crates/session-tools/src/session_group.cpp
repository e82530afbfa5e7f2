#include "worktree_tools.hpp"
#include "vantro/session_tools/tools.hpp"

namespace vantro::session_tools {

// ask_user and skill join here when their bodies are built.
tool_api::ToolList session_tools() {
  return {session_tools::make_enter_worktree(), session_tools::make_exit_worktree()};
}

}  // namespace vantro::session_tools
