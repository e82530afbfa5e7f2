#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace vantro::credential {

class CredentialError;

// Where a secret named by configuration lives. The numbering is the stored form.
enum class CredentialSource : std::uint8_t { Env = 0, Keyring = 1 };

// `env:<VAR>` or `keyring:<entry>`; the name is never empty and may contain colons.
struct CredentialRef {
  CredentialSource source = CredentialSource::Env;
  std::string name;

  [[nodiscard]] static std::expected<CredentialRef, CredentialError> parse(std::string_view text);
  static CredentialRef env(std::string name) { return {CredentialSource::Env, std::move(name)}; }
  static CredentialRef keyring(std::string name) { return {CredentialSource::Keyring, std::move(name)}; }

  std::string fmt() const;

  friend bool operator==(const CredentialRef&, const CredentialRef&) = default;
};

}  // namespace vantro::credential
