#pragma once
// The `web_fetch` tool: one GET of a public http(s) URL, returned as text under a short header.
//
// Public addresses only. The URL's host is judged before anything is sent; a host name is resolved by
// the tool and every address it gives is judged, then libcurl is pinned to those addresses; and every
// socket libcurl opens is judged again just before it connects, so a name that answers differently the
// second time (rebinding) or a proxy can never reach an address no check saw. Redirects are followed by
// the tool, each target judged the same way, at most nine. The call ends after 15 seconds; bodies are
// read up to 256 KiB (2 KiB of an error page); only text, HTML, JSON and XML are read.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/tool_api/tool.hpp"
#include "vantro/web_tools/address_class.hpp"

namespace vantro::web_tools {

struct FetchOptions {
  // The class text of a refused address. Production refuses what classify_address refuses; tests that
  // serve pages on 127.0.0.1 admit it here.
  std::function<std::optional<std::string_view>(const IpAddress&)> classify;
  // The addresses of a host name, or the resolver's failure text; the system resolver in production.
  std::function<std::expected<std::vector<IpAddress>, std::string>(const std::string& host)> resolve;
  std::chrono::milliseconds timeout{15000};
};

// classify_address, the system resolver and 15 seconds.
FetchOptions default_fetch_options();

std::shared_ptr<const tool_api::Tool> make_web_fetch_tool(FetchOptions options = default_fetch_options());

// Lowercased content types: text/*, or any JSON or XML type (application/json, +json, application/xml,
// application/xhtml, +xml). Parameters take no part.
bool is_readable_content_type(std::string_view content_type);

// The addresses getaddrinfo gives for a name, in its order.
std::expected<std::vector<IpAddress>, std::string> system_resolve(const std::string& host);

}  // namespace vantro::web_tools
