#include "oauth_records.hpp"

#include "vantro/codec/codec.hpp"
#include "vantro/common/ascii.hpp"

namespace vantro::mcp::detail {

namespace {

template <class T>
std::expected<T, std::string> read_body(std::string_view body) {
  auto read = codec::read_json<T>(body);
  if (!read) return std::unexpected(read.error().message());
  return std::move(*read);
}

}  // namespace

std::expected<ProtectedResourceMetadata, std::string> read_resource_metadata(std::string_view body) {
  return read_body<ProtectedResourceMetadata>(body);
}

std::expected<McpAuthServerMetadata, std::string> read_auth_server_metadata(std::string_view body) {
  return read_body<McpAuthServerMetadata>(body);
}

std::expected<ClientRegistrationResponse, std::string> read_registration_response(std::string_view body) {
  return read_body<ClientRegistrationResponse>(body);
}

std::expected<McpOAuthTokenReply, std::string> read_token_reply(std::string_view body) {
  auto reply = read_body<McpOAuthTokenReply>(body);
  if (reply) reply->token_type = common::ascii_lower(reply->token_type);
  return reply;
}

std::expected<OAuthErrorResponse, std::string> read_error_response(std::string_view body) {
  return read_body<OAuthErrorResponse>(body);
}

}  // namespace vantro::mcp::detail
