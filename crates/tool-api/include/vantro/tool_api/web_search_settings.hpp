#pragma once
// The settings record of the web_search tool: which search service to use, the services' keys and their
// endpoints (each reached at its Model Context Protocol endpoint), and the time allowed for one search.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vantro::tool_api::net {

enum class WebSearchProvider { exa, parallel };

// "exa" or "parallel" after trimming and lowering ASCII letters; nothing for anything else.
std::optional<WebSearchProvider> parse_web_search_provider(std::string_view text);

struct WebSearchSettings {
  std::string exa_url = "https://mcp.exa.ai/mcp";
  std::string parallel_url = "https://search-mcp.parallel.ai/mcp";
  std::optional<std::string> exa_key{};
  std::optional<std::string> parallel_key{};
  std::chrono::seconds timeout{25};
  // Absent: the keys decide.
  std::optional<WebSearchProvider> provider{};

  static WebSearchSettings defaults() { return {}; }
  friend bool operator==(const WebSearchSettings&, const WebSearchSettings&) = default;
};

}  // namespace vantro::tool_api::net
