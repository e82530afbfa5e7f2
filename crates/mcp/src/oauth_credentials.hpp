#pragma once
// The granted scopes of a token reply.

#include <string>
#include <string_view>
#include <vector>

#include "vantro/mcp/oauth.hpp"

namespace vantro::mcp::detail {

// The scopes of a `scope` text, split at every single space: an empty text is one empty scope.
std::vector<std::string> scopes_from_text(std::string_view text);

}  // namespace vantro::mcp::detail
