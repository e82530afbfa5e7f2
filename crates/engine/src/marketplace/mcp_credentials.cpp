// Writing an MCP server's vault entries.
#include "marketplace/mcp_credentials.hpp"

#include "marketplace/mcp_servers.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/credential/credential_store.hpp"
#include "vantro/marketplace/validation.hpp"
#include "vantro/mcp/names.hpp"

namespace vantro::engine::extensions {
namespace {

using transcript::ApiError;

// The refusal when the server's definition does not use this secret; none when it does.
std::optional<ApiError> mode_refusal(const std::optional<mcp::McpAuthMode>& mode, McpSecret kind) {
  switch (kind) {
    case McpSecret::Token:
      if (mode && std::holds_alternative<mcp::McpAuthBearer>(*mode)) return std::nullopt;
      return ApiError::invalid_argument("mcp_auth_mode_invalid",
                                        "the MCP server is not configured for bearer authentication");
    case McpSecret::ApiKey:
      if (mode && std::holds_alternative<mcp::McpAuthApiKey>(*mode)) return std::nullopt;
      return ApiError::invalid_argument("mcp_auth_mode_invalid",
                                        "the MCP server is not configured for API key authentication");
    case McpSecret::OAuthClientSecret: {
      const auto* oauth = mode ? std::get_if<mcp::McpAuthOAuth>(&*mode) : nullptr;
      if (oauth != nullptr && oauth->client_id) return std::nullopt;
      return ApiError::invalid_argument("mcp_oauth_not_configured",
                                        "the MCP server is not configured with a pre-registered OAuth client");
    }
  }
  return std::nullopt;
}

}  // namespace

std::string mcp_secret_entry(std::string_view server_id, McpSecret kind) {
  switch (kind) {
    case McpSecret::Token: return mcp::token_credential_name(server_id);
    case McpSecret::ApiKey: return mcp::api_key_credential_name(server_id);
    case McpSecret::OAuthClientSecret: return mcp::oauth_client_secret_credential_name(server_id);
  }
  return mcp::token_credential_name(server_id);
}

std::expected<void, std::string> write_mcp_credential(const ExtensionContext& ctx, std::string_view server_id,
                                                      McpSecret kind, std::string_view text) {
  const std::string name = mcp_secret_entry(server_id, kind);
  const std::string_view value = common::trim_unicode_white_space(text);
  auto written = value.empty() ? ctx.credentials->remove(name) : ctx.credentials->set(name, value);
  if (!written) return std::unexpected(written.error().message());
  reset_mcp_server(ctx, server_id);
  return {};
}

Reply<void> set_mcp_secret(const ExtensionContext& ctx, std::string_view server_id, McpSecret kind,
                           std::string_view text) {
  auto lock = take_install_lock(ctx);
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto id = marketplace::validate_identifier(server_id);
  if (!id) return std::unexpected(marketplace::to_api_error(id.error()));
  auto server = find_managed_mcp_server(ctx, *id);
  if (!server) return std::unexpected(ApiError::not_found("mcp", *id));
  if (auto refused = mode_refusal(server->entry.authentication, kind)) return std::unexpected(std::move(*refused));
  if (auto written = write_mcp_credential(ctx, *id, kind, text); !written)
    return std::unexpected(logged_internal(std::move(written.error())));
  return {};
}

}  // namespace vantro::engine::extensions
