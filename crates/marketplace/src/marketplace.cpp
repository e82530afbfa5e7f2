// The marketplace's operations on plugins and skills, and the install lock.
#include "vantro/marketplace/marketplace.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <condition_variable>

#include "vantro/common/paths.hpp"
#include "vantro/common/plugin.hpp"
#include "vantro/config/extension_state.hpp"
#include "vantro/marketplace/staging_sweep.hpp"
#include "vantro/marketplace/validation.hpp"
#include "vantro/telemetry/logging.hpp"

namespace vantro::marketplace {

namespace fs = std::filesystem;
using transcript::ApiError;

namespace {

std::unexpected<ApiError> api_fail(const MarketplaceError& error) { return std::unexpected(to_api_error(error)); }

ApiError refusal(transcript::ErrorCategory category, std::string_view code, std::string fallback) {
  ApiError e = ApiError::invalid_argument(code, std::move(fallback));
  e.category = category;
  return e;
}

std::string now_text() { return install_time_text(std::chrono::system_clock::now()); }

// The MCP server ids a plugin folder declares; none when it holds no readable manifest.
std::vector<std::string> plugin_server_ids(const fs::path& folder) {
  std::vector<std::string> ids;
  auto manifest = common::read_plugin_manifest(folder, common::PluginScope::Global);
  if (const auto* read = std::get_if<common::ReadPlugin>(&manifest))
    for (const auto& server : read->plugin.servers) ids.push_back(server.id);
  return ids;
}

}  // namespace

ApiError to_api_error(const MarketplaceError& error) {
  if (const auto* m = std::get_if<MarketplaceError::Message>(&error.value))
    return ApiError::invalid_argument("marketplace_invalid", m->text);
  ApiError e = ApiError::internal(error.display());
  telemetry::log(telemetry::Level::error, "vantro::engine", "extension operation failed",
                 {{"code", e.code}, {"incident_id", e.incident_id.value_or("")}, {"error", error.display()}});
  return e;
}

namespace {

// How often a change waiting for another process's install lock looks again.
constexpr std::chrono::milliseconds kLockPoll{50};

std::expected<common::UniqueFd, MarketplaceError> open_install_lock(const fs::path& data_dir) {
  const fs::path folder = data_dir / "extensions";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(MarketplaceError::io(folder, ec));
  const fs::path path = folder / ".install.lock";
  common::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return std::unexpected(MarketplaceError::io(path, std::error_code(errno, std::generic_category())));
  return fd;
}

}  // namespace

std::optional<common::UniqueFd> try_install_lock(const fs::path& data_dir) {
  auto fd = open_install_lock(data_dir);
  if (!fd) return std::nullopt;
  int r = 0;
  while ((r = ::flock(fd->get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (r != 0) return std::nullopt;
  return std::move(*fd);
}

Marketplace::Marketplace(MarketplaceOptions options)
    : options_(std::move(options)), roots_{options_.dirs.data_dir}, http_(options_.http) {
  // Runtime staging folders are made only under the install lock; bundle staging runs before it is taken.
  const auto idle = try_install_lock(options_.dirs.data_dir);
  sweep_stale_staging(options_.dirs.data_dir, kStaleStagingAge,
                      idle ? std::chrono::system_clock::duration::zero() : kStaleStagingAge);
}

Marketplace::~Marketplace() { stop_.request_stop(); }

std::expected<std::unique_ptr<Marketplace::Lock>, MarketplaceError> Marketplace::lock_changes() {
  std::unique_lock held(install_mutex_);
  auto fd = open_install_lock(options_.dirs.data_dir);
  if (!fd) return std::unexpected(std::move(fd.error()));
  // Another process's change is waited for without blocking, so that a shutdown ends the wait.
  std::mutex idle;
  std::condition_variable_any wake;
  const auto stop = stop_.get_token();
  while (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) {
    int failure = errno;
    if (failure == EINTR) continue;
    if (failure == EWOULDBLOCK) {
      std::unique_lock wait(idle);
      if (!wake.wait_for(wait, stop, kLockPoll, [] { return false; }) && !stop.stop_requested()) continue;
      failure = ECANCELED;
    }
    return std::unexpected(MarketplaceError::io(options_.dirs.data_dir / "extensions" / ".install.lock",
                                                std::error_code(failure, std::generic_category())));
  }
  return std::make_unique<Lock>(std::move(held), std::move(*fd));
}

std::expected<StagedBundle, MarketplaceError> Marketplace::stage(const BundleSource& source,
                                                                 std::optional<GithubSource>& repository,
                                                                 std::optional<fs::path>& local) const {
  if (source.kind == BundleSource::Kind::local) {
    auto folder = validate_folder_path(source.text);
    if (!folder) return std::unexpected(folder.error());
    local = *folder;
    return stage_local_folder(roots_, *folder);
  }
  auto parsed = parse_github_source(source.text);
  if (!parsed) return std::unexpected(parsed.error());
  repository = *parsed;
  const RepositoryFetch fetch{options_.github_api_root, options_.github_token ? options_.github_token() : std::nullopt,
                              kMaxRepositoryArchiveBytes};
  return download_repository_archive(http_, fetch, roots_, *parsed, stop_.get_token());
}

Reply<BundleInspection> Marketplace::inspect(const BundleSource& source) const {
  if (source.kind == BundleSource::Kind::local) {
    auto folder = validate_folder_path(source.text);
    if (!folder) return api_fail(folder.error());
    auto inspection = inspect_bundle_folder(*folder, options_.load_skill);
    if (!inspection) return api_fail(inspection.error());
    return std::move(*inspection);
  }
  std::optional<GithubSource> repository;
  std::optional<fs::path> local;
  auto staged = stage(source, repository, local);
  if (!staged) return api_fail(staged.error());
  auto inspection = inspect_bundle_folder(staged->bundle, options_.load_skill);
  if (!inspection) return api_fail(inspection.error());
  return std::move(*inspection);
}

Reply<InstalledBundle> Marketplace::install(const BundleSource& source, bool accept_capabilities) {
  // One copy is made, and that copy is both what is checked and what is installed: a source that changes
  // after the check cannot slip anything past it.
  std::optional<GithubSource> repository;
  std::optional<fs::path> local;
  auto staged = stage(source, repository, local);
  if (!staged) return api_fail(staged.error());
  auto inspection = inspect_bundle_folder(staged->bundle, options_.load_skill);
  if (!inspection) return api_fail(inspection.error());
  if (inspection->kind == BundleKind::mcp)
    return std::unexpected(refusal(transcript::ErrorCategory::InvalidArgument, "extension_mcp_bundle_wrong_operation",
                                   "use extension_mcp_import for an MCP bundle"));
  if (!accept_capabilities)
    for (const auto& capability : bundle_capabilities(*inspection))
      if (capability.is_mcp())
        return std::unexpected(refusal(transcript::ErrorCategory::PermissionDenied,
                                       "extension_capabilities_not_accepted",
                                       "installation contains MCP capabilities that were not accepted"));
  InstallSource record;
  record.installed_at = now_text();
  record.accepted_secrets = bundle_secrets(*inspection);  // shown in the plan, accepted with its capabilities
  if (repository) {
    record.repo = repository->owner + "/" + repository->repository;
    record.ref = repository->git_ref;
    record.path = repository->subpath;
  } else {
    record.local_path = common::absolute_path_string(local.value_or(fs::path()));
  }
  auto lock = lock_changes();
  if (!lock) return api_fail(lock.error());
  auto installed = install_staged_bundle(roots_, std::move(*staged), *inspection, record, options_.load_skill);
  if (!installed) return api_fail(installed.error());
  return std::move(*installed);
}

Reply<InstalledBundle> Marketplace::set_enabled(bool is_skill, std::string_view id, bool enabled) {
  auto lock = lock_changes();
  if (!lock) return api_fail(lock.error());
  const bool was_enabled =
      !is_skill && validate_identifier(id) && !fs::exists(fs::symlink_status(roots_.plugins() / id / kDisabledMarker));
  if (auto switched = set_bundle_enabled(roots_, is_skill, id, enabled); !switched) return api_fail(switched.error());
  if (!is_skill) {
    auto recorded =
        config::ExtensionState::set_global_override(options_.dirs, config::ExtensionKind::Plugin, id, enabled);
    if (!recorded) {
      // The marker goes back, so the plugin is switched whole or not at all.
      if (auto undone = set_bundle_enabled(roots_, false, id, was_enabled); !undone)
        telemetry::log(telemetry::Level::warn, "vantro::engine", "插件开关回退失败：" + undone.error().display());
      return std::unexpected(
          ApiError::invalid_argument("marketplace_invalid", "状态写不进去：" + recorded.error().message()));
    }
    if (options_.hooks) options_.hooks->plugin_changed(id, plugin_server_ids(roots_.plugins() / id), enabled);
  }
  for (auto& bundle : list_installed_items(roots_, options_.load_skill))
    if (bundle.is_skill == is_skill && bundle.directory == id) return std::move(bundle);
  return std::unexpected(ApiError::not_found("extension", std::string(id)));
}

Reply<void> Marketplace::remove(bool is_skill, std::string_view id) {
  auto lock = lock_changes();
  if (!lock) return api_fail(lock.error());
  const std::vector<std::string> servers =
      is_skill || !validate_identifier(id) ? std::vector<std::string>{} : plugin_server_ids(roots_.plugins() / id);
  if (is_skill) {
    if (auto removed = remove_installed_bundle(roots_, true, id); !removed) return api_fail(removed.error());
    return {};
  }
  if (auto valid = validate_identifier(id); !valid) return api_fail(valid.error());
  // The switch is forgotten first: a state file that cannot be written stops the removal before the folder goes.
  auto forgot = config::ExtensionState::forget(options_.dirs, std::nullopt, config::ExtensionKind::Plugin, id);
  if (!forgot)
    return std::unexpected(
        ApiError::invalid_argument("marketplace_invalid", "状态写不进去：" + forgot.error().message()));
  if (auto removed = remove_installed_bundle(roots_, false, id); !removed) return api_fail(removed.error());
  if (options_.hooks) options_.hooks->plugin_changed(id, servers, false);
  return {};
}

std::vector<InstalledBundle> Marketplace::installed() const {
  return list_installed_items(roots_, options_.load_skill);
}

}  // namespace vantro::marketplace
