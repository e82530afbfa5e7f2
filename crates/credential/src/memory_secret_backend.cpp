#include "text.hpp"
#include "vantro/credential/secret_backend.hpp"

namespace vantro::credential {

std::expected<std::optional<std::string>, BackendError> MemorySecretBackend::read(std::string_view account) {
  std::lock_guard lock(mutex_);
  if (failure_) return std::unexpected(*failure_);
  const auto it = entries_.find(account);
  if (it == entries_.end()) return std::optional<std::string>{};
  return std::optional<std::string>(it->second);
}

std::expected<void, BackendError> MemorySecretBackend::write(std::string_view account, std::string_view secret) {
  std::lock_guard lock(mutex_);
  if (failure_) return std::unexpected(*failure_);
  ++writes_;
  entries_.insert_or_assign(std::string(account), std::string(secret));
  return {};
}

std::expected<void, BackendError> MemorySecretBackend::erase(std::string_view account) {
  std::lock_guard lock(mutex_);
  if (failure_) return std::unexpected(*failure_);
  if (const auto it = entries_.find(account); it != entries_.end()) {
    detail::wipe(it->second);
    entries_.erase(it);
  }
  return {};
}

void MemorySecretBackend::fail_with(std::optional<BackendError> error) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(error);
}

std::size_t MemorySecretBackend::write_count() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

}  // namespace vantro::credential
