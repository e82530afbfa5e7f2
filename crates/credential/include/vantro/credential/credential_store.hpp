#pragma once

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/credential/credential_error.hpp"
#include "vantro/credential/credential_ref.hpp"
#include "vantro/credential/secret_vault.hpp"

namespace vantro::credential {

struct AwsCredentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::optional<std::string> session_token;
  std::string region;
};

// Reads either kind of reference: env (process environment, then the override table) or a vault entry.
[[nodiscard]] std::expected<std::string, CredentialError> keyring_get(const CredentialRef& reference);
[[nodiscard]] std::expected<void, CredentialError> keyring_set(std::string_view name, std::string_view secret);
[[nodiscard]] std::expected<void, CredentialError> keyring_delete(std::string_view name);
// Parses and reads a reference text; every failure is nothing.
std::optional<std::string> resolve_credential(std::string_view reference_text);

// Where a provider's API key is looked for, best first.
std::vector<CredentialRef> provider_env_candidates(std::string_view provider_id, bool include_environment);
// prefix + the id upper-cased (anything but ASCII letters and digits becomes '_') + "_API_KEY".
std::string provider_key_variable(std::string_view prefix, std::string_view provider_id);
// The variable's value; nothing when absent, not valid UTF-8 or blank.
std::optional<std::string> read_env_nonempty(std::string_view variable);
// From the process environment only; region defaults to "us-east-1".
std::optional<AwsCredentials> aws_credentials();

// Replaces the process-wide table that env references fall back to (read from env.yaml).
void install_env_overrides(std::map<std::string, std::string> table);
// The installed vault's state, loading it if needed.
VaultState vault_state();

// The operations the engine's services use. Stateless: everything it reaches is process-wide.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual std::optional<std::string> resolve(std::string_view reference_text) const = 0;
  virtual bool is_present(const CredentialRef& reference) const = 0;
  [[nodiscard]] virtual std::expected<void, CredentialError> set(std::string_view name,
                                                                 std::string_view secret) const = 0;
  [[nodiscard]] virtual std::expected<void, CredentialError> remove(std::string_view name) const = 0;
  virtual std::optional<AwsCredentials> aws_credentials() const = 0;
  virtual VaultState vault_state() const = 0;
};

std::shared_ptr<CredentialStore> make_credential_store();

}  // namespace vantro::credential
