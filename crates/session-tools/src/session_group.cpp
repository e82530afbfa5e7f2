#include "worktree_tools.hpp"
#include "vantro/session_tools/tools.hpp"

namespace vantro::tools {

// ask_user and skill join here when their bodies are built.
ToolList session_tools() { return {session::make_enter_worktree(), session::make_exit_worktree()}; }

}  // namespace vantro::tools
