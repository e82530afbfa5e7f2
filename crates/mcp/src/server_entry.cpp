// Summaries, authentication modes, shown statuses and entries of MCP server definitions.

#include "vantro/mcp/server_entry.hpp"

#include <algorithm>

#include "vantro/common/overloaded.hpp"
#include "vantro/mcp/names.hpp"

namespace vantro::mcp {

using common::ServerDef;
using Status = McpRuntimeStatus;

McpServerSummary mcp_server_summary(const ServerDef& def) {
  McpServerSummary out;
  out.name = def.name.value_or(def.id);
  if (const auto* stdio = std::get_if<ServerDef::Stdio>(&def.transport)) {
    out.transport = "stdio";
    out.command = stdio->command;
    out.args = stdio->args;
  } else {
    out.transport = "http";
    out.url = std::get<ServerDef::Http>(def.transport).url;
  }
  return out;
}

std::optional<McpAuthMode> mcp_auth_mode(const ServerDef& def) {
  const auto* http = std::get_if<ServerDef::Http>(&def.transport);
  if (!http) return std::nullopt;
  if (http->auth) {
    return std::visit(common::Overloaded{
                          [](const ServerDef::Bearer&) -> McpAuthMode { return McpAuthBearer{}; },
                          [](const ServerDef::OAuth& oauth) -> McpAuthMode {
                            return McpAuthOAuth{oauth.client_id, oauth.client_secret.has_value(), oauth.scopes};
                          },
                      },
                      *http->auth);
  }
  const std::string placeholder = "${keyring:" + api_key_credential_name(def.id) + "}";
  // The headers are kept sorted by name, so the first match is the one whose name sorts first.
  for (const auto& [name, value] : http->headers)
    if (value == placeholder) return McpAuthApiKey{name};
  return std::nullopt;
}

std::optional<Status> mcp_runtime_status(const std::optional<Status>& recorded, std::span<const PoolSnapshotItem> live,
                                         std::string_view server_id) {
  if (recorded &&
      (recorded->kind == Status::Kind::AuthenticationRequired || recorded->kind == Status::Kind::Unavailable))
    return recorded;
  bool any = false;
  bool alive = false;
  for (const auto& item : live) {
    if (item.server_id != server_id) continue;
    if (item.last_error) return classify_mcp_error(*item.last_error);
    any = true;
    alive = alive || item.alive;
  }
  if (recorded && recorded->kind == Status::Kind::Connecting) return Status{Status::Kind::Connecting, {}};
  if (alive) return Status{Status::Kind::Ready, {}};
  if (recorded) {
    if (any) return Status{Status::Kind::Unavailable, "the MCP connection closed"};
    return Status{Status::Kind::Ready, {}};
  }
  if (any) return Status{Status::Kind::Connecting, {}};
  return std::nullopt;
}

config::DefinitionScope definition_scope(const ServerDef& def) {
  if (def.origin)
    return config::DefinitionScope::of_plugin(def.origin->name, def.origin->scope == common::PluginScope::Project);
  if (def.from_project) return config::DefinitionScope::project();
  return config::DefinitionScope::global();
}

bool is_user_definition(const ServerDef& def) { return !def.origin && !def.from_project; }

McpServerEntry mcp_server_entry(const ServerDef& def, const config::ExtensionState& state, const McpRuntime& runtime,
                                std::span<const PoolSnapshotItem> live) {
  auto summary = mcp_server_summary(def);
  McpServerEntry entry;
  entry.id = def.id;
  entry.name = std::move(summary.name);
  entry.transport = std::move(summary.transport);
  entry.command = std::move(summary.command);
  entry.args = std::move(summary.args);
  entry.url = std::move(summary.url);
  entry.authentication = mcp_auth_mode(def);
  entry.enabled = state.is_enabled(config::ExtensionKind::Mcp, def.id, definition_scope(def), def.enabled);
  entry.runtime_status = mcp_runtime_status(runtime.status_of(def.id), live, def.id);
  return entry;
}

std::vector<McpServerEntry> user_mcp_server_entries(const McpCatalog& catalog, const config::ExtensionState& state,
                                                    const McpRuntime& runtime, std::span<const PoolSnapshotItem> live) {
  std::vector<McpServerEntry> out;
  for (const auto& def : catalog.servers)
    if (def && is_user_definition(*def)) out.push_back(mcp_server_entry(*def, state, runtime, live));
  return out;
}

}  // namespace vantro::mcp
