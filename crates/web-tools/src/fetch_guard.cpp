// Host and scheme checks of web_fetch, and the system resolver.

#include "fetch_guard.hpp"

#include <netdb.h>

#include "vantro/common/ascii.hpp"

namespace vantro::web_tools {

std::string refusal_message(std::string_view label, std::string_view reason) {
  return "refused " + std::string(label) + ": " + std::string(reason) +
         ". web_fetch reaches public addresses only \u2014 never this machine, a private network, or a link-local "
         "address such as cloud instance metadata.";
}

std::string bare_host(std::string_view host) {
  while (host.starts_with('[')) host.remove_prefix(1);
  while (host.ends_with(']')) host.remove_suffix(1);
  return common::ascii_lower(host);
}

std::optional<std::string> check_target(const FetchOptions& options, const UrlParts& url, std::string_view label) {
  if (url.scheme != "http" && url.scheme != "https")
    return refusal_message(label, url.scheme + " is not an http:// or https:// URL");
  if (url.host.empty()) return refusal_message(label, url.normal + " has no host");
  const auto address = IpAddress::parse(bare_host(url.host));
  if (!address) return std::nullopt;
  if (auto klass = options.classify(*address))
    return refusal_message(label, address->text() + " is " + std::string(*klass));
  return std::nullopt;
}

std::expected<std::vector<IpAddress>, std::string> system_resolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0) return std::unexpected("cannot resolve " + host + ": " + gai_strerror(rc));
  std::vector<IpAddress> out;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (auto ip = IpAddress::of(a->ai_addr)) out.push_back(*ip);
  }
  freeaddrinfo(found);
  if (out.empty()) return std::unexpected("cannot resolve " + host + ": no address");
  return out;
}

FetchOptions default_fetch_options() {
  return {[](const IpAddress& a) { return classify_address(a); }, system_resolve, std::chrono::seconds(15)};
}

bool is_readable_content_type(std::string_view t) {
  if (t.size() >= 5 && t.starts_with("text/")) return true;
  for (std::string_view needle : {"application/json", "application/xml", "application/xhtml", "+json", "+xml"})
    if (t.find(needle) != std::string_view::npos) return true;
  return false;
}

}  // namespace vantro::web_tools
