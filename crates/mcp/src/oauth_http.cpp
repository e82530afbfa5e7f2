#include "oauth_http.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "vantro/common/ascii.hpp"
#include "vantro/common/hex.hpp"
#include "vantro/llm/http.hpp"
#include "limits.hpp"

namespace vantro::mcp::detail {

namespace {

std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, which, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

}  // namespace

bool ipv4_restricted(std::uint32_t a) {
  const auto in = [&](std::uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
  return in(0x00000000, 8) || in(0x0a000000, 8) || in(0x64400000, 10) || in(0x7f000000, 8) || in(0xa9fe0000, 16) ||
         in(0xac100000, 12) || in(0xc0a80000, 16) || in(0xc6120000, 15) || in(0xe0000000, 4) || a == 0xffffffff;
}

namespace {

struct Transfer {
  HttpResponse response;
  bool too_large = false;
  AddressPolicy policy = AddressPolicy::Any;
  bool refused_address = false;
};

std::size_t on_oauth_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * count;
  std::string_view value = line.substr(colon + 1);
  value = common::trim_end_chars(common::trim_start_chars(value, " \t"), "\r\n ");
  transfer->response.headers.emplace_back(common::ascii_lower(line.substr(0, colon)), std::string(value));
  return size * count;
}

std::size_t on_oauth_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  if (transfer->response.body.size() + size * count > kMaxOAuthBodyBytes) {
    transfer->too_large = true;
    return 0;
  }
  transfer->response.body.append(data, size * count);
  return size * count;
}

int on_oauth_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

// The resolved address is judged here, just before the connection is made.
curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* transfer = static_cast<Transfer*>(user);
  if (!address_allowed(&address->addr, transfer->policy)) {
    transfer->refused_address = true;
    return CURL_SOCKET_BAD;
  }
  // Close-on-exec: a program started meanwhile must not inherit a connection that carries codes and tokens.
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace

int UrlParts::effective_port() const {
  if (port) return std::atoi(port->c_str());
  return scheme == "https" ? 443 : scheme == "http" ? 80 : 0;
}

std::string UrlParts::origin() const {
  const std::string shown_host = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return scheme + "://" + shown_host + (port ? ":" + *port : "");
}

bool UrlParts::same_origin(const UrlParts& other) const {
  return scheme == other.scheme && common::ascii_iequals(host, other.host) &&
         effective_port() == other.effective_port();
}

std::expected<UrlParts, std::string> parse_url(std::string_view text) {
  CURLU* url = curl_url();
  const CURLUcode code = curl_url_set(url, CURLUPART_URL, std::string(text).c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code != CURLUE_OK) {
    curl_url_cleanup(url);
    return std::unexpected(std::string(curl_url_strerror(code)));
  }
  UrlParts parts;
  parts.scheme = common::ascii_lower(part(url, CURLUPART_SCHEME).value_or(""));
  parts.host = part(url, CURLUPART_HOST).value_or("");
  if (parts.host.size() >= 2 && parts.host.front() == '[') parts.host = parts.host.substr(1, parts.host.size() - 2);
  parts.port = part(url, CURLUPART_PORT);
  parts.path = part(url, CURLUPART_PATH).value_or("/");
  parts.query = part(url, CURLUPART_QUERY);
  parts.fragment = part(url, CURLUPART_FRAGMENT);
  curl_url_cleanup(url);
  return parts;
}

std::expected<std::string, std::string> resolve_url(std::string_view base, std::string_view reference) {
  CURLU* url = curl_url();
  CURLUcode code = curl_url_set(url, CURLUPART_URL, std::string(base).c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code == CURLUE_OK)
    code = curl_url_set(url, CURLUPART_URL, std::string(reference).c_str(), CURLU_NON_SUPPORT_SCHEME);
  std::optional<std::string> out = code == CURLUE_OK ? part(url, CURLUPART_URL) : std::nullopt;
  curl_url_cleanup(url);
  if (!out) return std::unexpected(std::string(curl_url_strerror(code == CURLUE_OK ? CURLUE_MALFORMED_INPUT : code)));
  return *out;
}

bool is_loopback_host(std::string_view host_in) {
  std::string host = common::ascii_lower(host_in);
  while (!host.empty() && host.back() == '.') host.pop_back();
  if (host == "localhost" || host.ends_with(".localhost") || host == "::1") return true;
  in_addr v4{};
  return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

std::expected<HttpResponse, std::string> http_request(const HttpCall& call) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return std::unexpected(std::string("cannot start an HTTP request"));
  Transfer transfer;
  transfer.policy = call.policy;
  curl_slist* list = nullptr;
  for (const auto& header : call.headers) list = curl_slist_append(list, header.c_str());
  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, call.url.c_str());
  if (call.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, call.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_oauth_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_oauth_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_oauth_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &call.cancel);
  const CURLcode code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &transfer.response.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  if (transfer.too_large)
    return std::unexpected("OAuth HTTP response body exceeds " + std::to_string(kMaxOAuthBodyBytes) + " bytes");
  if (transfer.refused_address) {
    return std::unexpected(std::string("refusing to connect to a private, link-local or loopback address"));
  }
  if (code != CURLE_OK)
    return std::unexpected(std::string(error_text[0] != '\0' ? error_text : curl_easy_strerror(code)));
  return std::move(transfer.response);
}

std::string url_encode(std::string_view text) { return llm::percent_encode(text); }

std::string url_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && common::is_hex_digit(text[i + 1]) &&
               common::is_hex_digit(text[i + 2])) {
      const int byte = common::hex_digit_value(text[i + 1]) << 4 | common::hex_digit_value(text[i + 2]);
      out.push_back(static_cast<char>(byte));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out.push_back('&');
    out += url_encode(name) + "=" + url_encode(value);
  }
  return out;
}

}  // namespace vantro::mcp::detail

namespace vantro::mcp {

bool address_allowed(const sockaddr* address, AddressPolicy policy) {
  if (policy == AddressPolicy::Any) return true;
  bool loopback = false;
  bool restricted = false;
  if (address->sa_family == AF_INET) {
    const std::uint32_t a = ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
    loopback = (a >> 24) == 127;
    restricted = detail::ipv4_restricted(a);
  } else if (address->sa_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    const unsigned char* b = a.s6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&a)) {
      const std::uint32_t v4 =
          (std::uint32_t{b[12]} << 24) | (std::uint32_t{b[13]} << 16) | (std::uint32_t{b[14]} << 8) | b[15];
      loopback = (v4 >> 24) == 127;
      restricted = detail::ipv4_restricted(v4);
    } else {
      loopback = IN6_IS_ADDR_LOOPBACK(&a);
      restricted = loopback || IN6_IS_ADDR_UNSPECIFIED(&a) || (b[0] & 0xfe) == 0xfc ||
                   (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) || b[0] == 0xff;
    }
  } else {
    return false;
  }
  if (!restricted) return true;
  return policy == AddressPolicy::PublicOrLoopback && loopback;
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  const std::string wanted = common::ascii_lower(name);
  for (const auto& [key, value] : headers) {
    if (key == wanted) return value;
  }
  return std::nullopt;
}

std::vector<std::string> HttpResponse::headers_named(std::string_view name) const {
  const std::string wanted = common::ascii_lower(name);
  std::vector<std::string> out;
  for (const auto& [key, value] : headers) {
    if (key == wanted) out.push_back(value);
  }
  return out;
}

}  // namespace vantro::mcp
