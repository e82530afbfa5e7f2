#pragma once

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vantro::credential {

// A failure of the operating system's credential store. `Unavailable` means no store answers at all
// (no session bus, no Secret Service); `Failure` is a store that answered with an error, such as a
// locked collection, and must never be mistaken for "no entry".
struct BackendError {
  enum class Kind { Unavailable, Failure };
  Kind kind = Kind::Failure;
  std::string message;
};

// The operating system's credential store, reduced to what the vault needs: one secret per account
// name under the service "vantro".
class SecretBackend {
 public:
  virtual ~SecretBackend() = default;

  // The secret, nothing when the account has no entry, or the store's failure.
  [[nodiscard]] virtual std::expected<std::optional<std::string>, BackendError> read(std::string_view account) = 0;
  [[nodiscard]] virtual std::expected<void, BackendError> write(std::string_view account, std::string_view secret) = 0;
  // Erasing an account that has no entry succeeds.
  [[nodiscard]] virtual std::expected<void, BackendError> erase(std::string_view account) = 0;
};

// Keeps entries in memory; a failure can be injected to stand for a locked or absent store.
class MemorySecretBackend final : public SecretBackend {
 public:
  [[nodiscard]] std::expected<std::optional<std::string>, BackendError> read(std::string_view account) override;
  [[nodiscard]] std::expected<void, BackendError> write(std::string_view account, std::string_view secret) override;
  [[nodiscard]] std::expected<void, BackendError> erase(std::string_view account) override;

  // Every later call fails with `error` until it is cleared with nothing.
  void fail_with(std::optional<BackendError> error);
  std::size_t write_count() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> entries_;
  std::optional<BackendError> failure_;
  std::size_t writes_ = 0;
};

// The Secret Service of the desktop session (libsecret), service "vantro".
std::shared_ptr<SecretBackend> make_secret_service_backend();

}  // namespace vantro::credential
