#pragma once
// Token replies as the token endpoint sends them and as the vault keeps them.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/mcp/oauth.hpp"

namespace vantro::mcp::detail {

// Reads a token reply object. `strict` (the stored form) refuses members of the wrong type; a
// server's reply only ignores them, as it always has.
[[nodiscard]] std::expected<McpOAuthTokenReply, std::string> read_token_reply(const codec::JsonDocument& doc,
                                                                              bool strict);
// The scopes of a `scope` text, split at every single space; an empty text grants none.
std::vector<std::string> scopes_from_text(std::string_view text);

}  // namespace vantro::mcp::detail
