#pragma once
// The `web_search` tool: one stateless JSON-RPC `tools/call` POST to the Exa or Parallel search service's
// Model Context Protocol endpoint, and the excerpt text it answers with.
//
// The service is the configured one, else the one whose key is present (Exa first), else keyless Exa;
// the schema offered always matches the service the call will use. No message carries a key: endpoints
// are shown through redact_exa_key, the Exa key travels percent-encoded in the query, the Parallel key
// only in the Authorization header, and a key is only sent over https or to this machine.

#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "vantro/tool_api/tool.hpp"
#include "vantro/tool_api/web_search_settings.hpp"

namespace vantro::web_tools {

using tool_api::net::WebSearchProvider;
using tool_api::net::WebSearchSettings;

// The reading of one JSON-RPC reply text.
struct McpReply {
  struct Error {
    std::string message;
  };
  struct Text {
    std::string text;
  };
  struct NoText {};
  std::variant<Error, Text, NoText> value;
};

// An object's `error` (an object with a string `message`, or a string) gives Error; otherwise the first
// `result.content` element with a non-blank string `text` gives Text; anything else is NoText.
McpReply parse_mcp_reply(std::string_view text);

// The URL with everything after the first "exaApiKey=" up to the next "&" replaced by "***".
std::string redact_exa_key(std::string_view url);

// The defaults with the provider from VANTRO_WEB_SEARCH_PROVIDER and the keys from EXA_API_KEY and
// PARALLEL_API_KEY (each only when set and not blank, then kept as set).
WebSearchSettings web_search_settings_from_env();

WebSearchProvider chosen_provider(const WebSearchSettings& settings);

std::shared_ptr<const tool_api::Tool> make_web_search_tool(WebSearchSettings settings);

}  // namespace vantro::web_tools
