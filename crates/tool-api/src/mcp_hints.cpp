#include "vantro/tool_api/tool.hpp"

namespace vantro::tool_api {

ToolEffect mcp_tool_effect(McpToolHints hints) {
  return hints.destructive ? ToolEffect::SideEffect : ToolEffect::Write;
}

}  // namespace vantro::tool_api
