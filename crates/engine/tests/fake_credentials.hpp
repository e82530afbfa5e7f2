#pragma once
// A credential store over a table of reference texts ("env:NAME", "keyring:NAME") to values; writes go to
// the keyring entries of the table.

#include <map>
#include <mutex>
#include <string>

#include "vantro/credential/credential_store.hpp"

namespace vantro::engine::test_support {

class FakeCredentials final : public credential::CredentialStore {
 public:
  explicit FakeCredentials(std::map<std::string, std::string> values = {}) : values_(std::move(values)) {}

  std::optional<std::string> resolve(std::string_view reference_text) const override {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::string(reference_text));
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }
  bool is_present(const credential::CredentialRef& reference) const override {
    return resolve(reference.fmt()).has_value();
  }
  std::expected<void, credential::CredentialError> set(std::string_view name, std::string_view secret) const override {
    std::lock_guard lock(mutex_);
    values_["keyring:" + std::string(name)] = std::string(secret);
    return {};
  }
  std::expected<void, credential::CredentialError> remove(std::string_view name) const override {
    std::lock_guard lock(mutex_);
    values_.erase("keyring:" + std::string(name));
    return {};
  }
  std::optional<credential::AwsCredentials> aws_credentials() const override { return std::nullopt; }
  credential::VaultState vault_state() const override { return {}; }

 private:
  mutable std::mutex mutex_;
  mutable std::map<std::string, std::string> values_;
};

}  // namespace vantro::engine::test_support
