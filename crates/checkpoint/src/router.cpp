#include "vantro/checkpoint/router.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <future>
#include <system_error>
#include <thread>

#include "vantro/common/atomic_file.hpp"
#include "vantro/common/overloaded.hpp"
#include "vantro/common/paths.hpp"
#include "vantro/common/thread_priority.hpp"
#include "vantro/telemetry/logging.hpp"

namespace vantro::checkpoint {
namespace fs = std::filesystem;
using telemetry::Level;

namespace {

constexpr std::string_view kRouterLogTarget = "vantro::engine";

std::string_view point_name(const SnapshotPoint& p) {
  return std::visit(common::Overloaded{
                        [](const snapshot_point::TurnStart&) { return std::string_view("TurnStart"); },
                        [](const snapshot_point::TurnEnd&) { return std::string_view("TurnEnd"); },
                        [](const snapshot_point::PreTool&) { return std::string_view("PreTool"); },
                        [](const snapshot_point::PostTool&) { return std::string_view("PostTool"); },
                    },
                    p);
}

SnapshotRequest request_for(const SnapshotPoint& point, const TurnSnapshotIds& ids) {
  SnapshotRequest r{.session_id = ids.session_id, .root_session_id = ids.root_session_id, .turn_id = ids.turn_id};
  std::visit(common::Overloaded{
                 [&](const snapshot_point::TurnStart&) {
                   r.trigger = store::Trigger::turn_start;
                   r.revision_kind = store::RevisionKind::turn_start;
                   r.record = true;
                 },
                 [&](const snapshot_point::TurnEnd&) {
                   r.trigger = store::Trigger::turn_end;
                   r.revision_kind = store::RevisionKind::turn_end;
                   r.record = true;
                 },
                 [&](const snapshot_point::PreTool& t) {
                   r.trigger = store::Trigger::pre_tool;
                   r.revision_kind = store::RevisionKind::pre_tool;
                   // Its row waits for the post-tool one (service_snapshot.cpp tells the protocol).
                   r.hold_revision = true;
                   r.tool_call_id = t.call_id;
                   r.tool_name = t.tool;
                 },
                 [&](const snapshot_point::PostTool& t) {
                   r.trigger = store::Trigger::post_tool;
                   r.revision_kind = store::RevisionKind::post_tool;
                   r.tool_call_id = t.call_id;
                   r.tool_name = t.tool;
                 },
             },
             point);
  return r;
}

std::string canonical_key(const fs::path& folder) {
  std::error_code ec;
  auto c = fs::canonical(folder, ec);
  return ec ? folder.string() : c.string();
}

struct StopCheck final : CancelCheck {
  std::stop_token token;
  explicit StopCheck(std::stop_token t) : token(std::move(t)) {}
  bool is_cancelled() const override { return token.stop_requested(); }
};

}  // namespace

std::expected<void, std::string> TurnSnapshotHook::snapshot_at(const SnapshotPoint& point,
                                                               const TurnSnapshotIds& ids) const {
  return store_at(point, ids, walk());
}

std::expected<WalkOutput, std::string> TurnSnapshotHook::walk() const {
  try {
    auto walked = service_->walk();
    if (!walked) return std::unexpected(walked.error().message());
    return std::move(*walked);
  } catch (const std::exception& e) {
    telemetry::log(Level::warn, kRouterLogTarget, fmt::format("打点任务崩了：{}", e.what()));
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<void, std::string> TurnSnapshotHook::store_at(const SnapshotPoint& point, const TurnSnapshotIds& ids,
                                                            std::expected<WalkOutput, std::string> walked) const {
  const telemetry::Field at{"at", std::string(point_name(point))};
  if (!walked) {
    // The revisions held for this walk are not lost with it; the walk's error is the one told.
    (void)service_->store_held();
    telemetry::log(Level::warn, kRouterLogTarget, fmt::format("打点失败：{}", walked.error()), {at});
    return std::unexpected(std::move(walked.error()));
  }
  std::expected<SnapshotOutcome, CheckpointError> outcome = std::unexpected(CheckpointError::cancelled());
  try {
    outcome = service_->store_walk(request_for(point, ids), std::move(*walked));
  } catch (const std::exception& e) {
    telemetry::log(Level::warn, kRouterLogTarget, fmt::format("打点任务崩了：{}", e.what()), {at});
    return std::unexpected(std::string(e.what()));
  }
  if (!outcome) {
    telemetry::log(Level::warn, kRouterLogTarget, fmt::format("打点失败：{}", outcome.error().message()), {at});
    return std::unexpected(outcome.error().message());
  }
  if (outcome->unchanged) {
    telemetry::log(Level::trace, kRouterLogTarget, "工作目录没变，不写时间线行", {at});
  } else if (!outcome->skipped.empty()) {
    telemetry::log(Level::debug, kRouterLogTarget, "快照跳过了一些路径",
                   {at, telemetry::Field{"skipped", std::to_string(outcome->skipped.size())}});
  }
  return {};
}

CheckpointRouter::CheckpointRouter(fs::path data_dir, std::shared_ptr<const state::StateDb> db, SnapshotRules rules,
                                   std::shared_ptr<SnapshotStatusSink> hub)
    : workspaces_dir_(std::move(data_dir) / "workspaces"),
      db_(std::move(db)),
      settings_(std::move(rules)),
      hub_(std::move(hub)) {}

fs::path CheckpointRouter::shadow_repository(const common::WorkspaceId& workspace) const {
  return workspaces_dir_ / workspace.to_string() / "checkpoints.git";
}

std::expected<std::shared_ptr<CheckpointService>, std::string> CheckpointRouter::service_for(
    const common::WorkspaceId& workspace, const fs::path& folder) {
  const std::string key = common::absolute_path_string(folder);
  // Held across the open: two first uses of one workspace at once would both initialise its repository and one
  // would fail on the other's lock file.
  std::lock_guard lock(services_mutex_);
  if (auto it = services_.find({workspace, key}); it != services_.end()) return it->second;
  const fs::path repo = shadow_repository(workspace);
  std::error_code ec;
  const bool made = fs::create_directories(repo, ec);
  if (ec) return std::unexpected(fmt::format("无法创建 {}：{}", repo.string(), ec.message()));
  // The repository syncs itself into the workspace's folder when it is made; the folders above name that one.
  // Their syncs wait for the disk while libgit2 makes the repository.
  const auto sync_above = [this]() -> std::expected<void, common::FileError> {
    for (const fs::path& above : {workspaces_dir_, workspaces_dir_.parent_path()})
      if (auto synced = common::sync_directory(above); !synced) return synced;
    return {};
  };
  std::future<std::expected<void, common::FileError>> above_synced;
  if (made) {
    try {
      above_synced = std::async(std::launch::async, sync_above);
    } catch (const std::system_error&) {
      std::promise<std::expected<void, common::FileError>> here;
      here.set_value(sync_above());
      above_synced = here.get_future();
    }
  }
  auto walker = SnapshotWalker::open(repo, key, read_checkpoint_settings());
  if (above_synced.valid())
    if (auto synced = above_synced.get(); !synced)
      return std::unexpected(fmt::format("无法创建 {}：{}", repo.string(), synced.error().message()));
  if (!walker) return std::unexpected(fmt::format("无法打开快照库：{}", walker.error().message()));
  auto service = std::make_shared<CheckpointService>(key, db_, std::move(*walker), workspace);
  services_[{workspace, key}] = service;
  return service;
}

std::uint64_t CheckpointRouter::remove_killed_object_writes(std::chrono::system_clock::time_point cutoff) const {
  std::uint64_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator workspace(workspaces_dir_, ec), end; !ec && workspace != end; workspace.increment(ec)) {
    const fs::path objects = workspace->path() / "checkpoints.git" / "objects";
    std::error_code listing;
    for (fs::directory_iterator it(objects, listing); !listing && it != end; it.increment(listing)) {
      if (!it->path().filename().string().starts_with("tmp_object_git2_")) continue;
      struct stat st {};
      if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      const auto modified =
          std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
      if (modified > cutoff) continue;
      if (::unlink(it->path().c_str()) == 0) ++removed;
    }
  }
  return removed;
}

void CheckpointRouter::apply_checkpoint_settings(const config::CheckpointConfig& config) {
  auto rules = SnapshotRules::from_config(config);
  std::unique_lock lock(settings_mutex_);
  settings_ = std::move(rules);
}

SnapshotRules CheckpointRouter::read_checkpoint_settings() const {
  std::shared_lock lock(settings_mutex_);
  return settings_;
}

void CheckpointRouter::send(const common::WorkspaceId& workspace, const std::string& folder,
                            const WorkspaceSnapshotStatus& s) {
  if (hub_) hub_->set_workspace_status(workspace.to_string(), folder, s);
}

std::shared_ptr<TurnSnapshotHook> checkpoints_for_workspace(CheckpointRouter& router,
                                                            const common::WorkspaceId& workspace,
                                                            const fs::path& folder) {
  auto hook = open_turn_checkpoints(router, workspace, folder);
  return hook ? std::move(*hook) : nullptr;
}

std::expected<std::shared_ptr<TurnSnapshotHook>, std::string> open_turn_checkpoints(
    CheckpointRouter& router, const common::WorkspaceId& workspace, const fs::path& folder) {
  if (!router.read_checkpoint_settings().enabled) return nullptr;
  auto service = router.service_for(workspace, folder);
  if (!service) {
    telemetry::log(Level::warn, kRouterLogTarget, fmt::format("checkpoint 未启用：{}", service.error()));
    return std::unexpected(std::move(service.error()));
  }
  return std::make_shared<TurnSnapshotHook>(std::move(*service));
}

std::optional<std::stop_source> CheckpointRouter::start_workspace_snapshot(const common::WorkspaceId& workspace,
                                                                           const fs::path& folder) {
  const std::string folder_text = folder.string();
  if (!read_checkpoint_settings().enabled) {
    send(workspace, folder_text, snapshot_status::Disabled{});
    return std::nullopt;
  }
  const std::string key = canonical_key(folder);
  std::stop_source source;
  {
    std::lock_guard lock(running_mutex_);
    if (shut_down_ || running_.contains(key)) return std::nullopt;
    running_.emplace(key, source);
  }
  // The thread keeps the router alive until the snapshot has ended.
  std::thread([self = shared_from_this(), workspace, key, folder_text, token = source.get_token()] {
    // Nothing waits for it: the sessions and turns opened meanwhile keep the CPU.
    common::lower_thread_priority();
    self->run_workspace_snapshot(workspace, key, folder_text, token);
    std::lock_guard lock(self->running_mutex_);
    self->running_.erase(key);
    self->running_ended_.notify_all();
  }).detach();
  return source;
}

void CheckpointRouter::shutdown() {
  std::unique_lock lock(running_mutex_);
  shut_down_ = true;
  for (auto& [key, source] : running_) source.request_stop();
  running_ended_.wait(lock, [this] { return running_.empty(); });
}

bool CheckpointRouter::workspace_snapshot_running(const fs::path& folder) const {
  std::lock_guard lock(running_mutex_);
  return running_.contains(canonical_key(folder));
}

void CheckpointRouter::run_workspace_snapshot(const common::WorkspaceId& workspace, const fs::path& canonical,
                                              const std::string& folder_text, std::stop_token stop) {
  send(workspace, folder_text, snapshot_status::Started{});
  const auto started = std::chrono::steady_clock::now();
  auto service = service_for(workspace, canonical);
  if (!service) {
    telemetry::log(Level::warn, kRouterLogTarget, fmt::format("初始化失败：{}", service.error()));
    send(workspace, folder_text, snapshot_status::Failed{service.error()});
    return;
  }
  struct Progress final : SnapshotProgress {
    CheckpointRouter& router;
    const common::WorkspaceId& workspace;
    const std::string& folder;
    Progress(CheckpointRouter& r, const common::WorkspaceId& w, const std::string& f)
        : router(r), workspace(w), folder(f) {}
    void report(std::uint64_t files, std::uint64_t bytes) override {
      router.send(workspace, folder, snapshot_status::Progress{files, bytes});
    }
  } progress(*this, workspace, folder_text);
  StopCheck cancel(std::move(stop));
  SnapshotRequest request{.label = std::string("打开工作区"), .record = true, .trigger = store::Trigger::manual};
  auto outcome = (*service)->snapshot(request, progress, cancel);
  const telemetry::Field dir{"dir", canonical.string()};
  if (!outcome && outcome.error().is<CheckpointError::Cancelled>()) {
    telemetry::log(Level::debug, kRouterLogTarget, "初始化已取消", {dir});
    send(workspace, folder_text, snapshot_status::Cancelled{});
    return;
  }
  if (!outcome) {
    telemetry::log(Level::warn, kRouterLogTarget, fmt::format("首次快照失败：{}", outcome.error().message()));
    send(workspace, folder_text, snapshot_status::Failed{outcome.error().message()});
    return;
  }
  const auto ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  const auto skipped = static_cast<std::uint32_t>(outcome->skipped.size());
  telemetry::log(Level::info, kRouterLogTarget, "工作区快照就绪",
                 {dir,
                  {"files", std::to_string(outcome->files)},
                  {"skipped", std::to_string(skipped)},
                  {"ms", std::to_string(ms)},
                  {"unchanged", outcome->unchanged ? "true" : "false"}});
  send(workspace, folder_text, snapshot_status::Ready{outcome->unchanged, skipped, outcome->files, outcome->bytes, ms});
}

}  // namespace vantro::checkpoint
