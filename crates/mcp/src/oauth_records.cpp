#include "oauth_records.hpp"

#include <algorithm>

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

// The index just past the quoted value that starts at `at`: a '"' text with backslash escapes, or a '`' one.
std::size_t past_quoted(std::string_view text, std::size_t at) {
  const char close = text[at];
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (close == '"' && text[i] == '\\') {
      ++i;
    } else if (text[i] == close) {
      return i + 1;
    }
  }
  return text.size();
}

// Token and registration replies carry secrets in any of their values, so their read errors name what was found
// by its kind alone ("invalid type: string, expected u64"), never by the value.
std::string without_found_value(std::string text) {
  for (std::string_view lead : {"invalid type: ", "invalid value: "}) {
    if (!std::string_view(text).starts_with(lead)) continue;
    const std::size_t quote = text.find_first_of("\"`", lead.size());
    const std::size_t comma = text.find(',', lead.size());
    if (quote == std::string::npos || (comma != std::string::npos && comma < quote)) break;
    const std::size_t start = quote > lead.size() && text[quote - 1] == ' ' ? quote - 1 : quote;
    text.erase(start, past_quoted(text, quote) - start);
    break;
  }
  return text;
}

// An access token goes into a request header: only visible ASCII can be carried there unchanged.
bool header_safe(std::string_view token) {
  return std::all_of(token.begin(), token.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

}  // namespace

std::expected<ProtectedResourceMetadata, std::string> read_resource_metadata(std::string_view body) {
  return read_body<ProtectedResourceMetadata>(body);
}

std::expected<McpAuthServerMetadata, std::string> read_auth_server_metadata(std::string_view body) {
  return read_body<McpAuthServerMetadata>(body);
}

std::expected<ClientRegistrationResponse, std::string> read_registration_response(std::string_view body) {
  auto registered = read_body<ClientRegistrationResponse>(body);
  if (!registered) return std::unexpected(without_found_value(std::move(registered.error())));
  return registered;
}

std::expected<McpOAuthTokenReply, std::string> read_token_reply(std::string_view body) {
  auto reply = read_body<McpOAuthTokenReply>(body);
  if (!reply) return std::unexpected(without_found_value(std::move(reply.error())));
  if (!header_safe(reply->access_token))
    return std::unexpected(std::string("access_token holds a character a request header cannot carry"));
  reply->token_type = common::ascii_lower(reply->token_type);
  return reply;
}

std::expected<OAuthErrorResponse, std::string> read_error_response(std::string_view body) {
  return read_body<OAuthErrorResponse>(body);
}

}  // namespace vantro::mcp::detail
