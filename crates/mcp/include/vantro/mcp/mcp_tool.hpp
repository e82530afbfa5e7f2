#pragma once
// One server tool as an agent tool. Its annotations are the server's claims, so they only add
// caution (the tool framework's rule): a read-only hint never skips the workspace checkpoint.
//
// execute: arguments must be empty or a JSON object; a cancelled turn calls nothing; the definition is
// resolved for the call's project (untrusted project servers are refused there); the connection comes
// from the pool and `tools/call` runs under the pool's call limit, both abandoned on cancellation.
// Every failure to configure, reach or call the server is an output text for the model, never an
// error value; only malformed arguments are a ToolError.

#include <memory>
#include <string>

#include "vantro/common/plugin_servers.hpp"
#include "vantro/mcp/pool.hpp"
#include "vantro/mcp/tool_spec.hpp"
#include "vantro/tool_api/tool.hpp"

namespace vantro::mcp {

class McpTool final : public tool_api::Tool {
 public:
  // `project_trusted`: whether the project's own definitions may run (decided by the caller).
  McpTool(std::shared_ptr<const common::ServerDef> server, std::shared_ptr<const ToolSpec> spec,
          std::shared_ptr<McpPool> pool, bool project_trusted = false);

  tool_api::ToolIdentity identity() const override;
  bool modifies_workspace() const override;
  tool_api::ToolDefinition definition() const override;
  [[nodiscard]] tool_api::ToolResult execute(const tool_api::ToolContext& context,
                                             std::string_view arguments) const override;

  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::shared_ptr<const common::ServerDef> server_;
  std::shared_ptr<const ToolSpec> spec_;
  std::shared_ptr<McpPool> pool_;
  bool project_trusted_;
};

}  // namespace vantro::mcp
