#pragma once
// The MCP servers the extension views manage: the definitions of the user's own files (the home folder's
// mcp.json and the extensions' MCP folder), with their switches from the global state file, their recorded
// statuses and their live connections. A project's or a plugin's servers are not managed here.

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "marketplace/extension_context.hpp"
#include "vantro/common/plugin_servers.hpp"
#include "vantro/engine/api/extension_records.hpp"
#include "vantro/mcp/server_entry.hpp"

namespace vantro::engine::extensions {

struct ManagedMcpServer {
  std::shared_ptr<const common::ServerDef> def;
  mcp::McpServerEntry entry;
};

// <data>/extensions/mcp: the folder of the definitions the marketplace writes.
std::filesystem::path extensions_mcp_dir(const config::AppDirs& dirs);

std::vector<ManagedMcpServer> managed_mcp_servers(const ExtensionContext& ctx);
std::optional<ManagedMcpServer> find_managed_mcp_server(const ExtensionContext& ctx, std::string_view id);

// Location: the file the definition was read from.
api::ExtensionDescriptor mcp_descriptor(const ManagedMcpServer& server);
api::McpAuthMode auth_mode_record(const mcp::McpAuthMode& mode);

// Drops the server's connections and recorded status, so that its next use connects afresh.
void reset_mcp_server(const ExtensionContext& ctx, std::string_view id);

// Records the switch in the global state file; the caller holds the install lock.
Reply<void> switch_mcp_server(const ExtensionContext& ctx, std::string_view id, bool enabled);

}  // namespace vantro::engine::extensions
