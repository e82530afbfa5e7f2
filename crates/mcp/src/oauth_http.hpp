#pragma once
// URL pieces and the plain HTTP requests of the OAuth code (libcurl; never follows redirects by itself).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/mcp/oauth.hpp"

namespace vantro::mcp::detail {

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // as written (brackets stripped for IPv6)
  std::optional<std::string> port;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  int effective_port() const;
  // scheme://host[:port]
  std::string origin() const;
  bool same_origin(const UrlParts& other) const;
};

[[nodiscard]] std::expected<UrlParts, std::string> parse_url(std::string_view text);
// `reference` (absolute or relative) against `base`.
[[nodiscard]] std::expected<std::string, std::string> resolve_url(std::string_view base, std::string_view reference);
bool is_loopback_host(std::string_view host);
bool ipv4_restricted(std::uint32_t address);

struct HttpCall {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;
  std::string body;
  AddressPolicy policy = AddressPolicy::Any;
  std::stop_token cancel;  // abandons the request when requested
};

// One request, 30 s limit, body capped at 1 MiB ("OAuth HTTP response body exceeds 1048576 bytes").
[[nodiscard]] std::expected<HttpResponse, std::string> http_request(const HttpCall& call);

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);
std::string url_encode(std::string_view text);
// %XX and "+" of a query value.
std::string url_decode(std::string_view text);

}  // namespace vantro::mcp::detail
