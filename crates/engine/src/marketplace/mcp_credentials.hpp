#pragma once
// The three vault entries of one MCP server (bearer token, API key, pre-registered OAuth client secret) and
// the operations that set them. Secret texts are only trimmed, never shown or logged.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "marketplace/extension_context.hpp"

namespace vantro::engine::extensions {

enum class McpSecret : std::uint8_t { Token, ApiKey, OAuthClientSecret };

std::string mcp_secret_entry(std::string_view server_id, McpSecret kind);

// Trims the text; stores it, or deletes the entry when nothing is left (an absent entry counts as deleted).
// Then the server's connections and recorded status are dropped, so that its next use takes the new secret.
// The error is the credential store's text.
[[nodiscard]] std::expected<void, std::string> write_mcp_credential(const ExtensionContext& ctx,
                                                                    std::string_view server_id, McpSecret kind,
                                                                    std::string_view text);

// Under the install lock: the id checked, the managed server found (`mcp_not_found`) and in the mode the secret
// belongs to (`mcp_auth_mode_invalid`, `mcp_oauth_not_configured`), then the entry written.
Reply<void> set_mcp_secret(const ExtensionContext& ctx, std::string_view server_id, McpSecret kind,
                           std::string_view text);

}  // namespace vantro::engine::extensions
