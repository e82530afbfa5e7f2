// The shell group of the built-in tools: one shell tool on the default backend.
#include "vantro/shell/shell_tool.hpp"
#include "vantro/shell/tools.hpp"

namespace vantro::tools {

ToolList shell_tools() { return {std::make_shared<exec::ShellTool>(exec::default_shell_backend())}; }

}  // namespace vantro::tools
