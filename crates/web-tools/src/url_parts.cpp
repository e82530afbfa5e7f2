// libcurl's URL API behind two small calls.

#include "url_parts.hpp"

#include <curl/curl.h>

#include <memory>

namespace vantro::web_tools {
namespace {

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlFree>;

std::string part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(u, which, &text, flags) != CURLUE_OK || text == nullptr) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

std::expected<UrlParts, std::string> parts_of(CURLU* u) {
  UrlParts out;
  out.scheme = part(u, CURLUPART_SCHEME);
  out.host = part(u, CURLUPART_HOST);
  out.port = part(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  out.normal = part(u, CURLUPART_URL);
  return out;
}

constexpr unsigned kFlags = CURLU_NON_SUPPORT_SCHEME;

}  // namespace

std::expected<UrlParts, std::string> parse_url(std::string_view url) {
  UrlHandle u(curl_url());
  const std::string text(url);
  const CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), kFlags);
  if (rc != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(rc)));
  return parts_of(u.get());
}

std::expected<UrlParts, std::string> resolve_url(std::string_view base, std::string_view reference) {
  UrlHandle u(curl_url());
  const std::string b(base);
  const std::string r(reference);
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, b.c_str(), kFlags);
  if (rc == CURLUE_OK) rc = curl_url_set(u.get(), CURLUPART_URL, r.c_str(), kFlags);
  if (rc != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(rc)));
  return parts_of(u.get());
}

}  // namespace vantro::web_tools
