#pragma once
// The model router: every model call of the engine names a purpose, and the router turns it into a ready
// client. The purpose's chain (the `llm_roles` entry, else a built-in default, always ending in "session")
// is expanded into "provider:model" references; the first that resolves, has a credential and yields a
// client wins. A failing candidate is logged and skipped; only an exhausted chain fails, with
// model_unavailable naming every reference tried.
//
// The configuration is read live from its source on every selection, and a selection works on the one
// snapshot it took. Clients are reused while the reference, the key and the configuration revision stay
// the same.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/common/cost.hpp"
#include "vantro/common/ids.hpp"
#include "vantro/config/app_config.hpp"
#include "vantro/engine/config_service.hpp"
#include "vantro/engine/error.hpp"
#include "vantro/llm/provider.hpp"
#include "vantro/llm/request.hpp"

namespace vantro::credential {
class CredentialStore;
}
namespace vantro::store {
struct UsageEvent;
}
namespace vantro::llm {
struct UsageReport;
}
namespace vantro::llm {
class Transport;
}

namespace vantro::engine {

// The model a selection chose.
struct RoutedModel {
  config::ResolvedModel model;  // request parameters after the no-think and role merges
  std::string chain_entry;      // "light", "session", a literal reference, ...
  llm::ModelProviderPtr client;
  llm::ThinkingIntent thinking;  // mode Default when the purpose allows thinking, else Off

  // "provider:model".
  std::string reference() const { return model.model_ref.provider_id + ":" + model.model_ref.model_id; }
};

// The usage row of one usage report of a call to the routed model, with its cost from the provider's
// figure, else the model's prices.
store::UsageEvent usage_event_of(const RoutedModel& model, const llm::UsageReport& report,
                                 const common::SessionId& session, const std::optional<common::TurnId>& turn,
                                 const common::RoundId& round, const common::Purpose& purpose);

// The credential and factory step, also used to verify a key: the first credential reference that yields a
// secret is the key (none: credential_missing naming every reference joined with " 或 "); a Bedrock model
// also needs AWS credentials; a factory failure is an invalid argument with the factory's text.
[[nodiscard]] std::expected<llm::ModelProviderPtr, EngineError> build_model_client(
    const config::ResolvedModel& model, std::string_view reference, const credential::CredentialStore& credentials,
    std::shared_ptr<llm::Transport> transport);

// The key of a resolved model (see build_model_client).
[[nodiscard]] std::expected<std::string, EngineError> model_key(const config::ResolvedModel& model,
                                                                std::string_view reference,
                                                                const credential::CredentialStore& credentials);

// The references a chain entry stands for, in the order they are tried: a tier name gives that tier's
// models of the enabled providers (by provider id, then model id); "session" gives the pinned reference,
// then the default model, then every model of the enabled providers by tier rank (main, thinking, light,
// none) and reference; anything else is one literal reference.
std::vector<std::string> expand_chain_entry(const config::AppConfig& config, std::string_view entry,
                                            const std::optional<std::string>& pinned);

// The chain of a purpose: its `llm_roles` models when it lists any, else the default; "session" is
// appended when missing.
std::vector<std::string> purpose_chain(const config::AppConfig& config, const common::Purpose& purpose);

class Router {
 public:
  using SnapshotSource = std::function<std::shared_ptr<const ConfigSnapshot>()>;

  Router(SnapshotSource snapshots, std::shared_ptr<const credential::CredentialStore> credentials,
         std::shared_ptr<llm::Transport> transport);
  // Reads the service's current snapshot on every call.
  Router(std::shared_ptr<const ConfigService> config, std::shared_ptr<const credential::CredentialStore> credentials,
         std::shared_ptr<llm::Transport> transport);

  // The current configuration; callers keep it as long as they need it.
  std::shared_ptr<const ConfigSnapshot> config() const { return snapshots_(); }

  // The model for `purpose`; `pinned` is the session's own model. Fails only with model_unavailable.
  [[nodiscard]] std::expected<RoutedModel, EngineError> select_model(const common::Purpose& purpose,
                                                                     const std::optional<std::string>& pinned) const;

  const std::shared_ptr<const credential::CredentialStore>& credentials() const { return credentials_; }
  const std::shared_ptr<llm::Transport>& transport() const { return transport_; }

 private:
  [[nodiscard]] std::expected<RoutedModel, EngineError> try_reference(const ConfigSnapshot& snapshot,
                                                                      const std::string& reference,
                                                                      const common::Purpose& purpose,
                                                                      bool thinking_allowed) const;
  [[nodiscard]] std::expected<llm::ModelProviderPtr, EngineError> client_for(const config::ResolvedModel& model,
                                                                             const std::string& reference,
                                                                             std::uint64_t revision) const;

  SnapshotSource snapshots_;
  std::shared_ptr<const credential::CredentialStore> credentials_;
  std::shared_ptr<llm::Transport> transport_;
  mutable std::mutex clients_mutex_;            // held only to look a client up or store one
  mutable std::uint64_t clients_revision_ = 0;  // the configuration revision the cached clients were built for
  mutable std::map<std::string, llm::ModelProviderPtr> clients_;
};

}  // namespace vantro::engine
