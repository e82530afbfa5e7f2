#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "vantro/credential/credential_ref.hpp"

namespace vantro::credential {

// The one error of the credential layer. Texts never carry a secret value.
class CredentialError {
 public:
  struct NotSet {
    CredentialRef reference;
  };
  struct KeyringEntry {
    std::string name;
    std::string message;
  };
  struct Storage {
    std::string path;
    std::string message;
  };
  struct Crypto {
    std::string detail;
  };
  struct MasterKey {
    std::string detail;
  };
  struct EnvReadOnly {
    std::string variable;
  };
  struct MissingScheme {};
  struct InvalidScheme {
    std::string scheme;
  };
  struct Unsupported {
    std::string operation;
    std::string reference;
  };

  using Variant = std::variant<NotSet, KeyringEntry, Storage, Crypto, MasterKey, EnvReadOnly, MissingScheme,
                               InvalidScheme, Unsupported>;

  template <typename T>
    requires std::is_constructible_v<Variant, T&&>
  CredentialError(T&& value) : value_(std::forward<T>(value)) {}

  const Variant& value() const { return value_; }
  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(value_);
  }
  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&value_);
  }

  std::string message() const;

 private:
  Variant value_;
};

}  // namespace vantro::credential
