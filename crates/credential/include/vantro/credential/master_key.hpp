#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantro::credential {

class CredentialError;
class SecretBackend;

inline constexpr std::string_view kMasterKeyVariable = "VANTRO_MASTER_KEY";
inline constexpr std::string_view kMasterKeyAccount = "master";

// The vault's 32-byte key; its bytes are wiped when it goes away.
class MasterKey {
 public:
  using Bytes = std::array<std::uint8_t, 32>;

  MasterKey() = default;
  explicit MasterKey(const Bytes& bytes) : bytes_(bytes) {}
  MasterKey(const MasterKey&) = default;
  MasterKey& operator=(const MasterKey&) = default;
  ~MasterKey();

  const Bytes& bytes() const { return bytes_; }
  Bytes& bytes() { return bytes_; }
  // 64 lower-case hexadecimal digits, first byte first.
  std::string to_hex() const;
  // Exactly 64 hexadecimal digits of either case.
  static std::optional<MasterKey> from_hex(std::string_view text);

  friend bool operator==(const MasterKey&, const MasterKey&) = default;

 private:
  Bytes bytes_{};
};

// Where a master key may come from, best first.
struct MasterKeySources {
  // VANTRO_MASTER_KEY as it stood when the process started (see take_master_key_from_environment).
  std::optional<std::string> environment_value;
  // The operating system's credential store; null when the process uses none.
  std::shared_ptr<SecretBackend> backend;
  // The key file `.master`: 32 raw bytes.
  std::filesystem::path key_file;
};

// Reads VANTRO_MASTER_KEY and removes it from the process environment so that child processes never
// inherit it. Later calls return the value captured first unless the variable was set again.
std::optional<std::string> take_master_key_from_environment();

// Resolves the master key. A new key is generated only while `vault_file` does not exist: an existing
// vault whose key cannot be found, a store that answers with an error, or an unreadable key file is an
// error, never a reason to replace the key. Callers hold the vault's lock file.
[[nodiscard]] std::expected<MasterKey, CredentialError> load_master_key(const MasterKeySources& sources,
                                                                        const std::filesystem::path& vault_file);

// A new key bound for the key file, not written yet.
struct PendingKeyFile {
  MasterKey key;
  std::filesystem::path path;
};

// As load_master_key, except that a new key bound for the key file is handed back in `pending` instead of
// being written: nothing is sealed under it yet, so its write (write_key_file) and sync need not hold up the
// read that made it. The caller keeps the vault's lock file until the key is written.
[[nodiscard]] std::expected<MasterKey, CredentialError> load_master_key(const MasterKeySources& sources,
                                                                        const std::filesystem::path& vault_file,
                                                                        std::optional<PendingKeyFile>& pending);

// Writes the key file (created for the current user only, with its folder) atomically and durably.
[[nodiscard]] std::expected<void, CredentialError> write_key_file(const PendingKeyFile& key);

}  // namespace vantro::credential
