#pragma once
// The credential operations of the engine interface: which providers have a key and where it was found,
// storing and forgetting a key (the vault entry named by the provider id; keys in environment variables
// are reported, never written), and verifying a key with one small model call under a time limit. After a
// change the configuration is reloaded, since the built-in providers shown depend on the keys present.
// Nothing here holds a secret: states carry a four-character hint at most.

#include <chrono>
#include <memory>
#include <string_view>

#include "vantro/engine/config_service.hpp"
#include "vantro/engine/services.hpp"

namespace vantro::credential {
class CredentialStore;
}
namespace vantro::llm {
class Transport;
}

namespace vantro::engine {

// The state of one provider's key: the first candidate (in provider_env_candidates order) that yields a
// value decides present, source and hint ("…" and the value's last four characters). Never fails.
api::CredentialState provider_credential_status(const credential::CredentialStore& credentials,
                                                std::string_view provider_id, bool auto_detect_env);

class CredentialService final : public CredentialApi {
 public:
  CredentialService(std::shared_ptr<ConfigService> config, std::shared_ptr<const credential::CredentialStore> store,
                    std::shared_ptr<llm::Transport> transport,
                    std::chrono::milliseconds verify_limit = std::chrono::seconds(30));

  // Every provider of the configuration and of the built-in catalogue, once each, by id.
  [[nodiscard]] Reply<std::vector<api::CredentialState>> credential_list() override;
  // The trimmed value under the normalised id; blank values are refused (deleting is credential_delete).
  [[nodiscard]] Reply<api::CredentialState> credential_set(const api::CredentialSetReq& req) override;
  // Deleting what was never stored succeeds; a key in the environment still shows afterwards.
  [[nodiscard]] Reply<api::CredentialState> credential_delete(const api::CredentialDeleteReq& req) override;
  // "Reply with exactly: OK" to the model; success is a complete answer within the limit, whatever it says.
  [[nodiscard]] Reply<api::CredentialVerifyResult> credential_verify(const api::CredentialVerifyReq& req) override;

 private:
  [[nodiscard]] std::expected<api::CredentialState, EngineError> after_change(const std::string& provider_id);

  std::shared_ptr<ConfigService> config_;
  std::shared_ptr<const credential::CredentialStore> store_;
  std::shared_ptr<llm::Transport> transport_;
  std::chrono::milliseconds verify_limit_;
};

}  // namespace vantro::engine
