#include "vantro/credential/credential_ref.hpp"

#include "text.hpp"
#include "vantro/credential/credential_error.hpp"
#include "vantro/common/utf8.hpp"

namespace vantro::credential {

std::expected<CredentialRef, CredentialError> CredentialRef::parse(std::string_view text) {
  const std::string_view trimmed = common::trim_unicode_white_space(text);
  const std::size_t colon = trimmed.find(':');
  if (colon == std::string_view::npos) return std::unexpected(CredentialError::MissingScheme{});
  const std::string_view scheme = trimmed.substr(0, colon);
  const std::string_view name = trimmed.substr(colon + 1);
  if (!name.empty()) {
    if (scheme == "env") return CredentialRef::env(std::string(name));
    if (scheme == "keyring") return CredentialRef::keyring(std::string(name));
  }
  return std::unexpected(CredentialError::InvalidScheme{std::string(scheme)});
}

std::string CredentialRef::fmt() const { return (source == CredentialSource::Env ? "env:" : "keyring:") + name; }

}  // namespace vantro::credential
