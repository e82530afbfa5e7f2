#include "vantro/tool_api/tool.hpp"

namespace vantro::tools {

ToolEffect mcp_tool_effect(McpToolHints hints) {
  return hints.destructive ? ToolEffect::SideEffect : ToolEffect::Write;
}

}  // namespace vantro::tools
