#include "oauth_credentials.hpp"

#include "vantro/codec/codec.hpp"
#include "vantro/common/ascii.hpp"
#include "vantro/credential/credential_error.hpp"
#include "vantro/credential/credential_store.hpp"
#include "vantro/mcp/names.hpp"

namespace vantro::mcp {

namespace {

McpOAuthError internal_oauth_error(std::string detail) {
  return {McpOAuthError::Kind::Internal, std::move(detail), {}, {}};
}

}  // namespace

namespace detail {

std::vector<std::string> scopes_from_text(std::string_view text) {
  // Every space splits: "" is one empty scope, and "a  b" holds an empty one between its two.
  std::vector<std::string> out;
  for (std::size_t start = 0;;) {
    const std::size_t space = text.find(' ', start);
    out.emplace_back(text.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
    if (space == std::string_view::npos) return out;
    start = space + 1;
  }
}

}  // namespace detail

std::string encode_credentials(const McpOAuthCredentials& credentials) { return codec::write_json(credentials); }

std::expected<McpOAuthCredentials, std::string> decode_credentials(std::string_view text) {
  auto read = codec::read_json<McpOAuthCredentials>(text);
  if (!read) return std::unexpected(read.error().message());
  if (read->token_response) read->token_response->token_type = common::ascii_lower(read->token_response->token_type);
  return std::move(*read);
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
