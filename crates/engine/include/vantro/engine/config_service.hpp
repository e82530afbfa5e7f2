#pragma once
// The engine's configuration: one immutable snapshot, swapped whole when the files change. Readers take
// a handle and hold no lock while they use it. Every successful reload installs a revision above every
// earlier one, in this process and, through a small file in the state folder, across restarts.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "vantro/config/app_config.hpp"
#include "vantro/config/app_dirs.hpp"
#include "vantro/config/config_error.hpp"
#include "vantro/engine/error.hpp"
#include "vantro/engine/services.hpp"

namespace vantro::credential {
class CredentialStore;
}
namespace vantro::checkpoint {
class CheckpointRouter;
}

namespace vantro::state {
class StateDb;
}  // namespace vantro::state

namespace vantro::engine {

struct ConfigSnapshot {
  config::AppConfig config;
  std::vector<std::string> warnings;  // of the builder, in the order they arose
  std::uint64_t revision = 0;
};

// Reads config.yaml, models.yaml and prices.json, lays the built-in catalogue under them (built-in
// providers the user did not write only when a credential is present), validates. Revision 0.
[[nodiscard]] std::expected<ConfigSnapshot, config::ConfigError> build_config_snapshot(
    const config::AppDirs& dirs, const credential::CredentialStore& creds);

// The last revision this home handed out; 0 when none was recorded or the record is unreadable.
std::uint64_t stored_config_revision(const config::AppDirs& dirs);

// The text trimmed of Unicode white space; absent when nothing is left.
std::optional<std::string> optional_trimmed(const std::optional<std::string>& text);

// The sections the request carries replace the document's whole (default_model trimmed; blank clears it).
void apply_config_update(config::ConfigFile& document, const api::ConfigUpdateReq& request);

class ConfigService final : public ConfigApi {
 public:
  // Takes the start-up snapshot; its revision is raised above the last one this home recorded, and
  // recorded. With a checkpoint router, the snapshot's checkpoint section is pushed to it at once.
  ConfigService(ConfigSnapshot snapshot, config::AppDirs dirs, std::shared_ptr<const credential::CredentialStore> creds,
                std::shared_ptr<const state::StateDb> db, std::shared_ptr<checkpoint::CheckpointRouter> checkpoints);

  // Set by the bootstrap after construction; rewritten from session.god_mode on every reload.
  void set_full_authorization(std::shared_ptr<std::atomic<bool>> flag) { full_authorization_ = std::move(flag); }

  std::shared_ptr<const ConfigSnapshot> read_snapshot() const;

  // Rebuilds from the files and swaps the new snapshot in. A failure changes nothing: the snapshot, the
  // checkpoint settings and the flag stay as they were.
  [[nodiscard]] std::expected<api::ConfigView, EngineError> apply_update();

  // The view of one snapshot; the user's documents are read afresh (unreadable ones count as empty).
  api::ConfigView load_engine_config(const ConfigSnapshot& snapshot) const;
  [[nodiscard]] std::expected<api::ProviderCatalog, EngineError> load_config_documents(
      const ConfigSnapshot& snapshot) const;

  const config::AppDirs& dirs() const { return dirs_; }

  [[nodiscard]] Reply<api::ConfigView> config_get() override;
  [[nodiscard]] Reply<api::ConfigView> config_reload() override;
  [[nodiscard]] Reply<api::ConfigView> config_update(const api::ConfigUpdateReq& req) override;
  [[nodiscard]] Reply<api::ConfigView> config_upsert_openai_compatible(
      const api::OpenAiCompatibleProviderReq& req) override;
  [[nodiscard]] Reply<api::ConfigView> config_remove_provider(const api::ConfigRemoveProviderReq& req) override;
  [[nodiscard]] Reply<api::ProviderCatalog> config_catalog() override;
  [[nodiscard]] Reply<api::ProviderCatalog> config_refresh_prices() override;
  [[nodiscard]] Reply<api::UsageSummary> usage_summary(const api::UsageSummaryReq& req) override;
  [[nodiscard]] Reply<std::vector<api::QuotaStatus>> usage_quotas() override;

 private:
  void record_revision(std::uint64_t revision) const;
  [[nodiscard]] std::expected<api::ConfigView, EngineError> rebuild();

  config::AppDirs dirs_;
  std::shared_ptr<const credential::CredentialStore> creds_;
  std::shared_ptr<const state::StateDb> db_;
  std::shared_ptr<checkpoint::CheckpointRouter> checkpoints_;
  std::shared_ptr<std::atomic<bool>> full_authorization_;
  mutable std::shared_mutex mutex_;  // held only to take or swap the handle
  std::shared_ptr<const ConfigSnapshot> current_;
  std::mutex update_mutex_;  // one update or reload at a time: the revision check, the write and the swap agree
};

}  // namespace vantro::engine
