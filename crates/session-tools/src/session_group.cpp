#include "session_group.hpp"
#include "task_tools.hpp"
#include "worktree_tools.hpp"
#include "vantro/session_tools/tools.hpp"

namespace vantro::session_tools {

tool_api::ToolList session_tools() {
  tool_api::ToolList tools{make_enter_worktree(), make_exit_worktree(), make_ask_user(),
                           make_skill(),          make_create_agent(),  make_widget()};
  for (auto& tool : task_tools()) tools.push_back(std::move(tool));
  return tools;
}

}  // namespace vantro::session_tools
