#pragma once
// What the installed extensions add to a run (a turn or a scheduled agent job): the tools of the MCP
// servers and the notices about unusable plugins and servers. One runtime per engine, shared by every
// run: it holds the MCP bundle, the warnings already shown and whether the pool's reaper was started.
//
// Trust: a project's own MCP server (from its files or from a project plugin) is started only when the
// user confirmed that exact definition for the workspace; until then it is neither refreshed nor offered.
// A project plugin counts only when the project is trusted or the user switched the plugin on.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantro/agent/run.hpp"
#include "vantro/common/ids.hpp"
#include "vantro/engine/tool_warnings.hpp"
#include "vantro/tool_api/registry/tool_set.hpp"

namespace vantro::mcp {
struct McpCatalog;
}

namespace vantro::engine {

class McpHost;
class ThreadReserve;

class ExtensionRuntime {
 public:
  // `hooks_file` lists the projects the user trusts; `warnings` is the engine's set of warnings already shown.
  // `threads`, when given, may hand the reaper's thread over.
  ExtensionRuntime(std::shared_ptr<McpHost> mcp, std::filesystem::path hooks_file,
                   std::shared_ptr<ToolWarnings> warnings = std::make_shared<ToolWarnings>(),
                   std::shared_ptr<ThreadReserve> threads = nullptr);

  McpHost& mcp() const { return *mcp_; }
  const std::filesystem::path& hooks_file() const { return hooks_file_; }
  // Starts the MCP pool's idle reaper the first time it is called.
  void start_reaper_once();
  // Logs the warning every time; appends it to `notices` only the first time this engine sees the
  // message for the project since the extensions last changed.
  void record_tool_warning(const std::filesystem::path& project, std::string_view code, std::string message,
                           std::vector<agent::StartNotice>& notices);

 private:
  std::shared_ptr<McpHost> mcp_;
  std::filesystem::path hooks_file_;
  std::atomic<bool> reaper_started_{false};
  std::shared_ptr<ToolWarnings> warnings_;
  std::shared_ptr<ThreadReserve> threads_;
};

struct ExtensionAssembly {
  std::vector<agent::StartNotice> notices;
  tool_api::ToolSet tools;
  // For the model: servers awaiting trust, definitions that failed to load, servers still starting.
  std::vector<std::string> notes;
  std::uint64_t tools_added = 0;
  std::uint64_t mcp_token_estimate = 0;
};

// The warning that the MCP tool definitions take a large share of every request, or none.
std::optional<std::string> mcp_tool_budget_notice(const mcp::McpCatalog& catalog,
                                                  std::optional<std::uint64_t> context_window);

// Never fails: every problem becomes a notice, a note or a log line.
ExtensionAssembly assemble_extensions(ExtensionRuntime& runtime, const std::filesystem::path& project,
                                      const common::WorkspaceId& workspace, const tool_api::ToolSet& base,
                                      std::optional<std::uint64_t> context_window);

}  // namespace vantro::engine
