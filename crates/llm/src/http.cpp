#include "vantro/llm/http.hpp"

#include "vantro/common/ascii.hpp"
#include "vantro/common/hex.hpp"
#include "vantro/llm/error.hpp"

namespace vantro::llm {

HttpRequest& HttpRequest::header(std::string name, std::string value) & {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

HttpRequest&& HttpRequest::header(std::string name, std::string value) && {
  headers.emplace_back(std::move(name), std::move(value));
  return std::move(*this);
}

std::string percent_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      common::append_hex(out, c, common::HexCase::upper);
    }
  }
  return out;
}

std::string join_endpoint(const ClientSettings& settings, std::string_view path) {
  std::string_view base = settings.base_url;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string url(base);
  url.push_back('/');
  url.append(path);
  bool has_query = url.find('?') != std::string::npos;
  for (const auto& [name, value] : settings.query) {
    url.push_back(has_query ? '&' : '?');
    has_query = true;
    url += percent_encode(name);
    url.push_back('=');
    url += percent_encode(value);
  }
  return url;
}

HttpRequest json_request(std::string url, std::string body) {
  HttpRequest request;
  request.url = std::move(url);
  request.body = std::move(body);
  request.headers.emplace_back("content-type", "application/json");
  return request;
}

HttpRequest apply_auth_header(HttpRequest request, const ClientSettings& settings,
                              std::optional<std::string_view> kind_header) {
  if (!settings.api_key) return request;
  const std::string& key = *settings.api_key;
  if (settings.auth_header) {
    request.headers.emplace_back(*settings.auth_header, key);
  } else if (kind_header) {
    request.headers.emplace_back(std::string(*kind_header), key);
  } else {
    request.headers.emplace_back("authorization", "Bearer " + key);
  }
  request.carries_credential = true;
  request.plain_http_private_network = settings.plain_http_private_network;
  return request;
}

bool is_credential_header(std::string_view name) {
  if (is_secret_key_name(name)) return true;
  const std::string lower = common::ascii_lower(name);
  return lower == "cookie" || lower.find("auth") != std::string::npos || lower.ends_with("-token") ||
         lower.ends_with("_token") || lower.ends_with("-key") || lower.ends_with("_key");
}

HttpRequest apply_extra_headers(HttpRequest request, const ClientSettings& settings) {
  for (const auto& [name, value] : settings.headers) {
    request.headers.emplace_back(name, value);
    // A gateway key written in the wiring is as secret as the provider's own.
    if (is_credential_header(name)) {
      request.carries_credential = true;
      request.plain_http_private_network = settings.plain_http_private_network;
    }
  }
  return request;
}

}  // namespace vantro::llm
