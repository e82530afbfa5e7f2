#pragma once
// URLs read with libcurl's own URL parser, so the host judged is exactly the host libcurl connects to.

#include <expected>
#include <string>
#include <string_view>

namespace vantro::web_tools {

struct UrlParts {
  // Lowercase.
  std::string scheme;
  // As written in the URL: an IPv6 address keeps its brackets; empty when there is none.
  std::string host;
  std::string port;
  // The parser's normal form of the whole URL.
  std::string normal;
};

// The parts of an absolute URL, or the parser's description of the fault.
[[nodiscard]] std::expected<UrlParts, std::string> parse_url(std::string_view url);
// A Location value taken relative to the URL that answered with it.
[[nodiscard]] std::expected<UrlParts, std::string> resolve_url(std::string_view base, std::string_view reference);

}  // namespace vantro::web_tools
