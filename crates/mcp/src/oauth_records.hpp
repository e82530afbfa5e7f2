#pragma once
// The OAuth documents that only the sign-in reads or writes: protected resource metadata (RFC 9728),
// client registration (RFC 7591) and the token endpoint's error body (RFC 6749 section 5.2), with the
// readers of every OAuth reply body.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/codec/describe.hpp"
#include "vantro/codec/document.hpp"
#include "vantro/mcp/oauth.hpp"

namespace vantro::mcp::detail {

struct ProtectedResourceMetadata {
  std::optional<std::string> resource;
  std::optional<std::string> authorization_server;
  std::optional<std::vector<std::string>> authorization_servers;
  std::optional<std::vector<std::string>> scopes_supported;
};
constexpr auto describe(codec::tag_t<ProtectedResourceMetadata>) {
  using namespace codec;
  using P = ProtectedResourceMetadata;
  return record<P>("ProtectedResourceMetadata", nullable("resource", &P::resource),
                   nullable("authorization_server", &P::authorization_server),
                   nullable("authorization_servers", &P::authorization_servers),
                   nullable("scopes_supported", &P::scopes_supported));
}

struct ClientRegistrationRequest {
  std::string client_name = "Vantro";
  std::vector<std::string> redirect_uris;
  std::vector<std::string> grant_types = {"authorization_code", "refresh_token"};
  std::string token_endpoint_auth_method = "none";
  std::vector<std::string> response_types = {"code"};
  std::optional<std::string> scope;
  std::optional<std::string> application_type;
};
constexpr auto describe(codec::tag_t<ClientRegistrationRequest>) {
  using namespace codec;
  using R = ClientRegistrationRequest;
  return record<R>("ClientRegistrationRequest", required("client_name", &R::client_name),
                   required("redirect_uris", &R::redirect_uris), required("grant_types", &R::grant_types),
                   required("token_endpoint_auth_method", &R::token_endpoint_auth_method),
                   required("response_types", &R::response_types), omissible("scope", &R::scope),
                   omissible("application_type", &R::application_type));
}

struct ClientRegistrationResponse {
  std::string client_id;
  std::optional<std::string> client_secret;
  std::optional<std::string> client_name;
  std::vector<std::string> redirect_uris;
  codec::JsonDocument extra = codec::JsonDocument::object();
};
constexpr auto describe(codec::tag_t<ClientRegistrationResponse>) {
  using namespace codec;
  using R = ClientRegistrationResponse;
  return record<R>("ClientRegistrationResponse", required("client_id", &R::client_id),
                   omissible("client_secret", &R::client_secret), omissible("client_name", &R::client_name),
                   required("redirect_uris", &R::redirect_uris))
      .keep_unknown_keys(&R::extra)
      .only_objects();
}

struct OAuthErrorResponse {
  std::string error;
  std::optional<std::string> error_description;
  std::optional<std::string> error_uri;
};
constexpr auto describe(codec::tag_t<OAuthErrorResponse>) {
  using namespace codec;
  using E = OAuthErrorResponse;
  return record<E>("OAuthErrorResponse", required("error", &E::error),
                   omissible("error_description", &E::error_description), omissible("error_uri", &E::error_uri));
}

// Each reads one whole reply body (only white space may follow the value); failures carry the reader's text.
[[nodiscard]] std::expected<ProtectedResourceMetadata, std::string> read_resource_metadata(std::string_view body);
[[nodiscard]] std::expected<McpAuthServerMetadata, std::string> read_auth_server_metadata(std::string_view body);
[[nodiscard]] std::expected<ClientRegistrationResponse, std::string> read_registration_response(std::string_view body);
// `token_type` comes back lower-cased.
[[nodiscard]] std::expected<McpOAuthTokenReply, std::string> read_token_reply(std::string_view body);
[[nodiscard]] std::expected<OAuthErrorResponse, std::string> read_error_response(std::string_view body);

}  // namespace vantro::mcp::detail
