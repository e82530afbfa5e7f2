#pragma once
// What the extension views show of one MCP server definition: its summary (display name and how it is
// reached), the kind of secret it expects, whether it is switched on and how it is doing. All pure
// functions of the definition, the loaded extension state and the runtime's recorded statuses.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vantro/common/plugin_servers.hpp"
#include "vantro/config/extension_state.hpp"
#include "vantro/mcp/catalog.hpp"
#include "vantro/mcp/pool.hpp"

namespace vantro::mcp {

struct McpServerSummary {
  std::string name;  // the display name, else the id
  std::vector<std::string> args;
  std::optional<std::string> command;  // stdio only
  std::optional<std::string> url;      // http only
  std::string transport;               // "stdio" or "http"
  bool operator==(const McpServerSummary&) const = default;
};
McpServerSummary mcp_server_summary(const common::ServerDef& def);

// The secret a server expects.
struct McpAuthNone {
  bool operator==(const McpAuthNone&) const = default;
};
struct McpAuthBearer {
  bool operator==(const McpAuthBearer&) const = default;
};
struct McpAuthApiKey {
  std::string header;  // the header whose value is the server's own "${keyring:...}" placeholder
  bool operator==(const McpAuthApiKey&) const = default;
};
struct McpAuthOAuth {
  std::optional<std::string> client_id;
  bool has_client_secret = false;
  std::vector<std::string> scopes;
  bool operator==(const McpAuthOAuth&) const = default;
};
using McpAuthMode = std::variant<McpAuthNone, McpAuthBearer, McpAuthApiKey, McpAuthOAuth>;

// Bearer or OAuth from an http definition's auth; for one without, api_key when a header's value is
// exactly "${keyring:" + api_key_credential_name(id) + "}" (the first such header by name). Nothing for a
// stdio server or an http one without a recognised secret; never McpAuthNone.
std::optional<McpAuthMode> mcp_auth_mode(const common::ServerDef& def);

// The status to show: a recorded authentication_required or unavailable as it is; else the first live
// connection of the server that holds an error decides (classified); else from the recorded status and
// whether any connection is alive. Nothing when nothing is recorded and nothing is pooled.
std::optional<McpRuntimeStatus> mcp_runtime_status(const std::optional<McpRuntimeStatus>& recorded,
                                                   std::span<const PoolSnapshotItem> live, std::string_view server_id);

// Where a definition comes from, as the extension switches judge it.
config::DefinitionScope definition_scope(const common::ServerDef& def);
// Read from the user's own files: neither a plugin's nor a project's.
bool is_user_definition(const common::ServerDef& def);

struct McpServerEntry {
  std::string id{};
  std::string name{};
  std::string transport{};  // "stdio" or "http"
  std::optional<std::string> command{};
  std::vector<std::string> args{};
  std::optional<std::string> url{};
  std::optional<McpAuthMode> authentication{};
  bool enabled = true;
  std::optional<McpRuntimeStatus> runtime_status{};
  bool operator==(const McpServerEntry&) const = default;
};

McpServerEntry mcp_server_entry(const common::ServerDef& def, const config::ExtensionState& state,
                                const McpRuntime& runtime, std::span<const PoolSnapshotItem> live);
// One entry per definition of the user's own files, in catalogue order; plugin and project definitions
// give none (so no secret can be set for them through these entries).
std::vector<McpServerEntry> user_mcp_server_entries(const McpCatalog& catalog, const config::ExtensionState& state,
                                                    const McpRuntime& runtime, std::span<const PoolSnapshotItem> live);

}  // namespace vantro::mcp
