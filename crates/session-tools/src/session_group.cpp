#include "task_tools.hpp"
#include "worktree_tools.hpp"
#include "vantro/session_tools/tools.hpp"

namespace vantro::session_tools {

// ask_user and skill join here when their bodies are built.
tool_api::ToolList session_tools() {
  tool_api::ToolList tools{session_tools::make_enter_worktree(), session_tools::make_exit_worktree()};
  for (auto& tool : task_tools()) tools.push_back(std::move(tool));
  return tools;
}

}  // namespace vantro::session_tools
