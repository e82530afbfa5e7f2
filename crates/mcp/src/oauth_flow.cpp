#include <algorithm>
#include <array>
#include <condition_variable>
#include <map>

#include "oauth_credentials.hpp"
#include "oauth_http.hpp"
#include "oauth_records.hpp"
#include "vantro/common/digest.hpp"
#include "vantro/common/uuid_v7.hpp"
#include "vantro/codec/parse.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/common/base64.hpp"
#include "vantro/credential/credential_store.hpp"
#include "vantro/mcp/oauth.hpp"
#include "vantro/telemetry/logging.hpp"
#include "json_fields.hpp"

namespace vantro::mcp {

namespace {

using codec::JsonDocument;
using K = McpOAuthError::Kind;

McpOAuthError error(K kind, std::string detail = {}) { return {kind, std::move(detail), {}, {}}; }

std::string random_token(std::size_t bytes) {
  std::vector<unsigned char> data(bytes);
  common::os_random_bytes(data);
  return common::base64url_encode(data);
}

std::string s256(std::string_view verifier) { return common::base64url_encode(common::sha256(verifier)); }

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) out += (i > 0 ? std::string(separator) : "") + items[i];
  return out;
}

// Endpoints the metadata names may hold secrets on their way: HTTPS, and no private address unless
// the MCP server itself is on loopback (then loopback endpoints are fine too).
std::expected<AddressPolicy, McpOAuthError> check_endpoint(std::string_view server_url, std::string_view endpoint,
                                                           std::string_view what) {
  auto server = detail::parse_url(server_url);
  auto parts = detail::parse_url(endpoint);
  if (!parts) return std::unexpected(error(K::OAuth, "Invalid " + std::string(what) + " URL: " + parts.error()));
  const bool local_server = server && detail::is_loopback_host(server->host);
  const bool local_endpoint = detail::is_loopback_host(parts->host);
  if (parts->scheme != "https" && !(parts->scheme == "http" && local_server && local_endpoint)) {
    return std::unexpected(
        error(K::OAuth, "the " + std::string(what) + " endpoint must use HTTPS: " + parts->origin()));
  }
  const AddressPolicy policy = local_server ? AddressPolicy::PublicOrLoopback : AddressPolicy::PublicOnly;
  if (!is_allowed_metadata_url(server_url, endpoint)) {
    return std::unexpected(error(
        K::OAuth, "the " + std::string(what) + " endpoint is on a private or loopback address: " + parts->origin()));
  }
  return policy;
}

std::uint64_t unix_seconds(std::chrono::system_clock::time_point now) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

struct TokenOutcome {
  std::expected<McpOAuthTokenReply, std::string> reply;
  long status = 0;
  std::optional<std::string> oauth_error;
};

// Posts a token request and reads the reply as RFC 6749 sections 5.1 and 5.2 describe.
TokenOutcome token_request(const OAuthClient& client, std::vector<std::pair<std::string, std::string>> fields,
                           AddressPolicy policy, std::stop_token cancel = {}) {
  detail::HttpCall call;
  call.cancel = std::move(cancel);
  call.method = "POST";
  call.url = client.token_endpoint;
  call.policy = policy;
  call.headers = {"Content-Type: application/x-www-form-urlencoded", "Accept: application/json"};
  if (client.client_secret && !client.secret_in_body) {
    const std::string pair = detail::url_encode(client.client_id) + ":" + detail::url_encode(*client.client_secret);
    call.headers.push_back("Authorization: Basic " + common::base64_encode(pair));
  } else {
    fields.emplace_back("client_id", client.client_id);
    if (client.client_secret) fields.emplace_back("client_secret", *client.client_secret);
  }
  call.body = detail::form_encode(fields);
  TokenOutcome outcome{std::unexpected(std::string()), 0, std::nullopt};
  auto response = detail::http_request(call);
  if (!response) {
    outcome.reply = std::unexpected("request failed: " + response.error());
    return outcome;
  }
  outcome.status = response->status;
  const auto second_reading = [&]() -> std::optional<McpOAuthTokenReply> {
    auto reply = detail::read_token_reply(response->body);
    if (!reply) return std::nullopt;
    telemetry::log(telemetry::Level::warn, "vantro::mcp",
                   "token exchange failed to parse completely but included a valid token response. Accepting it.");
    return std::move(*reply);
  };
  if (response->status == 200) {
    const auto type = response->header("content-type");
    if (response->body.empty()) {
      outcome.reply = std::unexpected(std::string("empty token reply"));
    } else if (type && !type->starts_with("application/json")) {
      outcome.reply = std::unexpected("unexpected content type " + *type);
    } else {
      outcome.reply = detail::read_token_reply(response->body);
    }
    return outcome;
  }
  if (auto refused = detail::read_error_response(response->body)) {
    outcome.oauth_error = refused->error;
    const std::string description = refused->error_description.value_or("");
    outcome.reply = std::unexpected("Server returned error response: " + refused->error +
                                    (description.empty() ? "" : ": " + description));
    return outcome;
  }
  if (auto accepted = second_reading()) {
    outcome.reply = std::move(*accepted);
    return outcome;
  }
  outcome.reply = std::unexpected("HTTP status " + std::to_string(response->status) +
                                  (response->body.empty() ? " with an empty body" : ""));
  return outcome;
}

std::expected<OAuthClient, McpOAuthError> register_client(McpOAuthAuthorization& authorization,
                                                          const std::string& redirect_uri,
                                                          const std::vector<std::string>& scopes) {
  const auto fail = [](std::string inner) {
    return std::unexpected(error(K::RegistrationFailed, "Dynamic registration failed: " +
                                                            error(K::RegistrationFailed, std::move(inner)).message()));
  };
  const auto& metadata = *authorization.metadata;
  if (!metadata.registration_endpoint) return fail("Dynamic client registration not supported");
  auto policy = check_endpoint(authorization.server_url, *metadata.registration_endpoint, "registration");
  if (!policy) return std::unexpected(policy.error());
  detail::HttpCall call;
  call.method = "POST";
  call.url = *metadata.registration_endpoint;
  call.policy = *policy;
  call.headers = {"Content-Type: application/json", "Accept: application/json"};
  call.body = registration_request_body(redirect_uri, scopes);
  auto response = detail::http_request(call);
  if (!response) return fail("HTTP request error: " + response.error());
  if (response->status < 200 || response->status > 299) {
    return fail("HTTP " + std::to_string(response->status) + ": " + response->body);
  }
  telemetry::log(telemetry::Level::debug, "vantro::mcp",
                 "registration response status: " + std::to_string(response->status));
  auto registered = detail::read_registration_response(response->body);
  if (!registered) return fail("analyze response error: " + registered.error());
  OAuthClient client;
  client.client_id = std::move(registered->client_id);
  if (registered->client_secret && !registered->client_secret->empty()) {
    client.client_secret = std::move(registered->client_secret);
  }
  return client;
}

// The scopes asked for: the request's (with offline_access when the server offers it, for a refresh
// token), else the ones the server named on the way here, else all it supports.
std::vector<std::string> requested_scopes(const OAuthBeginRequest& request, const McpAuthServerMetadata& meta,
                                          McpOAuthAuthorization& authorization) {
  std::vector<std::string> scopes = request.scopes;
  const auto supported = meta.scopes_supported.value_or(std::vector<std::string>{});
  if (!scopes.empty()) {
    if (std::find(scopes.begin(), scopes.end(), "offline_access") == scopes.end() &&
        std::find(supported.begin(), supported.end(), "offline_access") != supported.end()) {
      scopes.push_back("offline_access");
    }
    return scopes;
  }
  std::lock_guard lock(authorization.mutex);
  for (const auto* list :
       {&authorization.current_scopes, &authorization.challenge_scopes, &authorization.resource_scopes}) {
    for (const auto& scope : *list) {
      if (std::find(scopes.begin(), scopes.end(), scope) == scopes.end()) scopes.push_back(scope);
    }
  }
  if (scopes.empty()) scopes = supported;
  return scopes;
}

// The configured client, or one registered now; with the endpoints and how it sends its secret.
std::expected<OAuthClient, McpOAuthError> oauth_client(const OAuthBeginRequest& request,
                                                       std::optional<std::string> secret,
                                                       McpOAuthAuthorization& authorization,
                                                       const std::vector<std::string>& scopes) {
  const McpAuthServerMetadata& meta = *authorization.metadata;
  OAuthClient client;
  if (request.client_id) {
    client.client_id = *request.client_id;
    client.client_secret = std::move(secret);
  } else {
    auto registered = register_client(authorization, request.redirect_uri, scopes);
    if (!registered) return std::unexpected(std::move(registered.error()));
    client = std::move(*registered);
  }
  client.authorization_endpoint = meta.authorization_endpoint;
  client.token_endpoint = meta.token_endpoint;
  client.redirect_uri = request.redirect_uri;
  if (const JsonDocument* methods = meta.additional.find("token_endpoint_auth_methods_supported");
      methods != nullptr && methods->is_array()) {
    bool post = false;
    bool basic = false;
    for (const auto& m : methods->as_array()) {
      post = post || (m.is_string() && m.as_string() == "client_secret_post");
      basic = basic || (m.is_string() && m.as_string() == "client_secret_basic");
    }
    client.secret_in_body = post && !basic;
  }
  return client;
}

// The server must offer the code flow; PKCE with S256 is assumed when it does not say.
std::expected<void, McpOAuthError> check_code_flow(const McpAuthServerMetadata& meta) {
  if (meta.response_types_supported &&
      std::find(meta.response_types_supported->begin(), meta.response_types_supported->end(), "code") ==
          meta.response_types_supported->end()) {
    return std::unexpected(error(K::InvalidScope, "code"));
  }
  if (!meta.code_challenge_methods_supported) {
    telemetry::log(telemetry::Level::warn, "vantro::mcp",
                   "authorization server metadata omits code_challenge_methods_supported; proceeding with an S256 "
                   "challenge anyway");
  } else if (std::find(meta.code_challenge_methods_supported->begin(), meta.code_challenge_methods_supported->end(),
                       "S256") == meta.code_challenge_methods_supported->end()) {
    return std::unexpected(error(K::PkceUnsupported));
  }
  return {};
}

// Records the pending sign-in under a fresh state and returns the URL that starts it.
std::string start_pending(McpOAuthAuthorization& authorization, const OAuthClient& client,
                          const std::vector<std::string>& scopes) {
  const McpAuthServerMetadata& meta = *authorization.metadata;
  PendingAuthorization pending;
  pending.code_verifier = random_token(32);
  pending.scopes = scopes;
  pending.expected_issuer = meta.issuer;
  const JsonDocument* iss_supported = meta.additional.find("authorization_response_iss_parameter_supported");
  pending.iss_parameter_supported = iss_supported != nullptr && iss_supported->is_bool() && iss_supported->as_bool();
  const std::string state = random_token(16);
  std::vector<std::pair<std::string, std::string>> query = {{"response_type", "code"},
                                                            {"client_id", client.client_id},
                                                            {"state", state},
                                                            {"code_challenge", s256(pending.code_verifier)},
                                                            {"code_challenge_method", "S256"},
                                                            {"redirect_uri", client.redirect_uri}};
  if (!scopes.empty()) query.emplace_back("scope", join(scopes, " "));
  {
    std::lock_guard lock(authorization.mutex);
    if (authorization.resource) query.emplace_back("resource", *authorization.resource);
    authorization.current_scopes = scopes;
    authorization.pending.emplace(state, std::move(pending));
  }
  std::string url = client.authorization_endpoint;
  url += (url.find('?') == std::string::npos ? "?" : "&") + detail::form_encode(query);
  return url;
}

}  // namespace

std::string registration_request_body(std::string_view redirect_uri, const std::vector<std::string>& scopes) {
  detail::ClientRegistrationRequest body;
  body.redirect_uris = {std::string(redirect_uri)};
  if (!scopes.empty()) body.scope = join(scopes, " ");
  return codec::write_json(body);
}

std::expected<McpOAuthSession, McpOAuthError> begin_oauth_authorization(
    const OAuthBeginRequest& request, std::shared_ptr<const credential::CredentialStore> vault) {
  auto server = detail::parse_url(request.server_url);
  if (!server || server->host.empty()) {
    return std::unexpected(error(K::Http, server ? std::string("the URL has no host") : server.error()));
  }
  auto authorization = std::make_shared<McpOAuthAuthorization>();
  authorization->server_url = request.server_url;
  authorization->credentials = std::make_shared<VaultCredentialStore>(vault, request.server_id);
  // Where the credentials will go is checked before the user is sent to sign in.
  if (auto writable = authorization->credentials->check_writable(); !writable) {
    return std::unexpected(writable.error());
  }
  auto metadata = discover_oauth_metadata(*authorization);
  if (!metadata) return std::unexpected(std::move(metadata.error()));
  authorization->metadata = std::move(*metadata);
  const McpAuthServerMetadata& meta = *authorization->metadata;

  std::optional<std::string> secret;
  if (request.client_id && request.client_secret_reference) {
    secret = vault->resolve(*request.client_secret_reference);
    if (!secret) return std::unexpected(error(K::Internal, "could not resolve MCP OAuth client credential"));
  }
  const std::vector<std::string> scopes = requested_scopes(request, meta, *authorization);
  if (auto checked = check_endpoint(request.server_url, meta.authorization_endpoint, "authorization"); !checked) {
    return std::unexpected(checked.error());
  }
  if (auto checked = check_endpoint(request.server_url, meta.token_endpoint, "token"); !checked) {
    return std::unexpected(checked.error());
  }
  auto client = oauth_client(request, std::move(secret), *authorization, scopes);
  if (!client) return std::unexpected(std::move(client.error()));
  if (auto supported = check_code_flow(meta); !supported) return std::unexpected(supported.error());
  std::string url = start_pending(*authorization, *client, scopes);
  authorization->client = std::move(*client);
  return McpOAuthSession{authorization, std::move(url), request.redirect_uri};
}

std::expected<std::shared_ptr<McpOAuthAuthorization>, McpOAuthError> complete_oauth_callback(
    McpOAuthSession session, std::string_view callback_url, std::stop_token cancel) {
  auto callback = detail::parse_url(callback_url);
  if (!callback) return std::unexpected(error(K::UrlParse, callback.error()));
  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> iss;
  const std::string query = callback->query.value_or("");
  for (std::string_view rest = query; !rest.empty();) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    const std::size_t eq = pair.find('=');
    const std::string name(pair.substr(0, eq));
    const std::string value = detail::url_decode(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    if (name == "code" && !code) code = value;
    if (name == "state" && !state) state = value;
    if (name == "iss" && !iss) iss = value;
  }
  if (!code) return std::unexpected(error(K::AuthorizationFailed, "Authorization callback missing code"));
  if (!state) return std::unexpected(error(K::AuthorizationFailed, "Authorization callback missing state"));
  auto& authorization = *session.authorization;
  if (!authorization.client) return std::unexpected(error(K::Internal, "OAuth client not configured"));
  PendingAuthorization pending;
  std::optional<std::string> resource;
  {
    std::lock_guard lock(authorization.mutex);
    const auto it = authorization.pending.find(*state);
    if (it == authorization.pending.end()) return std::unexpected(error(K::Internal, "Authorization state not found"));
    pending = std::move(it->second);
    authorization.pending.erase(it);
    resource = authorization.resource;
  }
  if (pending.expected_issuer) {
    if (iss && *iss != *pending.expected_issuer) {
      return std::unexpected(McpOAuthError{K::IssuerMismatch, {}, *pending.expected_issuer, *iss});
    }
    if (!iss && pending.iss_parameter_supported) {
      return std::unexpected(McpOAuthError{K::MissingIssuer, {}, *pending.expected_issuer, {}});
    }
  } else if (iss || pending.iss_parameter_supported) {
    return std::unexpected(
        error(K::AuthorizationFailed,
              "Authorization callback issuer cannot be validated because expected issuer was not recorded"));
  }
  const OAuthClient& client = *authorization.client;
  auto policy = check_endpoint(authorization.server_url, client.token_endpoint, "token");
  if (!policy) return std::unexpected(policy.error());
  auto outcome = token_request(client,
                               {{"grant_type", "authorization_code"},
                                {"code", *code},
                                {"redirect_uri", client.redirect_uri},
                                {"code_verifier", pending.code_verifier},
                                {"resource", resource.value_or(authorization.server_url)}},
                               *policy, cancel);
  if (!outcome.reply) return std::unexpected(error(K::TokenExchange, outcome.reply.error()));
  if (cancel.stop_requested())
    return std::unexpected(error(K::AuthorizationFailed, "OAuth authorization was cancelled"));
  std::vector<std::string> granted;
  {
    std::lock_guard lock(authorization.mutex);
    if (outcome.reply->scope) {
      granted = detail::scopes_from_text(*outcome.reply->scope);
    } else {
      granted = !pending.scopes.empty() ? pending.scopes : authorization.current_scopes;
    }
    authorization.current_scopes = granted;
  }
  McpOAuthCredentials credentials;
  credentials.client_id = client.client_id;
  credentials.token_response = std::move(*outcome.reply);
  credentials.granted_scopes = std::move(granted);
  credentials.token_received_at = unix_seconds(std::chrono::system_clock::now());
  credentials.issuer = authorization.metadata ? authorization.metadata->issuer : std::nullopt;
  if (auto saved = authorization.credentials->save(credentials); !saved) return std::unexpected(saved.error());
  return session.authorization;
}

std::expected<void, McpOAuthError> clear_oauth_credentials(std::string_view server_id,
                                                           std::shared_ptr<const credential::CredentialStore> vault) {
  return VaultCredentialStore(std::move(vault), std::string(server_id)).clear();
}

namespace {

// A refresh in progress for one server; whoever needs it meanwhile waits for its outcome.
struct RefreshFlight {
  std::mutex mutex;
  std::condition_variable finished;
  std::optional<std::expected<std::string, McpOAuthError>> outcome;
};

std::mutex& flights_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<std::string, std::shared_ptr<RefreshFlight>>& flights() {
  static std::map<std::string, std::shared_ptr<RefreshFlight>> map;
  return map;
}

struct StoredToken {
  McpOAuthCredentials credentials;
  bool expired = false;
};

// A token the server refused (`rejected`) counts as expired, whatever its lifetime says.
std::expected<StoredToken, McpOAuthError> stored_token(const VaultCredentialStore& store,
                                                       std::chrono::system_clock::time_point now,
                                                       std::string_view rejected) {
  auto loaded = store.load();
  if (!loaded) return std::unexpected(loaded.error());
  if (!*loaded || !(*loaded)->token_response) return std::unexpected(error(K::AuthorizationRequired));
  StoredToken out{std::move(**loaded), false};
  const McpOAuthTokenReply& reply = *out.credentials.token_response;
  // Compared without adding: a huge lifetime would wrap round and pass for long expired.
  const std::uint64_t current = unix_seconds(now);
  const std::optional<std::uint64_t> received = out.credentials.token_received_at;
  out.expired = reply.expires_in && received && *received <= current && current - *received >= *reply.expires_in;
  if (!rejected.empty() && reply.access_token == rejected) out.expired = true;
  return out;
}

// One refresh-token grant; the new reply is saved and keeps the old refresh token when it brings none.
std::expected<std::string, McpOAuthError> refresh_access_token(const VaultCredentialStore& store,
                                                               McpOAuthCredentials credentials,
                                                               std::string_view server_url,
                                                               std::chrono::system_clock::time_point now) {
  const McpOAuthTokenReply& reply = *credentials.token_response;
  McpOAuthAuthorization authorization;
  authorization.server_url = std::string(server_url);
  auto metadata = discover_oauth_metadata(authorization);
  if (!metadata) return std::unexpected(std::move(metadata.error()));
  auto policy = check_endpoint(server_url, metadata->token_endpoint, "token");
  if (!policy) return std::unexpected(policy.error());
  OAuthClient client;
  client.client_id = credentials.client_id;
  client.token_endpoint = metadata->token_endpoint;
  std::vector<std::pair<std::string, std::string>> fields = {{"grant_type", "refresh_token"},
                                                             {"refresh_token", *reply.refresh_token}};
  if (authorization.resource) fields.emplace_back("resource", *authorization.resource);
  auto outcome = token_request(client, std::move(fields), *policy);
  if (!outcome.reply) {
    const bool rejected = outcome.oauth_error == "invalid_grant";
    return std::unexpected(error(rejected ? K::RefreshRejected : K::TokenRefresh, outcome.reply.error()));
  }
  if (!outcome.reply->refresh_token) outcome.reply->refresh_token = reply.refresh_token;
  if (outcome.reply->scope) credentials.granted_scopes = detail::scopes_from_text(*outcome.reply->scope);
  credentials.token_response = std::move(*outcome.reply);
  credentials.token_received_at = unix_seconds(now);
  if (auto saved = store.save(credentials); !saved) return std::unexpected(saved.error());
  return credentials.token_response->access_token;
}

// Two connections that find the token expired at once make one refresh: a second grant with the same
// refresh token would be refused wherever the server rotates refresh tokens.
std::expected<std::string, McpOAuthError> access_token(std::string_view server_id, std::string_view server_url,
                                                       std::shared_ptr<const credential::CredentialStore> vault,
                                                       std::chrono::system_clock::time_point now,
                                                       std::string_view rejected) {
  VaultCredentialStore store(vault, std::string(server_id));
  auto stored = stored_token(store, now, rejected);
  if (!stored) return std::unexpected(stored.error());
  if (!stored->expired) return stored->credentials.token_response->access_token;
  if (!stored->credentials.token_response->refresh_token) return std::unexpected(error(K::AuthorizationRequired));

  const std::string key = store.entry_name() + " " + std::string(server_url);
  std::shared_ptr<RefreshFlight> flight;
  bool leading = false;
  {
    std::lock_guard lock(flights_mutex());
    auto& slot = flights()[key];
    if (!slot) {
      slot = std::make_shared<RefreshFlight>();
      leading = true;
    }
    flight = slot;
  }
  if (!leading) {
    std::unique_lock lock(flight->mutex);
    flight->finished.wait(lock, [&] { return flight->outcome.has_value(); });
    return *flight->outcome;
  }
  // A refresh that finished between the first reading and taking the lead has saved a fresh token.
  auto outcome = [&]() -> std::expected<std::string, McpOAuthError> {
    auto again = stored_token(store, now, rejected);
    if (!again) return std::unexpected(again.error());
    if (!again->expired) return again->credentials.token_response->access_token;
    if (!again->credentials.token_response->refresh_token) return std::unexpected(error(K::AuthorizationRequired));
    return refresh_access_token(store, std::move(again->credentials), server_url, now);
  }();
  {
    std::lock_guard lock(flights_mutex());
    flights().erase(key);
  }
  {
    std::lock_guard lock(flight->mutex);
    flight->outcome = outcome;
  }
  flight->finished.notify_all();
  return outcome;
}

}  // namespace

std::expected<std::string, McpOAuthError> oauth_access_token(std::string_view server_id, std::string_view server_url,
                                                             std::shared_ptr<const credential::CredentialStore> vault,
                                                             std::chrono::system_clock::time_point now) {
  return access_token(server_id, server_url, std::move(vault), now, {});
}

std::expected<std::string, McpOAuthError> oauth_replace_rejected_token(
    std::string_view server_id, std::string_view server_url, std::shared_ptr<const credential::CredentialStore> vault,
    std::string_view rejected) {
  return access_token(server_id, server_url, std::move(vault), std::chrono::system_clock::now(), rejected);
}

}  // namespace vantro::mcp
