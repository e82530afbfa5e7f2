#pragma once
// OAuth 2 for HTTP MCP servers: metadata discovery (RFC 9728 protected resource metadata, RFC 8414 and
// OpenID Connect authorization server metadata), dynamic client registration (RFC 7591), the
// authorization-code flow with PKCE S256 and a resource indicator, the RFC 9207 issuer check of the
// callback, token refresh, and the credentials kept in the vault.
//
// Safe forms kept everywhere: every discovery request follows redirects only within one origin and at
// most 10 requests, reads at most 1 MiB, and the issuer of every authorization server document is
// checked (a document whose issuer cannot be checked is not used, and there is no fallback to
// guessed endpoints). Authorization, token and registration endpoints must be HTTPS and must not lead
// to private, link-local or loopback addresses unless the MCP server itself is on loopback; the
// check is made on the address a connection actually goes to, not only on the host text.

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/codec/describe.hpp"
#include "vantro/codec/document.hpp"

struct sockaddr;

namespace vantro::credential {
class CredentialStore;
}

namespace vantro::mcp {

struct McpOAuthError {
  enum class Kind : std::uint8_t {
    AuthorizationRequired,
    AuthorizationFailed,
    TokenExchange,
    TokenRefresh,
    RefreshRejected,
    Http,
    OAuth,
    Metadata,
    PkceUnsupported,
    UrlParse,
    NoAuthorizationSupport,
    Internal,
    InvalidScope,
    RegistrationFailed,
    IssuerMismatch,
    MissingIssuer,
  };
  Kind kind = Kind::Internal;
  std::string detail;
  // For IssuerMismatch and MissingIssuer.
  std::string expected;
  std::string received;

  std::string message() const;
};

struct McpAuthServerMetadata {
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::optional<std::string> registration_endpoint;
  std::optional<std::string> issuer;
  std::optional<std::string> jwks_uri;
  std::optional<std::vector<std::string>> scopes_supported;
  std::optional<std::vector<std::string>> response_types_supported;
  std::optional<std::vector<std::string>> code_challenge_methods_supported;
  // Every other member, as received.
  codec::JsonDocument additional = codec::JsonDocument::object();
};
constexpr auto describe(codec::tag_t<McpAuthServerMetadata>) {
  using namespace codec;
  using M = McpAuthServerMetadata;
  return record<M>("McpAuthServerMetadata", required("authorization_endpoint", &M::authorization_endpoint),
                   required("token_endpoint", &M::token_endpoint),
                   omissible("registration_endpoint", &M::registration_endpoint), omissible("issuer", &M::issuer),
                   omissible("jwks_uri", &M::jwks_uri), omissible("scopes_supported", &M::scopes_supported),
                   omissible("response_types_supported", &M::response_types_supported),
                   omissible("code_challenge_methods_supported", &M::code_challenge_methods_supported))
      .keep_unknown_keys(&M::additional)
      .only_objects();
}

// Which addresses an outgoing request may connect to (judged on the resolved address).
enum class AddressPolicy : std::uint8_t { Any, PublicOnly, PublicOrLoopback };
bool address_allowed(const sockaddr* address, AddressPolicy policy);

struct HttpResponse {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;
  std::optional<std::string> header(std::string_view name) const;
  std::vector<std::string> headers_named(std::string_view name) const;
};

struct OAuthClient {
  std::string client_id;
  std::optional<std::string> client_secret;
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::string redirect_uri;
  // HTTP Basic unless the server asks for the secret in the body.
  bool secret_in_body = false;
};

struct PendingAuthorization {
  std::string code_verifier;
  std::vector<std::string> scopes;
  std::optional<std::string> expected_issuer;
  bool iss_parameter_supported = false;
};

// The vault entry "mcp_<segment>_oauth" of one server, as compact JSON of McpOAuthCredentials.
class VaultCredentialStore;

// The authorization state of one MCP server for one flow or one connection attempt.
struct McpOAuthAuthorization {
  std::string server_url;
  std::optional<McpAuthServerMetadata> metadata;
  std::optional<OAuthClient> client;
  std::shared_ptr<VaultCredentialStore> credentials;
  std::mutex mutex;  // guards the remembered values and the pending records below
  std::vector<std::string> current_scopes;
  std::vector<std::string> challenge_scopes;
  std::vector<std::string> resource_scopes;
  std::optional<std::string> resource;
  std::map<std::string, PendingAuthorization> pending;
};

// The search of the Part's order: probe the server, the protected resource metadata candidates, the
// authorization servers it names (issuer candidates), then the server URL as issuer. Fills the
// remembered scopes and resource. Nothing found is NoAuthorizationSupport.
[[nodiscard]] std::expected<McpAuthServerMetadata, McpOAuthError> discover_oauth_metadata(
    McpOAuthAuthorization& authorization);
// One discovery GET ("MCP-Protocol-Version: 2024-11-05"), redirects within the origin, 1 MiB.
[[nodiscard]] std::expected<HttpResponse, std::string> fetch_discovery_document(std::string_view url,
                                                                                AddressPolicy policy);
// Whether an authorization server URL named by resource metadata may be fetched.
bool is_allowed_metadata_url(std::string_view server_url, std::string_view candidate);

struct McpOAuthTokenReply {
  std::string access_token;
  std::string token_type;  // lower case
  std::optional<std::uint64_t> expires_in;
  std::optional<std::string> refresh_token;
  std::optional<std::string> scope;
  codec::JsonDocument extra = codec::JsonDocument::object();
};
// `token_type` is lower-cased by the readers of oauth_records.hpp, not by this declaration.
constexpr auto describe(codec::tag_t<McpOAuthTokenReply>) {
  using namespace codec;
  using R = McpOAuthTokenReply;
  return record<R>("McpOAuthTokenReply", required("access_token", &R::access_token),
                   required("token_type", &R::token_type), omissible("expires_in", &R::expires_in),
                   omissible("refresh_token", &R::refresh_token), omissible("scope", &R::scope))
      .keep_unknown_keys(&R::extra)
      .only_objects();
}

struct McpOAuthCredentials {
  std::string client_id;
  std::optional<McpOAuthTokenReply> token_response;
  std::vector<std::string> granted_scopes;
  std::optional<std::uint64_t> token_received_at;
  std::optional<std::string> issuer;
};
constexpr auto describe(codec::tag_t<McpOAuthCredentials>) {
  using namespace codec;
  using C = McpOAuthCredentials;
  return record<C>("McpOAuthCredentials", required("client_id", &C::client_id),
                   nullable("token_response", &C::token_response), defaulted("granted_scopes", &C::granted_scopes),
                   defaulted("token_received_at", &C::token_received_at), defaulted("issuer", &C::issuer));
}

std::string encode_credentials(const McpOAuthCredentials& credentials);
[[nodiscard]] std::expected<McpOAuthCredentials, std::string> decode_credentials(std::string_view text);

class VaultCredentialStore {
 public:
  VaultCredentialStore(std::shared_ptr<const credential::CredentialStore> vault, std::string server_id);
  const std::string& entry_name() const { return entry_; }
  // Nothing when the entry is absent; Internal "stored MCP OAuth credentials are invalid" when it does
  // not read, "could not read MCP OAuth credentials: ..." when the vault cannot be opened.
  [[nodiscard]] std::expected<std::optional<McpOAuthCredentials>, McpOAuthError> load() const;
  // Internal "could not write MCP OAuth credentials: ..." when the vault cannot be opened.
  [[nodiscard]] std::expected<void, McpOAuthError> check_writable() const;
  [[nodiscard]] std::expected<void, McpOAuthError> save(const McpOAuthCredentials& credentials) const;
  [[nodiscard]] std::expected<void, McpOAuthError> clear() const;

 private:
  std::shared_ptr<const credential::CredentialStore> vault_;
  std::string entry_;
};

struct OAuthBeginRequest {
  std::string server_id;
  std::string server_url;
  std::string redirect_uri;  // http://127.0.0.1:<port>/oauth/callback
  std::vector<std::string> scopes;
  std::optional<std::string> client_id;
  std::optional<std::string> client_secret_reference;
};

struct McpOAuthSession {
  std::shared_ptr<McpOAuthAuthorization> authorization;
  std::string authorization_url;
  std::string redirect_uri;
};

// The registration body of RFC 7591 (compact, members in the fixed order; `scope` only with scopes).
std::string registration_request_body(std::string_view redirect_uri, const std::vector<std::string>& scopes);

[[nodiscard]] std::expected<McpOAuthSession, McpOAuthError> begin_oauth_authorization(
    const OAuthBeginRequest& request, std::shared_ptr<const credential::CredentialStore> vault);
// The state is spent whatever the outcome; a success has saved the credentials in the vault. Once `cancel` is
// requested the token request is abandoned and nothing is saved.
[[nodiscard]] std::expected<std::shared_ptr<McpOAuthAuthorization>, McpOAuthError> complete_oauth_callback(
    McpOAuthSession session, std::string_view callback_url, std::stop_token cancel = {});
[[nodiscard]] std::expected<void, McpOAuthError> clear_oauth_credentials(
    std::string_view server_id, std::shared_ptr<const credential::CredentialStore> vault);

// The access token to send for a connection: the stored one, refreshed first (and saved) when it has
// expired and a refresh token is there. AuthorizationRequired when nothing usable is stored.
[[nodiscard]] std::expected<std::string, McpOAuthError> oauth_access_token(
    std::string_view server_id, std::string_view server_url, std::shared_ptr<const credential::CredentialStore> vault,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
// After the server refused `rejected` (HTTP 401): a fresh token, refreshed and saved unless another
// connection has already replaced it. AuthorizationRequired when there is no refresh token.
[[nodiscard]] std::expected<std::string, McpOAuthError> oauth_replace_rejected_token(
    std::string_view server_id, std::string_view server_url, std::shared_ptr<const credential::CredentialStore> vault,
    std::string_view rejected);

}  // namespace vantro::mcp
