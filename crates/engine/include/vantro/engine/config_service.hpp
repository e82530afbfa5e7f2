#pragma once

#include <functional>
#include <future>
// The engine's configuration: one immutable snapshot, swapped whole when the files change. Readers take
// a handle and hold no lock while they use it. Every successful reload installs a revision above every
// earlier one, in this process and, through a small file in the state folder, across restarts and
// across processes sharing the home. Changes run one at a time, also across processes: the revision
// check, the writes and the rebuild happen under one lock of the configuration folder.

#include <atomic>
#include <mutex>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <thread>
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
namespace vantro::llm {
class Transport;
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
  // Of the three files' bytes as they were before the build read them: a change made elsewhere (another
  // process, an editor) is noticed before the next change is checked against this snapshot's revision.
  std::uint64_t files_digest = 0;
};

// Where the price refresh downloads the public price catalogue from.
struct PriceSource {
  std::string url = "https://models.dev/api.json";
  // Plain http:// is refused, except to a loopback host when this is set (a local catalogue, as in tests).
  bool allow_loopback_http = false;
  // Without one the refresh fails. Its limits bound the download's time and size.
  std::shared_ptr<llm::Transport> transport;
};

// The digest build_config_snapshot records for the files as they are now.
std::uint64_t config_files_digest(const config::AppDirs& dirs);

// Reads config.yaml, models.yaml and prices.json, lays providers detected from the environment under the
// user's own entries and the built-in catalogue under them (built-in providers the user did not write only
// when a credential is present), validates. Revision 0.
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
  // Runs work beside the caller, ready when done: the start-up's own thread, so that the first record makes no
  // thread of its own while a library loads.
  using Beside = std::function<std::future<void>(std::function<void()>)>;

  // Takes the start-up snapshot; its revision is raised above the last one this home recorded, and
  // recorded beside (through `beside`, else on a thread of its own). With a checkpoint router, the snapshot's
  // checkpoint section is pushed to it at once.
  ConfigService(ConfigSnapshot snapshot, config::AppDirs dirs, std::shared_ptr<const credential::CredentialStore> creds,
                std::shared_ptr<const state::StateDb> db, std::shared_ptr<checkpoint::CheckpointRouter> checkpoints,
                const Beside& beside = {});
  ~ConfigService() override;

  // Set by the bootstrap after construction; rewritten from session.god_mode on every reload.
  void set_full_authorization(std::shared_ptr<std::atomic<bool>> flag) { full_authorization_ = std::move(flag); }
  void set_price_source(PriceSource source) { prices_ = std::move(source); }

  // Never waits for file I/O: the handle is taken under a lock that guards only the swap.
  std::shared_ptr<const ConfigSnapshot> read_snapshot() const;
  // Runs each time the revision file is written (tests).
  void set_revision_seam(std::function<void()> seam) { revision_seam_ = std::move(seam); }

  // Rebuilds from the files and swaps the new snapshot in. A failure changes nothing: the snapshot, the
  // checkpoint settings and the flag stay as they were.
  [[nodiscard]] std::expected<api::ConfigView, EngineError> apply_update();

  // The view of one snapshot; the user's documents are read afresh (unreadable ones count as empty).
  api::ConfigView config_view_of(const ConfigSnapshot& snapshot) const;
  [[nodiscard]] std::expected<api::ProviderCatalog, EngineError> load_config_documents(
      const ConfigSnapshot& snapshot) const;

  const config::AppDirs& dirs() const { return dirs_; }
  const PriceSource& price_source() const { return prices_; }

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
  class Change;
  // Takes both locks, catches up with files changed elsewhere, then checks `expected` (the long message
  // for section updates, the short one for provider edits).
  [[nodiscard]] std::expected<Change, transcript::ApiError> begin_change(std::optional<std::uint64_t> expected,
                                                                         bool long_message);
  void record_revision(std::uint64_t revision) const;
  // The start-up's record of its revision is written beside the start; it is waited for before a revision
  // is shown or the record is read again.
  void settle_first_record() const;
  [[nodiscard]] std::expected<api::ConfigView, EngineError> rebuild();

  config::AppDirs dirs_;
  std::shared_ptr<const credential::CredentialStore> creds_;
  std::shared_ptr<const state::StateDb> db_;
  std::shared_ptr<checkpoint::CheckpointRouter> checkpoints_;
  std::shared_ptr<std::atomic<bool>> full_authorization_;
  PriceSource prices_;
  mutable std::shared_mutex mutex_;      // held only to take or swap the handle
  std::function<void()> revision_seam_;  // runs as the revision file is written (tests)
  std::shared_ptr<const ConfigSnapshot> current_;
  std::mutex update_mutex_;  // one update or reload at a time: the revision check, the write and the swap agree
  mutable std::mutex first_record_mutex_;
  mutable std::future<void> first_record_beside_;  // waited for before the rest goes
  mutable std::jthread first_record_;              // last: it is joined before the rest goes
};

}  // namespace vantro::engine
