// The managed MCP servers as the extension views show them, and their switch.
#include "marketplace/mcp_servers.hpp"

#include "vantro/common/overloaded.hpp"
#include "vantro/common/paths.hpp"
#include "vantro/config/extension_state.hpp"
#include "vantro/engine/mcp_host.hpp"
#include "vantro/marketplace/validation.hpp"

namespace vantro::engine::extensions {
namespace {

api::McpRuntimeStatus mcp_status_record(const mcp::McpRuntimeStatus& status) {
  namespace rs = api::mcp_runtime_status;
  using Kind = mcp::McpRuntimeStatus::Kind;
  switch (status.kind) {
    case Kind::Connecting: return rs::Connecting{};
    case Kind::Ready: return rs::Ready{};
    case Kind::AuthenticationRequired: return rs::AuthenticationRequired{status.message};
    case Kind::Unavailable: return rs::Unavailable{status.message};
  }
  return rs::Connecting{};
}

api::ExtensionCapability mcp_capability(const mcp::McpServerEntry& entry) {
  if (entry.transport == "stdio")
    return api::extension_capability::Process{entry.id, entry.command.value_or(""), entry.args};
  return api::extension_capability::Network{entry.id, entry.url.value_or("")};
}

}  // namespace

std::filesystem::path extensions_mcp_dir(const config::AppDirs& dirs) { return dirs.data_dir / "extensions" / "mcp"; }

api::McpAuthMode auth_mode_record(const mcp::McpAuthMode& mode) {
  namespace am = api::mcp_auth_mode;
  return std::visit(common::Overloaded{
                        [](const mcp::McpAuthNone&) -> api::McpAuthMode { return am::None{}; },
                        [](const mcp::McpAuthBearer&) -> api::McpAuthMode { return am::Bearer{}; },
                        [](const mcp::McpAuthApiKey& key) -> api::McpAuthMode { return am::ApiKey{key.header}; },
                        [](const mcp::McpAuthOAuth& oauth) -> api::McpAuthMode {
                          return am::OAuth{oauth.client_id, oauth.has_client_secret, oauth.scopes};
                        },
                    },
                    mode);
}

std::vector<ManagedMcpServer> managed_mcp_servers(const ExtensionContext& ctx) {
  const auto& runtime = *ctx.mcp->runtime();
  const auto state = config::ExtensionState::load(ctx.dirs(), std::nullopt);
  const auto live = ctx.mcp->pool()->snapshot();
  std::vector<ManagedMcpServer> out;
  auto catalog = runtime.load_user_catalog();
  for (auto& def : catalog.servers)
    if (mcp::is_user_definition(*def)) {
      auto entry = mcp::mcp_server_entry(*def, state, runtime, live);
      out.push_back({std::move(def), std::move(entry)});
    }
  return out;
}

std::optional<ManagedMcpServer> find_managed_mcp_server(const ExtensionContext& ctx, std::string_view id) {
  for (auto& server : managed_mcp_servers(ctx))
    if (server.entry.id == id) return std::move(server);
  return std::nullopt;
}

api::ExtensionDescriptor mcp_descriptor(const ManagedMcpServer& server) {
  const auto& entry = server.entry;
  api::ExtensionDescriptor d;
  d.id = entry.id;
  d.kind = api::ExtensionKind::mcp;
  d.name = entry.name;
  // Every managed definition was read from a file.
  d.location = server.def->file ? common::absolute_path_string(*server.def->file) : std::string();
  d.enabled = entry.enabled;
  d.capabilities.push_back(mcp_capability(entry));
  if (entry.authentication) d.authentication = auth_mode_record(*entry.authentication);
  if (entry.runtime_status) d.runtime_status = mcp_status_record(*entry.runtime_status);
  return d;
}

void reset_mcp_server(const ExtensionContext& ctx, std::string_view id) {
  ctx.mcp->pool()->evict(id);
  ctx.mcp->runtime()->clear_status(std::string(id));
}

Reply<void> switch_mcp_server(const ExtensionContext& ctx, std::string_view id, bool enabled) {
  auto valid = marketplace::validate_identifier(id);
  if (!valid) return std::unexpected(marketplace::to_api_error(valid.error()));
  auto recorded = config::ExtensionState::set_global_override(ctx.dirs(), config::ExtensionKind::Mcp, *valid, enabled);
  if (!recorded)
    return std::unexpected(
        transcript::ApiError::invalid_argument("marketplace_invalid", "状态写不进去：" + recorded.error().message()));
  // Switching on keeps live connections: the server is the same, only its tools are offered again.
  if (!enabled) ctx.mcp->pool()->evict(*valid);
  ctx.mcp->runtime()->clear_status(*valid);
  if (!enabled) ctx.cancel_flows(*valid);
  return {};
}

}  // namespace vantro::engine::extensions
