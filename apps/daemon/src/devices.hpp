#pragma once
// Paired devices and pairing secrets, kept in one file (mode 0600) of the daemon's folder. Neither a
// secret nor a token is ever stored: only their SHA-256. A pairing secret is good for one claim; a device
// token is good until its device is revoked; a secret not claimed within its lifetime is good for nothing. The file is
// re-read whenever it changed on disk, so a revocation made by another process (the daemon's command line) takes effect
// at the next request. Every change holds an advisory lock on "<file>.lock" from its read to its write, so two
// processes never undo each other's change.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vantro/common/unique_fd.hpp"
#include "vantro/daemon_wire/records.hpp"

namespace vantro::daemon {

struct DeviceFile;

class DeviceRegistry {
 public:
  // Reads the file, or starts empty when it does not exist; fails when it exists but does not read. A
  // pairing secret may be claimed within `pairing_lifetime` of its making.
  [[nodiscard]] static std::expected<DeviceRegistry, std::string> open(
      std::filesystem::path path, std::chrono::seconds pairing_lifetime = std::chrono::hours(1));

  DeviceRegistry(DeviceRegistry&&) noexcept;
  DeviceRegistry& operator=(DeviceRegistry&&) noexcept;
  ~DeviceRegistry();

  // A new one-time secret (32 hex digits); only its digest is written.
  [[nodiscard]] std::expected<std::string, std::string> create_pairing_secret();
  // Spends the secret and pairs a device. nullopt: the secret is unknown (never issued, or already
  // claimed) or past its lifetime (then `expired` is set, and the secret is gone).
  [[nodiscard]] std::expected<std::optional<daemon_wire::PairingClaim>, std::string> claim(
      const std::string& secret, const std::string& device_name, bool* expired = nullptr);
  // The device id of an accepted token, nullopt for an unknown or revoked one.
  std::optional<std::string> authorize(const std::string& token);
  // Whether the device is paired now (another process may have revoked it since the last look).
  bool is_paired(const std::string& device_id);
  // True when the device was paired (and is now gone).
  [[nodiscard]] std::expected<bool, std::string> revoke(const std::string& device_id);
  std::vector<daemon_wire::DeviceView> devices();
  // Secrets made and neither claimed nor expired.
  std::size_t pending_pairings();

  // Seams for tests that race two writers: `waiting` runs when another holder has the lock, before this
  // one blocks on it; `before_write` runs with the lock held, after the read and before the write.
  struct Hooks {
    std::function<void()> waiting{};
    std::function<void()> before_write{};
  };
  void set_hooks(Hooks hooks) { hooks_ = std::move(hooks); }

 private:
  DeviceRegistry(std::filesystem::path path, std::unique_ptr<DeviceFile> file, std::chrono::seconds pairing_lifetime);
  void reload_if_changed();
  std::expected<common::UniqueFd, std::string> lock_and_reload();
  std::expected<void, std::string> save();

  std::filesystem::path path_;
  std::unique_ptr<DeviceFile> file_;
  std::chrono::seconds pairing_lifetime_;
  std::filesystem::file_time_type seen_{};
  std::uintmax_t seen_size_ = 0;
  std::unique_ptr<std::mutex> mutex_;
  Hooks hooks_;
};

}  // namespace vantro::daemon
