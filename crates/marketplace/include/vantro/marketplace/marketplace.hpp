#pragma once
// The extension service's own work: inspecting, installing, switching and removing plugins and skills, behind
// the install lock. Every operation answers its result or the engine's error envelope: a plain marketplace
// message becomes `marketplace_invalid`, a file-system or hosting failure the internal error (logged with its
// incident id, never shown). The engine wraps this as its extension interface and builds the records it shows.
//
// Changes (install, switch, remove) are serialised by the install lock, which is also an advisory lock on a file
// under the data directory, so two processes on one home never interleave them. Network work happens before
// the lock is taken, and every download has its connect and idle limits and stops when the service shuts down,
// so the lock is never held for ever.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/common/unique_fd.hpp"
#include "vantro/config/app_dirs.hpp"
#include "vantro/marketplace/github.hpp"
#include "vantro/marketplace/http_client.hpp"
#include "vantro/marketplace/inspection.hpp"
#include "vantro/marketplace/installed.hpp"
#include "vantro/transcript/api_error.hpp"

namespace vantro::marketplace {

template <class T>
using Reply = std::expected<T, transcript::ApiError>;

// A plain message -> invalid_argument `marketplace_invalid`; anything else -> the internal error, logged.
transcript::ApiError to_api_error(const MarketplaceError& error);

// What the running engine drops when a plugin changes: the pooled MCP connections of its servers (when switched
// off or removed), their recorded status and the cached tools. `servers` are the plugin's MCP server ids as its
// folder declared them before the change.
class ExtensionHooks {
 public:
  virtual ~ExtensionHooks() = default;
  virtual void plugin_changed(std::string_view plugin, const std::vector<std::string>& servers, bool enabled) = 0;
};

struct MarketplaceOptions {
  config::AppDirs dirs;
  HttpLimits http{};
  std::string github_api_root = std::string(kGithubApiRoot);
  std::function<std::optional<std::string>()> github_token = marketplace::github_token;
  SkillLoader load_skill;
  std::shared_ptr<ExtensionHooks> hooks;  // may be empty
};

// Where a bundle comes from: a local folder, or a repository reference as the user typed it.
struct BundleSource {
  enum class Kind : std::uint8_t { local, github };
  Kind kind = Kind::local;
  std::string text;
};

// The install lock of the home whose data directory is `data_dir`, taken without waiting: none while a change
// holds it, in this process or another. Held until the descriptor closes.
std::optional<common::UniqueFd> try_install_lock(const std::filesystem::path& data_dir);

class Marketplace {
 public:
  // Sweeps the staging folders ended processes left under the data directory; with no change running on the
  // home, every runtime staging folder is one of theirs, whatever its age.
  explicit Marketplace(MarketplaceOptions options);
  ~Marketplace();
  Marketplace(const Marketplace&) = delete;
  Marketplace& operator=(const Marketplace&) = delete;

  const config::AppDirs& dirs() const { return options_.dirs; }
  const BundleRoots& roots() const { return roots_; }
  const HttpClient& http() const { return http_; }
  const SkillLoader& skill_loader() const { return options_.load_skill; }
  // Triggered when the service shuts down: every download of the service stops.
  std::stop_token stop_token() const { return stop_.get_token(); }
  // Stops every download now: a change still waiting on the network fails instead of holding the lock.
  void shutdown() { stop_.request_stop(); }

  // What the source holds; leaves nothing on disk.
  Reply<BundleInspection> inspect(const BundleSource& source) const;

  // Copies or downloads the source once, inspects that copy, refuses an MCP bundle
  // (`extension_mcp_bundle_wrong_operation`) and unaccepted MCP servers (`extension_capabilities_not_accepted`)
  // before the lock, then moves exactly the inspected copy into place under the lock.
  Reply<InstalledBundle> install(const BundleSource& source, bool accept_capabilities);

  // Switches a skill or plugin and answers it as found afresh, or `extension_not_found`.
  Reply<InstalledBundle> set_enabled(bool is_skill, std::string_view id, bool enabled);

  // Removes a skill's or plugin's folder; a folder already gone is no error.
  Reply<void> remove(bool is_skill, std::string_view id);

  // Installed plugins, then skills.
  std::vector<InstalledBundle> installed() const;

  // The install lock, exclusive across threads and processes on this home (an advisory lock on
  // <data>/extensions/.install.lock), for the runtime operations too. Released when dropped. Waiting for another
  // process ends with an Io error (operation canceled) once the service shuts down.
  class Lock {
   public:
    Lock(std::unique_lock<std::mutex> held, common::UniqueFd file) : held_(std::move(held)), file_(std::move(file)) {}

   private:
    std::unique_lock<std::mutex> held_;
    common::UniqueFd file_;  // closing it releases the advisory lock
  };
  [[nodiscard]] std::expected<std::unique_ptr<Lock>, MarketplaceError> lock_changes();

 private:
  std::expected<StagedBundle, MarketplaceError> stage(const BundleSource& source,
                                                      std::optional<GithubSource>& repository,
                                                      std::optional<std::filesystem::path>& local) const;

  MarketplaceOptions options_;
  BundleRoots roots_;
  HttpClient http_;
  std::stop_source stop_;
  std::mutex install_mutex_;
};

}  // namespace vantro::marketplace
