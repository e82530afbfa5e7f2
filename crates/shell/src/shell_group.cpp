// The shell group of the built-in tools: one shell tool on the default backend.
#include "vantro/shell/shell_tool.hpp"
#include "vantro/shell/tools.hpp"

namespace vantro::shell {

tool_api::ToolList shell_tools() { return {std::make_shared<shell::ShellTool>(shell::default_shell_backend())}; }

}  // namespace vantro::shell
