#pragma once
// The engine's one entry to checkpoint services: where each workspace's shadow repository lives
// (`<data>/workspaces/<workspace id>/checkpoints.git`), one service per (workspace, folder) kept for
// the engine's life, the per-turn snapshot hook, and the snapshot taken when a workspace is opened.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>

#include "vantro/checkpoint/rules.hpp"
#include "vantro/checkpoint/service.hpp"
#include "vantro/codec/describe.hpp"

namespace vantro::config {
struct CheckpointConfig;
}

namespace vantro::checkpoint {

namespace snapshot_status {
struct Started {};
struct Progress {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};
struct Ready {
  bool unchanged = false;
  std::uint32_t skipped = 0;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t ms = 0;
};
struct Cancelled {};
struct Failed {
  std::string message{};
};
struct Disabled {};
constexpr auto describe(codec::tag_t<Progress>) {
  using namespace codec;
  return record<Progress>("Progress", required("files", &Progress::files), required("bytes", &Progress::bytes));
}
constexpr auto describe(codec::tag_t<Ready>) {
  using namespace codec;
  return record<Ready>("Ready", required("unchanged", &Ready::unchanged), required("skipped", &Ready::skipped),
                       required("files", &Ready::files), required("bytes", &Ready::bytes), required("ms", &Ready::ms));
}
constexpr auto describe(codec::tag_t<Failed>) {
  return codec::record<Failed>("Failed", codec::required("message", &Failed::message));
}
}  // namespace snapshot_status
using WorkspaceSnapshotStatus =
    std::variant<snapshot_status::Started, snapshot_status::Progress, snapshot_status::Ready,
                 snapshot_status::Cancelled, snapshot_status::Failed, snapshot_status::Disabled>;
namespace snapshot_status {
// A status as the board's readers get it (the page, a remote client): tagged by "state".
constexpr auto describe(codec::tag_t<WorkspaceSnapshotStatus>) {
  using namespace codec;
  return internally_tagged<WorkspaceSnapshotStatus>(
      "WorkspaceSnapshotStatus", "state", unit<Started>("started"), variant<Progress>("progress"),
      variant<Ready>("ready"), unit<Cancelled>("cancelled"), variant<Failed>("failed"), unit<Disabled>("disabled"));
}
}  // namespace snapshot_status

// Where workspace-open snapshot statuses go (the engine's event hub). Called from the snapshot's thread.
class SnapshotStatusSink {
 public:
  virtual ~SnapshotStatusSink() = default;
  virtual void set_workspace_status(const std::string& workspace_id, const std::string& folder,
                                    const WorkspaceSnapshotStatus& status) = 0;
};

namespace snapshot_point {
struct TurnStart {};
struct TurnEnd {};
struct PreTool {
  std::string call_id{};
  std::string tool{};
};
struct PostTool {
  std::string call_id{};
  std::string tool{};
};
}  // namespace snapshot_point
using SnapshotPoint =
    std::variant<snapshot_point::TurnStart, snapshot_point::TurnEnd, snapshot_point::PreTool, snapshot_point::PostTool>;

struct TurnSnapshotIds {
  common::SessionId session_id{};
  common::SessionId root_session_id{};
  common::TurnId turn_id{};
};

// Snapshots of one turn's folder. Never fails: a failure is logged and the turn goes on.
class TurnSnapshotHook {
 public:
  explicit TurnSnapshotHook(std::shared_ptr<CheckpointService> service) : service_(std::move(service)) {}
  // Blocks until the snapshot has finished or failed; a failure (logged too) gives its text.
  [[nodiscard]] std::expected<void, std::string> snapshot_at(const SnapshotPoint& point,
                                                             const TurnSnapshotIds& ids) const;
  // The same in two steps, so that the walk may run on another thread than the one that stores its rows; a walk's
  // rows are stored before the folder is walked again.
  [[nodiscard]] std::expected<WalkOutput, std::string> walk() const;
  [[nodiscard]] std::expected<void, std::string> store_at(const SnapshotPoint& point, const TurnSnapshotIds& ids,
                                                          std::expected<WalkOutput, std::string> walked) const;
  const std::shared_ptr<CheckpointService>& service() const { return service_; }

 private:
  std::shared_ptr<CheckpointService> service_;
};

class CheckpointRouter : public std::enable_shared_from_this<CheckpointRouter> {
 public:
  // `data_dir` is the folder of state.db; statuses go to `hub` when given, else are dropped.
  CheckpointRouter(std::filesystem::path data_dir, std::shared_ptr<const state::StateDb> db, SnapshotRules rules,
                   std::shared_ptr<SnapshotStatusSink> hub = nullptr);

  // The folder's service, opened on first use. Fails with the engine's invalid-argument message:
  // "无法创建 {path}：{io error}" or "无法打开快照库：{checkpoint error}".
  [[nodiscard]] std::expected<std::shared_ptr<CheckpointService>, std::string> service_for(
      const common::WorkspaceId& workspace, const std::filesystem::path& folder);
  // Removes what object writes into the shadow repositories left when their process was killed (libgit2's
  // "tmp_object_git2_*" files in each repository's objects folder) once they are older than `cutoff`, so a
  // write still going on in another engine keeps its file; how many went.
  std::uint64_t remove_killed_object_writes(std::chrono::system_clock::time_point cutoff) const;
  // Rules for services opened from now on.
  void apply_checkpoint_settings(const config::CheckpointConfig& config);
  SnapshotRules read_checkpoint_settings() const;

  // Starts the workspace-open snapshot on a thread of its own, unless one runs for the folder (then
  // nothing is started and nothing sent) or checkpoints are disabled (`Disabled` is sent). Returns
  // the source whose stop request cancels it.
  std::optional<std::stop_source> start_workspace_snapshot(const common::WorkspaceId& workspace,
                                                           const std::filesystem::path& folder);
  bool workspace_snapshot_running(const std::filesystem::path& folder) const;
  // Cancels the workspace snapshots running and waits for their threads to end; none starts after it.
  // Their threads use libgit2 and the state db, which must not be torn down under them at exit.
  void shutdown();

  std::filesystem::path shadow_repository(const common::WorkspaceId& workspace) const;
  // The first of `paths` (absolute, inside `folder`) at or below which something lies that the folder's
  // snapshots leave out under the current rules; none when checkpoints are off.
  [[nodiscard]] std::expected<std::optional<std::string>, std::string> first_uncaptured(
      const common::WorkspaceId& workspace, const std::filesystem::path& folder,
      std::span<const std::string> paths) const;

 private:
  void run_workspace_snapshot(const common::WorkspaceId& workspace, const std::filesystem::path& canonical,
                              const std::string& folder_text, std::stop_token stop);
  void send(const common::WorkspaceId& workspace, const std::string& folder, const WorkspaceSnapshotStatus& s);

  std::filesystem::path workspaces_dir_;
  std::shared_ptr<const state::StateDb> db_;
  mutable std::shared_mutex settings_mutex_;
  SnapshotRules settings_;
  std::shared_ptr<SnapshotStatusSink> hub_;
  std::mutex services_mutex_;
  std::map<std::pair<common::WorkspaceId, std::string>, std::shared_ptr<CheckpointService>> services_;
  mutable std::mutex running_mutex_;
  std::condition_variable running_ended_;
  std::map<std::string, std::stop_source> running_;
  bool shut_down_ = false;
};

// The hook for a turn in the folder, or none when checkpoints are disabled or the service cannot be
// opened (logged: "checkpoint 未启用：{error}").
std::shared_ptr<TurnSnapshotHook> checkpoints_for_workspace(CheckpointRouter& router,
                                                            const common::WorkspaceId& workspace,
                                                            const std::filesystem::path& folder);
// The same for a turn, which tells the user: none when checkpoints are disabled, the reason when the
// service cannot be opened.
std::expected<std::shared_ptr<TurnSnapshotHook>, std::string> open_turn_checkpoints(
    CheckpointRouter& router, const common::WorkspaceId& workspace, const std::filesystem::path& folder);

}  // namespace vantro::checkpoint
