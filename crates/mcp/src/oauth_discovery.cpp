#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

#include "limits.hpp"
#include "oauth_http.hpp"
#include "oauth_records.hpp"
#include "vantro/codec/parse.hpp"
#include "vantro/common/ascii.hpp"
#include "vantro/mcp/oauth.hpp"
#include "vantro/telemetry/logging.hpp"
#include "json_fields.hpp"
#include "mcp_log.hpp"

namespace vantro::mcp {

namespace {

using codec::JsonDocument;
using detail::parse_url;
using detail::UrlParts;

constexpr std::string_view kAuthServer = "/.well-known/oauth-authorization-server";
constexpr std::string_view kOpenId = "/.well-known/openid-configuration";

McpOAuthError metadata_error(std::string detail) { return {McpOAuthError::Kind::Metadata, std::move(detail), {}, {}}; }

McpOAuthError request_failed(std::string_view url, const std::string& cause) {
  return metadata_error("OAuth metadata discovery failed for " + std::string(url) + "\n  Caused by: " + cause);
}

std::string trim_slashes(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

// The parameters of one WWW-Authenticate value (names lower-cased, values unquoted).
std::vector<std::pair<std::string, std::string>> challenge_parameters(std::string_view value) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t i = 0;
  while (i < value.size()) {
    const std::size_t eq = value.find('=', i);
    if (eq == std::string_view::npos) break;
    std::size_t name_start = eq;
    while (name_start > i && value[name_start - 1] != ' ' && value[name_start - 1] != ',') --name_start;
    std::string name = common::ascii_lower(value.substr(name_start, eq - name_start));
    std::size_t j = eq + 1;
    std::string parsed;
    bool ok = true;
    if (j < value.size() && value[j] == '"') {
      ok = false;
      for (++j; j < value.size(); ++j) {
        if (value[j] == '\\' && j + 1 < value.size()) {
          parsed.push_back(value[++j]);
        } else if (value[j] == '"') {
          ok = true;
          ++j;
          break;
        } else {
          parsed.push_back(value[j]);
        }
      }
    } else {
      while (j < value.size() && value[j] != ',' && value[j] != ' ') parsed.push_back(value[j++]);
    }
    if (ok) out.emplace_back(std::move(name), std::move(parsed));
    i = j;
  }
  return out;
}

std::vector<std::string> split_spaces(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t j = i;
    while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j]))) ++j;
    if (j > i) out.emplace_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

using Probe = std::expected<std::optional<std::string>, McpOAuthError>;

Probe probe_resource_metadata(McpOAuthAuthorization& authorization, const UrlParts& server, std::string_view url) {
  auto response = fetch_discovery_document(url, AddressPolicy::Any);
  if (!response) return std::unexpected(request_failed(url, response.error()));
  if (response->status == 200) return std::string(url);
  if (response->status != 401) {
    detail::log_debug("resource metadata probe returned unexpected status: " + std::to_string(response->status));
    return std::nullopt;
  }
  for (const auto& header : response->headers_named("www-authenticate")) {
    const auto parameters = challenge_parameters(header);
    for (const auto& [name, value] : parameters) {
      if (name != "resource_metadata") continue;
      if (value.empty()) {
        detail::log_debug("ignoring empty resource_metadata value");
        continue;
      }
      auto resolved = detail::resolve_url(authorization.server_url, value);
      auto parts = resolved ? parse_url(*resolved) : std::unexpected(resolved.error());
      if (!parts) {
        detail::log_debug("failed to parse resource metadata value `" + value + "` as URL: " + parts.error());
        continue;
      }
      if ((parts->scheme != "http" && parts->scheme != "https") || parts->host.empty() || !parts->same_origin(server)) {
        detail::log_warning("rejecting resource metadata URL `" + *resolved + "` because it is not same-origin with `" +
                            authorization.server_url + "`");
        continue;
      }
      for (const auto& [scope_name, scope] : parameters) {
        if (scope_name != "scope") continue;
        detail::log_debug("WWW-Authenticate challenge contains scope: " + scope);
        std::lock_guard lock(authorization.mutex);
        authorization.challenge_scopes = split_spaces(scope);
      }
      return *resolved;
    }
  }
  return std::nullopt;
}

// The issuer the document at `url` must name; nothing when its path follows no known pattern.
std::optional<std::string> expected_issuer(const UrlParts& url) {
  const std::string& path = url.path;
  std::optional<std::string> issuer_path;
  if (path == kAuthServer || path == kOpenId) {
    issuer_path = "";
  } else if (path.starts_with(std::string(kAuthServer) + "/")) {
    issuer_path = "/" + path.substr(kAuthServer.size() + 1);
  } else if (path.starts_with(std::string(kOpenId) + "/")) {
    issuer_path = "/" + path.substr(kOpenId.size() + 1);
  } else if (path.ends_with(kOpenId)) {
    issuer_path = "/" + trim_slashes(path.substr(0, path.size() - kOpenId.size()));
  }
  if (!issuer_path) return std::nullopt;
  return url.origin() + *issuer_path;
}

bool issuers_equal(const std::string& expected, const std::string& received) {
  if (expected == received) return true;
  const auto strip = [](std::string text) {
    auto parts = parse_url(text);
    if (parts && parts->path == "/" && text.ends_with('/')) text.pop_back();
    return text;
  };
  return strip(expected) == strip(received);
}

using Found = std::expected<std::optional<McpAuthServerMetadata>, McpOAuthError>;

Found fetch_auth_server_metadata(std::string_view url, AddressPolicy policy) {
  detail::log_debug("discovery url: " + std::string(url));
  auto response = fetch_discovery_document(url, policy);
  if (!response) return std::unexpected(request_failed(url, response.error()));
  if (response->status != 200) {
    detail::log_debug("discovery returned non-200: " + std::to_string(response->status));
    return std::nullopt;
  }
  auto metadata = detail::read_auth_server_metadata(response->body);
  if (!metadata) {
    detail::log_debug("Failed to parse metadata for " + std::string(url) + ": " + metadata.error());
    return std::nullopt;
  }
  auto parts = parse_url(url);
  if (!parts) return std::nullopt;
  // An issuer is always required. Where the path names no issuer, the document must name one on the
  // origin it came from: a document nobody can check is not used.
  std::string expected = expected_issuer(*parts).value_or(parts->origin());
  if (!metadata->issuer) return std::unexpected(McpOAuthError{McpOAuthError::Kind::MissingIssuer, {}, expected, {}});
  if (expected_issuer(*parts) ? !issuers_equal(expected, *metadata->issuer)
                              : !parse_url(*metadata->issuer) || !parse_url(*metadata->issuer)->same_origin(*parts)) {
    return std::unexpected(McpOAuthError{McpOAuthError::Kind::IssuerMismatch, {}, expected, *metadata->issuer});
  }
  return std::move(*metadata);
}

Found discover_auth_server_metadata(const UrlParts& issuer, AddressPolicy policy) {
  const std::string p = trim_slashes(issuer.path);
  std::vector<std::string> paths;
  if (p.empty()) {
    paths = {std::string(kAuthServer), std::string(kOpenId)};
  } else {
    paths = {std::string(kAuthServer) + "/" + p, std::string(kOpenId) + "/" + p, "/" + p + std::string(kOpenId),
             std::string(kAuthServer)};
  }
  for (const auto& path : paths) {
    auto found = fetch_auth_server_metadata(issuer.origin() + path, policy);
    if (!found || *found) return found;
  }
  return std::nullopt;
}

std::vector<std::string> resource_candidates(const UrlParts& server) {
  const std::string p = trim_slashes(server.path);
  const std::string n = "oauth-protected-resource";
  if (p.empty()) return {server.origin() + "/.well-known/" + n};
  return {server.origin() + "/.well-known/" + n + "/" + p, server.origin() + "/" + p + "/.well-known/" + n,
          server.origin() + "/.well-known/" + n};
}

// RFC 9728 section 3.3 with RFC 8707: same origin, and the same path and query or a path prefix.
std::optional<McpOAuthError> check_resource(const detail::ProtectedResourceMetadata& doc, const std::string& server_url,
                                            const UrlParts& server) {
  const auto& resource = doc.resource;
  if (!resource) return metadata_error("Protected resource metadata missing required resource field");
  auto parts = parse_url(*resource);
  if (!parts) return metadata_error("Protected resource metadata resource field is not a valid URL");
  if (parts->fragment) {
    return metadata_error(
        "Protected resource metadata resource does not permit fragment in URL as specified by RFC 8707");
  }
  bool matches = parts->same_origin(server);
  if (matches) {
    const bool exact = parts->path == server.path && parts->query == server.query;
    const bool prefix = !parts->query && !server.query && server.path.starts_with(parts->path) &&
                        (parts->path.ends_with('/') || server.path.size() == parts->path.size() ||
                         server.path[parts->path.size()] == '/');
    matches = exact || prefix;
  }
  if (!matches) {
    return metadata_error("Protected resource metadata resource mismatch: reference '" + server_url + "', permitted '" +
                          *resource + "'");
  }
  return std::nullopt;
}

}  // namespace

std::string McpOAuthError::message() const {
  using K = Kind;
  switch (kind) {
    case K::AuthorizationRequired: return "OAuth authorization required";
    case K::AuthorizationFailed: return "OAuth authorization failed: " + detail;
    case K::TokenExchange: return "OAuth token exchange failed: " + detail;
    case K::TokenRefresh: return "OAuth token refresh failed: " + detail;
    case K::RefreshRejected: return "OAuth refresh token was rejected: " + detail;
    case K::Http: return "HTTP error: " + detail;
    case K::OAuth: return "OAuth error: " + detail;
    case K::Metadata: return "Metadata error: " + detail;
    case K::PkceUnsupported:
      return "Authorization server does not support the required PKCE code challenge method (S256)";
    case K::UrlParse: return "URL parse error: " + detail;
    case K::NoAuthorizationSupport: return "No authorization support detected";
    case K::Internal: return "Internal error: " + detail;
    case K::InvalidScope: return "Invalid scope: " + detail;
    case K::RegistrationFailed: return "Registration failed: " + detail;
    case K::IssuerMismatch:
      return "Authorization server issuer mismatch: expected " + expected + ", received " + received;
    case K::MissingIssuer: return "Authorization server response missing required issuer: expected " + expected;
  }
  return detail;
}

bool is_allowed_metadata_url(std::string_view server_url, std::string_view candidate) {
  auto parts = parse_url(candidate);
  if (!parts || (parts->scheme != "http" && parts->scheme != "https") || parts->host.empty()) return false;
  std::string host = common::ascii_lower(parts->host);
  while (!host.empty() && host.back() == '.') host.pop_back();
  bool restricted = host == "localhost" || host.ends_with(".localhost") || host == "metadata" ||
                    host == "metadata.google.internal" || host == "metadata.azure.com";
  if (!restricted) {
    sockaddr_storage storage{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
      restricted = !address_allowed(reinterpret_cast<sockaddr*>(&storage), AddressPolicy::PublicOnly);
    } else if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
      v6->sin6_family = AF_INET6;
      restricted = !address_allowed(reinterpret_cast<sockaddr*>(&storage), AddressPolicy::PublicOnly);
    }
  }
  if (!restricted) return true;
  auto server = parse_url(server_url);
  return server && detail::is_loopback_host(server->host) && detail::is_loopback_host(host);
}

std::expected<HttpResponse, std::string> fetch_discovery_document(std::string_view url_in, AddressPolicy policy) {
  std::string url(url_in);
  for (int request = 1;; ++request) {
    detail::HttpCall call;
    call.url = url;
    call.headers = {"MCP-Protocol-Version: 2024-11-05"};
    call.policy = policy;
    auto response = detail::http_request(call);
    if (!response) return response;
    const long s = response->status;
    if (s == 408 || s == 425 || s == 429 || (s >= 500 && s <= 599)) {
      return std::unexpected("unexpected HTTP status " + std::to_string(s));
    }
    const auto location = response->header("location");
    if (s < 300 || s > 399 || !location) return response;
    if (request >= kMaxOAuthRedirects) {
      return std::unexpected("OAuth discovery exceeded " + std::to_string(kMaxOAuthRedirects) + " redirects");
    }
    auto target = detail::resolve_url(url, *location);
    auto from = parse_url(url);
    auto to = target ? parse_url(*target) : std::unexpected(target.error());
    const bool visible =
        std::all_of(location->begin(), location->end(), [](char c) { return c == '\t' || (c >= 0x21 && c <= 0x7e); });
    if (!visible || !to || !from || (to->scheme != "http" && to->scheme != "https") || to->host.empty() ||
        !to->same_origin(*from)) {
      return std::unexpected("OAuth discovery redirect to non-same-origin URL rejected: " +
                             (target ? *target : *location));
    }
    url = *target;
  }
}

std::expected<McpAuthServerMetadata, McpOAuthError> discover_oauth_metadata(McpOAuthAuthorization& authorization) {
  auto server = parse_url(authorization.server_url);
  if (!server) return std::unexpected(McpOAuthError{McpOAuthError::Kind::UrlParse, server.error(), {}, {}});
  auto found = probe_resource_metadata(authorization, *server, authorization.server_url);
  if (!found) return std::unexpected(std::move(found.error()));
  std::optional<std::string> resource_url = *found;
  for (const auto& candidate : resource_candidates(*server)) {
    if (resource_url) break;
    auto probe = probe_resource_metadata(authorization, *server, candidate);
    if (!probe) return std::unexpected(std::move(probe.error()));
    resource_url = *probe;
  }
  if (resource_url) {
    detail::log_debug("resource metadata discovery url: " + *resource_url);
    auto response = fetch_discovery_document(*resource_url, AddressPolicy::Any);
    if (!response) return std::unexpected(request_failed(*resource_url, response.error()));
    auto doc = response->status == 200 ? detail::read_resource_metadata(response->body)
                                       : std::unexpected(std::string("non-200"));
    if (response->status != 200) {
      detail::log_debug("resource metadata request returned non-200: " + std::to_string(response->status));
    } else if (!doc) {
      detail::log_debug("failed to parse resource metadata as JSON: " + doc.error());
    } else {
      if (auto problem = check_resource(*doc, authorization.server_url, *server)) return std::unexpected(*problem);
      {
        std::lock_guard lock(authorization.mutex);
        authorization.resource = doc->resource;
        if (doc->scopes_supported) authorization.resource_scopes = *doc->scopes_supported;
      }
      std::vector<std::string> entries;
      if (doc->authorization_server) entries.push_back(*doc->authorization_server);
      for (const auto& entry : doc->authorization_servers.value_or(std::vector<std::string>{}))
        entries.push_back(entry);
      const AddressPolicy policy =
          detail::is_loopback_host(server->host) ? AddressPolicy::PublicOrLoopback : AddressPolicy::PublicOnly;
      for (const auto& entry : entries) {
        auto resolved = detail::resolve_url(*resource_url, entry);
        auto parts = resolved ? parse_url(*resolved) : std::unexpected(resolved.error());
        if (!parts) {
          detail::log_debug("Failed to resolve authorization server URL `" + entry + "`: " + parts.error());
          continue;
        }
        if (!is_allowed_metadata_url(authorization.server_url, *resolved)) {
          detail::log_warning("rejecting authorization server metadata URL `" + *resolved + "`");
          continue;
        }
        auto metadata = parts->path.find("/.well-known/") != std::string::npos
                            ? fetch_auth_server_metadata(*resolved, policy)
                            : discover_auth_server_metadata(*parts, policy);
        if (!metadata) return std::unexpected(std::move(metadata.error()));
        if (*metadata) return std::move(**metadata);
      }
    }
  }
  auto fallback = discover_auth_server_metadata(*server, AddressPolicy::Any);
  if (!fallback) return std::unexpected(std::move(fallback.error()));
  if (*fallback) return std::move(**fallback);
  // Endpoints guessed from the server's address could not be checked against any issuer.
  return std::unexpected(McpOAuthError{McpOAuthError::Kind::NoAuthorizationSupport, {}, {}, {}});
}

}  // namespace vantro::mcp
