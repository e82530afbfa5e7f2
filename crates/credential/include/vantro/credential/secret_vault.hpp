#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <future>
#include <string_view>

#include "vantro/credential/credential_error.hpp"
#include "vantro/credential/master_key.hpp"

namespace vantro::credential {

namespace detail {
class LockFile;
}  // namespace detail

// Whether the vault can serve its entries; a vault that cannot be opened says so instead of looking empty.
struct VaultState {
  enum class Kind { NotInstalled, Ready, Broken };
  Kind kind = Kind::NotInstalled;
  std::string error;  // display text of the load failure when Broken
};

// The encrypted table of named secrets in `.key.enc`: a 12-byte nonce, the AES-256-GCM ciphertext of a
// compact JSON object of entry name to secret, and the 16-byte tag. Loaded at first use; every change
// is made under a lock file against the table as it stands on disk, so writers in other processes
// keep their entries.
class SecretVault {
 public:
  SecretVault(std::filesystem::path vault_path, MasterKeySources sources);
  ~SecretVault();
  SecretVault(const SecretVault&) = delete;
  SecretVault& operator=(const SecretVault&) = delete;

  const std::filesystem::path& vault_path() const { return vault_path_; }
  const std::filesystem::path& master_key_path() const { return sources_.key_file; }

  // A copy of the secret; nothing when absent or when the vault cannot be loaded.
  std::optional<std::string> get(std::string_view name);
  [[nodiscard]] std::expected<void, CredentialError> set(std::string_view name, std::string_view secret);
  // Removing an absent name succeeds without writing.
  [[nodiscard]] std::expected<void, CredentialError> remove(std::string_view name);
  // The lazy load; a failure is remembered and reported as `MasterKey` by every later call.
  [[nodiscard]] std::expected<void, CredentialError> open();
  // Loads if needed and reports Ready or Broken.
  VaultState state();

 private:
  using Table = std::map<std::string, std::string>;
  [[nodiscard]] std::expected<void, CredentialError> open_locked();
  // A key made by the load goes to its file on a thread of its own, holding the lock file; anything that
  // reports the load's outcome or writes under the key waits for it first.
  void write_key_beside(PendingKeyFile key, detail::LockFile&& file_lock);
  void finish_key_write();
  [[nodiscard]] std::expected<void, CredentialError> change(std::string_view name,
                                                            std::optional<std::string_view> secret);

  std::filesystem::path vault_path_;
  MasterKeySources sources_;
  std::shared_mutex state_mutex_;
  bool loaded_ = false;
  std::optional<std::string> load_error_;
  Table entries_;
  // The key file's write: the failure's text, or nothing. Its thread holds only what it writes, never the
  // vault, and is never joined (a process forked meanwhile finds no thread to join).
  std::shared_future<std::optional<std::string>> key_write_;
};

// Serialises, encrypts and atomically replaces the vault file (temporary file, fsync, rename, fsync of
// the folder); the file and its folder are created 0600 and 0700.
[[nodiscard]] std::expected<void, CredentialError> seal(const MasterKey& key, const std::filesystem::path& vault_path,
                                                        const std::map<std::string, std::string>& table);

// Puts a fresh vault for these paths into the process-wide slot, replacing any vault there. The master
// key sources are VANTRO_MASTER_KEY (taken from the environment now) and the Secret Service.
void install_secret_vault(const std::filesystem::path& master_key_path, const std::filesystem::path& vault_path);
// Installs a vault built by the caller (another credential store backend, tests); null empties the slot.
void install_secret_vault(std::shared_ptr<SecretVault> vault);

}  // namespace vantro::credential
