#include "oauth_credentials.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <set>

#include "oauth_http.hpp"
#include "vantro/codec/parse.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/common/ascii.hpp"
#include "vantro/credential/credential_error.hpp"
#include "vantro/credential/credential_store.hpp"
#include "vantro/mcp/names.hpp"

namespace vantro::mcp {

namespace {

using codec::JsonDocument;
using Failure = std::unexpected<std::string>;

constexpr std::array<std::string_view, 5> kReplyMembers = {"access_token", "token_type", "expires_in", "refresh_token",
                                                           "scope"};

McpOAuthError internal_oauth_error(std::string detail) {
  return {McpOAuthError::Kind::Internal, std::move(detail), {}, {}};
}

// A member that is absent or null is none; any other value must be a text.
std::expected<std::optional<std::string>, std::string> optional_text(const JsonDocument* value, std::string_view key) {
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_string()) return Failure('`' + std::string(key) + "` must be a text");
  return std::string(value->as_string());
}

// Some authorization servers send the lifetime as a text ("3600"); a reply read leniently takes that too,
// since dropping it would make the token one that never expires.
std::expected<std::optional<std::uint64_t>, std::string> optional_seconds(const JsonDocument* value,
                                                                          std::string_view key, bool strict) {
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (value->is_unsigned()) return value->as_unsigned();
  if (!strict && value->is_string()) {
    const std::string_view text = value->as_string();
    std::uint64_t seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (!text.empty() && error == std::errc() && end == text.data() + text.size()) return seconds;
  }
  return Failure('`' + std::string(key) + "` must be a whole number of seconds");
}

// The first key an object gives twice, looking into the token reply too. JsonDocument keeps one
// value per key, so the text is read once more as it stands.
std::optional<std::string> repeated_member(std::string_view text) {
  auto buffered = codec::buffer_json(text);
  if (!buffered) return std::nullopt;
  const auto repeated_in = [](const codec::BufferedValue& value) -> std::optional<std::string> {
    if (value.kind() != codec::BufferedValue::Kind::Map) return std::nullopt;
    std::set<std::string_view> keys;
    for (std::size_t i = 0; i < value.map_size(); ++i) {
      if (!keys.insert(value.map_key(i).text()).second) return value.map_key(i).text();
    }
    return std::nullopt;
  };
  const codec::BufferedValue* reply = nullptr;
  if (buffered->kind() == codec::BufferedValue::Kind::Map) {
    if (auto key = repeated_in(*buffered)) return key;
    for (std::size_t i = 0; i < buffered->map_size(); ++i) {
      if (buffered->map_key(i).text() == "token_response") reply = &buffered->map_value(i);
    }
  } else if (buffered->kind() == codec::BufferedValue::Kind::Seq && buffered->items().size() >= 2) {
    reply = &buffered->items()[1];
  }
  return reply != nullptr ? repeated_in(*reply) : std::nullopt;
}

JsonDocument token_reply_json(const McpOAuthTokenReply& reply) {
  JsonDocument out = JsonDocument::object(
      {{"access_token", JsonDocument(reply.access_token)}, {"token_type", JsonDocument(reply.token_type)}});
  if (reply.expires_in)
    out.insert_or_assign("expires_in", JsonDocument(static_cast<unsigned long long>(*reply.expires_in)));
  if (reply.refresh_token) out.insert_or_assign("refresh_token", JsonDocument(*reply.refresh_token));
  if (reply.scope) out.insert_or_assign("scope", JsonDocument(*reply.scope));
  for (const auto& [key, value] : reply.extra.as_object()) out.insert_or_assign(key, value);
  return out;
}

// The five members in their fixed order, whether they came as an object or as an array.
std::expected<McpOAuthCredentials, std::string> read_credentials(const std::array<const JsonDocument*, 5>& members) {
  McpOAuthCredentials out;
  if (members[0] == nullptr) return Failure("missing field `client_id`");
  if (!members[0]->is_string()) return Failure("`client_id` must be a text");
  out.client_id = std::string(members[0]->as_string());
  if (members[1] != nullptr && !members[1]->is_null()) {
    auto reply = detail::read_token_reply(*members[1], true);
    if (!reply) return Failure(reply.error());
    out.token_response = std::move(*reply);
  }
  if (const JsonDocument* scopes = members[2]; scopes != nullptr) {
    if (!scopes->is_array()) return Failure("`granted_scopes` must be a list");
    for (const auto& scope : scopes->as_array()) {
      if (!scope.is_string()) return Failure("`granted_scopes` must hold texts");
      out.granted_scopes.emplace_back(scope.as_string());
    }
  }
  auto received = optional_seconds(members[3], "token_received_at", true);
  if (!received) return Failure(received.error());
  out.token_received_at = *received;
  auto issuer = optional_text(members[4], "issuer");
  if (!issuer) return Failure(issuer.error());
  out.issuer = std::move(*issuer);
  return out;
}

}  // namespace

namespace detail {

std::expected<McpOAuthTokenReply, std::string> read_token_reply(const JsonDocument& doc, bool strict) {
  if (!doc.is_object()) return Failure("the token reply is not an object");
  McpOAuthTokenReply reply;
  const JsonDocument* access = doc.find("access_token");
  const JsonDocument* type = doc.find("token_type");
  if (access == nullptr || !access->is_string()) return Failure("missing field `access_token`");
  if (type == nullptr || !type->is_string()) return Failure("missing field `token_type`");
  reply.access_token = std::string(access->as_string());
  reply.token_type = common::ascii_lower(type->as_string());
  auto expires = optional_seconds(doc.find("expires_in"), "expires_in", strict);
  auto refresh = optional_text(doc.find("refresh_token"), "refresh_token");
  auto scope = optional_text(doc.find("scope"), "scope");
  for (const auto* read : {&refresh, &scope}) {
    if (!*read && strict) return Failure(read->error());
  }
  if (!expires && strict) return Failure(expires.error());
  reply.expires_in = expires.value_or(std::nullopt);
  reply.refresh_token = refresh.value_or(std::nullopt);
  reply.scope = scope.value_or(std::nullopt);
  for (const auto& [key, value] : doc.as_object()) {
    if (std::find(kReplyMembers.begin(), kReplyMembers.end(), key) == kReplyMembers.end()) {
      reply.extra.insert_or_assign(key, value);
    }
  }
  return reply;
}

std::vector<std::string> scopes_from_text(std::string_view text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  for (std::size_t start = 0;;) {
    const std::size_t space = text.find(' ', start);
    out.emplace_back(text.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
    if (space == std::string_view::npos) return out;
    start = space + 1;
  }
}

}  // namespace detail

std::string encode_credentials(const McpOAuthCredentials& credentials) {
  JsonDocument scopes = JsonDocument::array();
  for (const auto& scope : credentials.granted_scopes) scopes.push_back(JsonDocument(scope));
  return codec::to_json(JsonDocument::object({
      {"client_id", JsonDocument(credentials.client_id)},
      {"token_response", credentials.token_response ? token_reply_json(*credentials.token_response) : JsonDocument()},
      {"granted_scopes", std::move(scopes)},
      {"token_received_at", credentials.token_received_at
                                ? JsonDocument(static_cast<unsigned long long>(*credentials.token_received_at))
                                : JsonDocument()},
      {"issuer", credentials.issuer ? JsonDocument(*credentials.issuer) : JsonDocument()},
  }));
}

std::expected<McpOAuthCredentials, std::string> decode_credentials(std::string_view text) {
  auto doc = codec::parse_json(text);
  if (!doc) return Failure(doc.error().message());
  if (auto key = repeated_member(text)) return Failure("duplicate field `" + *key + "`");
  static constexpr std::array<std::string_view, 5> kMembers = {"client_id", "token_response", "granted_scopes",
                                                               "token_received_at", "issuer"};
  std::array<const JsonDocument*, 5> members{};
  if (doc->is_array()) {
    const auto items = doc->as_array();
    if (items.size() < 2 || items.size() > members.size()) {
      return Failure("invalid length " + std::to_string(items.size()) + ", expected 2 to 5 elements");
    }
    for (std::size_t i = 0; i < items.size(); ++i) members[i] = &items[i];
  } else if (doc->is_object()) {
    for (std::size_t i = 0; i < members.size(); ++i) members[i] = doc->find(kMembers[i]);
  } else {
    return Failure("not an object");
  }
  return read_credentials(members);
}

VaultCredentialStore::VaultCredentialStore(std::shared_ptr<const credential::CredentialStore> vault,
                                           std::string server_id)
    : vault_(std::move(vault)), entry_(oauth_credential_name(server_id)) {}

// The vault answers "no value" both for a missing entry and when it cannot be opened; a vault that
// cannot be opened must not pass for "never signed in", or signing in again would be offered over it.
std::expected<std::optional<McpOAuthCredentials>, McpOAuthError> VaultCredentialStore::load() const {
  const auto stored = vault_->resolve("keyring:" + entry_);
  if (!stored) {
    const auto state = vault_->vault_state();
    if (state.kind == credential::VaultState::Kind::Broken) {
      return std::unexpected(internal_oauth_error("could not read MCP OAuth credentials: " + state.error));
    }
    return std::nullopt;
  }
  auto credentials = decode_credentials(*stored);
  if (!credentials) return std::unexpected(internal_oauth_error("stored MCP OAuth credentials are invalid"));
  return std::move(*credentials);
}

std::expected<void, McpOAuthError> VaultCredentialStore::check_writable() const {
  if (const auto state = vault_->vault_state(); state.kind == credential::VaultState::Kind::Broken) {
    return std::unexpected(internal_oauth_error("could not write MCP OAuth credentials: " + state.error));
  }
  return {};
}

std::expected<void, McpOAuthError> VaultCredentialStore::save(const McpOAuthCredentials& credentials) const {
  if (auto writable = check_writable(); !writable) return writable;
  if (auto written = vault_->set(entry_, encode_credentials(credentials)); !written) {
    return std::unexpected(internal_oauth_error("could not write MCP OAuth credentials: " + written.error().message()));
  }
  return {};
}

std::expected<void, McpOAuthError> VaultCredentialStore::clear() const {
  if (auto removed = vault_->remove(entry_); !removed) {
    return std::unexpected(
        internal_oauth_error("could not delete MCP OAuth credentials: " + removed.error().message()));
  }
  return {};
}

}  // namespace vantro::mcp
