#pragma once
// Requests and replies of the credential operations of the engine interface.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantro::engine::api {

enum class CredentialSource { keyring, env, missing };

// Whether a provider has a usable credential. The value itself never appears here.
struct CredentialState {
  std::string provider_id{};
  bool present = false;
  CredentialSource source = CredentialSource::missing;
  std::optional<std::string> hint{};
  std::vector<std::string> candidates{};  // reference texts, best first
};

struct CredentialSetReq {
  std::string provider_id{};
  std::string value{};
};
struct CredentialDeleteReq {
  std::string provider_id{};
};
struct CredentialVerifyReq {
  std::string provider_id{};
  std::optional<std::string> model_id{};
};
struct CredentialVerifyResult {
  std::string provider_id{};  // normalised
  std::string model_id{};     // trimmed
  std::string reply{};        // the model's answer: its first 240 characters, trimmed
  std::uint64_t duration_ms = 0;
};

}  // namespace vantro::engine::api
