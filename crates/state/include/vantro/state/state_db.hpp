#pragma once
// The engine's one shared handle on state.db: one connection behind one mutex, and the named operations the
// engine's services run through it. Copies share the connection; it closes with the last copy.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "vantro/common/clock.hpp"
#include "vantro/common/ids.hpp"
#include "vantro/transcript/chat_message.hpp"
#include "vantro/transcript/error.hpp"
#include "vantro/objects/object_id.hpp"
#include "vantro/store/checkpoint.hpp"
#include "vantro/store/entry.hpp"
#include "vantro/store/error.hpp"
#include "vantro/store/extension.hpp"
#include "vantro/store/lock.hpp"
#include "vantro/store/mailbox.hpp"
#include "vantro/store/memory.hpp"
#include "vantro/store/process_group.hpp"
#include "vantro/store/resource.hpp"
#include "vantro/store/revision.hpp"
#include "vantro/store/session.hpp"
#include "vantro/store/sqlite.hpp"
#include "vantro/store/usage.hpp"
#include "vantro/store/usage_report.hpp"
#include "vantro/store/workspace.hpp"
#include "vantro/task/records.hpp"
#include "vantro/task/store.hpp"

namespace vantro::objects {
class ObjectStore;
}
namespace vantro::context {
class ImageCache;
class ProjectionCache;
struct Projected;
}  // namespace vantro::context

namespace vantro::state {

class ConversationRowCache;

// The key of the collector's row in `maintenance`.
inline constexpr std::string_view kObjectGcTask = "object_gc";

struct TaskSession {
  store::WorkspaceRow workspace;
  store::SessionRow session;
};

// Every object the database names, for one collection. Rows that cannot be read are described in `skipped`
// instead of failing the whole read: the collector's check right before deleting still sees them.
struct ObjectReferences {
  std::vector<objects::ObjectId> ids;
  std::vector<std::string> skipped;
};

// A new job and the session its tasks report to: an existing task session of the workspace, or a new one.
struct JobCreateRequest {
  task::JobOwner owner{task::owner::User{}};
  task::ExecutorSpec executor{task::ProcessSpec{}};
  task::Schedule schedule{task::schedule::Manual{}};
  bool enabled = true;
  task::ConcurrencyPolicy concurrency_policy = task::ConcurrencyPolicy::allow;
  task::PermissionPolicy permission_policy = task::PermissionPolicy::require_interaction;
  common::WorkspaceId workspace_id{};
  std::optional<common::SessionId> task_session_id{};
  std::string title;
};

struct TaskFinishRequest {
  task::TaskId task_id{};
  task::TaskState from_state = task::TaskState::running;
  task::TaskState to_state = task::TaskState::succeeded;
  std::optional<task::TaskResult> result{};
  std::optional<std::string> error{};
  task::Instant at{};
  std::optional<std::string> preview{};
};

struct TaskFinished {
  task::TaskRow task;
  bool notified = false;  // an update was posted into the notification session's mailbox
};

struct WorkspaceTasksPage {
  std::vector<task::TaskRow> live;
  std::vector<task::TaskRow> finished;
  std::uint64_t finished_count = 0;
};

// What a projection needs besides the entries: the model that will receive the request and the object
// store that holds payloads, tool files and skill bodies.
struct ProjectionInputs {
  transcript::Source model;
  const objects::ObjectStore& objects;
};

// Projected messages, shared with the cache; callers copy what they change.
using ProjectedMessages = std::shared_ptr<const std::vector<transcript::ChatMessage>>;

// The turns a compaction replaces (both ends inclusive) and their projected messages.
struct CompactionInput {
  std::int64_t from_turn = 0;
  std::int64_t to_turn = 0;
  std::vector<transcript::ChatMessage> messages;
};

struct OpenedWorkspace {
  store::WorkspaceRow workspace;
  bool created = false;
};

class StateDb {
 public:
  // Takes the connection that open_state_db returned.
  explicit StateDb(store::sqlite::Connection conn, std::shared_ptr<const common::Clock> clock = common::system_clock());

  // Runs `op(connection, clock)` under the handle's lock, for operations of other components that need
  // several statements in one hold. A transaction the operation leaves open is rolled back on the way out,
  // also when it throws, so the handle never stays in a broken state.
  template <class F>
  auto with(F&& op) const -> std::invoke_result_t<F, store::sqlite::Connection&, const common::Clock&> {
    Hold hold(*state_, fence_.get());
    return std::forward<F>(op)(state_->conn, *state_->clock);
  }

  // As `with`, but on a thread that holds the lock already (an operation of another component called back from
  // inside one) it runs in that hold, and in its transaction when one is open, instead of waiting for itself.
  template <class F>
  auto with_joined(F&& op) const -> std::invoke_result_t<F, store::sqlite::Connection&, const common::Clock&> {
    if (state_->holder.load(std::memory_order_relaxed) == std::this_thread::get_id())
      return std::forward<F>(op)(state_->conn, *state_->clock);
    return with(std::forward<F>(op));
  }

  const common::Clock& clock() const { return *state_->clock; }

  // A copy whose operations make the store's turn writes (entries, usage, taking and giving back mailbox rows)
  // conditional on `fence`: the handle a turn writes through while it holds its session's lock.
  StateDb fenced(std::shared_ptr<const store::WriteFence> fence) const {
    StateDb copy = *this;
    copy.fence_ = std::move(fence);
    return copy;
  }

  // Makes every commit made so far, by any operation of this handle, durable against a power cut (commits are
  // only safe from a crash of the program when they are made). Fails, for every caller, while the latest commit
  // is one a failed sync covered: its pages may be lost though the file's next syncs go through.
  [[nodiscard]] std::expected<void, store::StoreError> sync_commits() const;
  // As sync_commits(), for the commits counted by commits_made() at an earlier moment, and not those since.
  [[nodiscard]] std::expected<void, store::StoreError> sync_commits(std::uint64_t through) const;
  std::uint64_t commits_made() const;
  // Starts that sync on the handle's own thread, outside the lock, so that the caller's next work overlaps the
  // disk; a later sync_commits() waits for it and syncs again only for what was committed after it began. When
  // no thread can be made, sync_commits() does all the work itself.
  // `early`: nothing waits for it soon, so it may also make room ahead in the log for later commits, which the
  // syncs that are waited for then find there.
  void sync_commits_ahead(bool early = false) const;
  // Waits until the syncs started ahead, and the room an early one makes in the log after it, have ended: for a
  // caller that must see the disk's work done (the tests of these syncs).
  void wait_ahead() const;

  // Sessions, transcript and mailbox.
  [[nodiscard]] std::expected<store::SessionRow, store::StoreError> session_get(const common::SessionId& id) const;
  [[nodiscard]] std::expected<std::optional<store::SessionRow>, store::StoreError> session_find(
      const common::SessionId& id) const;
  [[nodiscard]] std::expected<bool, store::StoreError> session_set_title(const common::SessionId& id,
                                                                         std::string_view title,
                                                                         store::TitleSource source) const;
  [[nodiscard]] std::expected<TaskSession, store::StoreError> task_session_create(
      const common::WorkspaceId& workspace) const;
  [[nodiscard]] std::expected<store::StoredEntry, store::StoreError> entry_append(
      const store::NewEntry& entry, const objects::ObjectStore& objects) const;
  [[nodiscard]] std::expected<store::StoredEntry, store::StoreError> entry_insert(const store::NewEntry& entry) const;
  [[nodiscard]] std::expected<std::vector<store::OpenInteraction>, store::StoreError> open_interactions() const;
  [[nodiscard]] std::expected<bool, store::StoreError> user_text_contains(const common::SessionId& session,
                                                                          const common::TurnId& turn,
                                                                          std::string_view quote,
                                                                          const objects::ObjectStore& objects) const;
  // Drops the session's pending input and its turns after `keep`, all or nothing.
  [[nodiscard]] std::expected<void, store::StoreError> session_rewind(const common::SessionId& session,
                                                                      std::int64_t keep) const;
  [[nodiscard]] std::expected<std::vector<common::SessionId>, store::StoreError> mailbox_sessions() const;
  [[nodiscard]] std::expected<store::MailboxRow, store::StoreError> mailbox_enqueue(const common::SessionId& session,
                                                                                    std::string_view client_request_id,
                                                                                    std::string_view parts) const;

  // Context projection. Entries are read under the lock and projected outside it, so reading files and
  // preparing images never holds up other sessions; store failures come as CoreError storage, unreadable
  // history as corrupt history. Projections are cached by (session, last entry, model) and images of
  // stored objects by object id.
  // The whole conversation (what the model-based review reads).
  [[nodiscard]] std::expected<ProjectedMessages, transcript::CoreError> project_conversation(
      const common::SessionId& session, const ProjectionInputs& inputs) const;
  // What a turn's model call carries: the turns that summaries cover without a gap from turn 1 are read
  // only through their summaries (and the skill states), the rest in full.
  [[nodiscard]] std::expected<ProjectedMessages, transcript::CoreError> project_turn(
      const common::SessionId& session, const ProjectionInputs& inputs) const;
  // The same with each message's revision, for a request writer that keeps what it wrote.
  [[nodiscard]] std::expected<context::Projected, transcript::CoreError> project_turn_revised(
      const common::SessionId& session, const ProjectionInputs& inputs) const;
  // The range the next compaction summarises, keeping the newest `tail_turns` turns, with the projection
  // of its entries; none when there is nothing to compact.
  [[nodiscard]] std::expected<std::optional<CompactionInput>, transcript::CoreError> project_for_compaction(
      const common::SessionId& session, std::uint32_t tail_turns, const ProjectionInputs& inputs) const;

  // Session locks.
  [[nodiscard]] std::expected<store::AcquireOutcome, store::StoreError> session_lock_acquire(
      const common::SessionId& session, const common::TurnId& turn,
      const std::optional<std::string>& holder_kind) const;
  [[nodiscard]] std::expected<std::optional<common::HolderId>, store::StoreError> session_lock_holder(
      const common::SessionId& session) const;
  [[nodiscard]] std::expected<std::optional<store::SessionLock>, store::StoreError> session_lock_get(
      const common::SessionId& session) const;
  [[nodiscard]] std::expected<std::vector<store::SessionLock>, store::StoreError> stale_session_locks(
      store::Timestamp now) const;
  [[nodiscard]] std::expected<bool, store::StoreError> release_session_lock(const common::SessionId& session,
                                                                            const common::HolderId& holder) const;
  [[nodiscard]] std::expected<bool, store::StoreError> heartbeat_session_lock(const common::SessionId& session,
                                                                              const common::HolderId& holder) const;
  // The session of the oldest lock whose session belongs to the workspace.
  [[nodiscard]] std::expected<std::optional<common::SessionId>, store::StoreError> workspace_busy_session(
      const common::WorkspaceId& workspace) const;

  // Workspaces.
  [[nodiscard]] std::expected<store::WorkspaceRow, store::StoreError> workspace_get(
      const common::WorkspaceId& id) const;
  [[nodiscard]] std::expected<std::optional<store::WorkspaceRow>, store::StoreError> workspace_find(
      const common::WorkspaceId& id) const;
  [[nodiscard]] std::expected<std::vector<store::WorkspaceRow>, store::StoreError> workspace_list(
      bool include_hidden) const;
  [[nodiscard]] std::expected<std::int64_t, store::StoreError> workspace_chat_count(
      const common::WorkspaceId& id) const;
  // Paths are compared in their stored (normalised) text form, exactly.
  [[nodiscard]] std::expected<std::optional<store::WorkspaceRow>, store::StoreError> workspace_find_by_path(
      const std::filesystem::path& path) const;
  // Registers the directory once; a later call returns the same row and ignores the name and tools.
  [[nodiscard]] std::expected<OpenedWorkspace, store::StoreError> workspace_open_path(
      const std::filesystem::path& path, const std::optional<std::string>& name,
      const std::optional<std::vector<std::string>>& tools) const;
  [[nodiscard]] std::expected<void, store::StoreError> workspace_touch(const common::WorkspaceId& id) const;
  [[nodiscard]] std::expected<store::WorkspaceRow, store::StoreError> workspace_update_prefs(
      const common::WorkspaceId& id, const store::WorkspacePrefs& prefs) const;
  [[nodiscard]] std::expected<store::WorkspaceRow, store::StoreError> workspace_rename(const common::WorkspaceId& id,
                                                                                       std::string_view name) const;
  [[nodiscard]] std::expected<store::WorkspaceRow, store::StoreError> workspace_set_tools(
      const common::WorkspaceId& id, const std::optional<std::vector<std::string>>& tools) const;
  [[nodiscard]] std::expected<bool, store::StoreError> workspace_delete(const common::WorkspaceId& id) const;

  // Memory.
  [[nodiscard]] std::expected<std::vector<store::MemoryRecord>, store::StoreError> memory_list(
      store::MemoryScope scope, const std::optional<common::WorkspaceId>& workspace, bool include_removed) const;
  [[nodiscard]] std::expected<store::MemoryRecord, store::StoreError> memory_get(const common::MemoryId& id) const;
  [[nodiscard]] std::expected<store::MemoryRecord, store::StoreError> memory_add(const store::NewMemory& memory) const;
  [[nodiscard]] std::expected<store::MemoryRecord, store::StoreError> memory_update(
      const common::MemoryId& id, const store::MemoryEdit& edit) const;
  [[nodiscard]] std::expected<store::MemoryRecord, store::StoreError> memory_remove(
      const common::MemoryId& id, const store::MemorySource& source) const;
  [[nodiscard]] std::expected<std::optional<store::MemoryRecord>, store::StoreError> memory_undo(
      store::MemoryScope scope, const std::optional<common::WorkspaceId>& workspace,
      const store::MemorySource& source) const;

  // Checkpoints, revisions and usage.
  [[nodiscard]] std::expected<std::optional<store::RevisionRow>, store::StoreError> turn_end_revision(
      const common::TurnId& turn) const;
  [[nodiscard]] std::expected<store::UsageReport, store::StoreError> usage_summary(
      const store::UsageFilter& filter) const;
  [[nodiscard]] std::expected<std::vector<store::ToolUsageRow>, store::StoreError> usage_tool_stats(
      const store::UsageFilter& filter) const;
  [[nodiscard]] std::expected<std::vector<store::CheckpointRow>, store::StoreError> checkpoint_list(
      const store::CheckpointQuery& query) const;
  [[nodiscard]] std::expected<std::vector<std::pair<std::optional<std::string>, std::int64_t>>, store::StoreError>
  checkpoint_branch_counts(const common::WorkspaceId& workspace, std::string_view target_dir,
                           bool turn_level_only) const;
  [[nodiscard]] std::expected<void, store::StoreError> checkpoint_set_change_count(const common::CheckpointId& id,
                                                                                   std::int64_t count) const;
  [[nodiscard]] std::expected<common::Uuid, store::StoreError> usage_record(store::UsageEvent event) const;

  // Managed resources.
  [[nodiscard]] std::expected<std::vector<store::ManagedResourceRow>, store::StoreError> resource_list(
      const std::optional<common::WorkspaceId>& workspace, std::optional<store::ManagedResourceKind> kind) const;
  [[nodiscard]] std::expected<store::ManagedResourceRow, store::StoreError> resource_get(
      const common::ResourceId& id) const;
  [[nodiscard]] std::expected<std::optional<store::ManagedResourceRow>, store::StoreError> resource_find(
      const common::ResourceId& id) const;
  // Label and provider are stored without surrounding white space.
  [[nodiscard]] std::expected<store::ManagedResourceRow, store::StoreError> resource_upsert(
      store::NewManagedResource resource) const;
  [[nodiscard]] std::expected<bool, store::StoreError> resource_delete(const common::ResourceId& id) const;

  // Extensions and downloadable runtimes.
  [[nodiscard]] std::expected<std::vector<store::ExtensionRow>, store::StoreError> extension_list() const;
  [[nodiscard]] std::expected<std::optional<store::ExtensionRow>, store::StoreError> extension_get(
      std::string_view id) const;
  [[nodiscard]] std::expected<void, store::StoreError> extension_set_enabled(std::string_view id, bool enabled) const;
  [[nodiscard]] std::expected<std::vector<store::ExtensionGroupRow>, store::StoreError> extension_groups() const;
  [[nodiscard]] std::expected<std::optional<store::ExtensionGroupRow>, store::StoreError> extension_group_get(
      std::string_view group_id) const;
  [[nodiscard]] std::expected<bool, store::StoreError> extension_group_enabled(std::string_view group_id) const;
  [[nodiscard]] std::expected<void, store::StoreError> extension_group_set_enabled(std::string_view group_id,
                                                                                   bool enabled) const;
  [[nodiscard]] std::expected<void, store::StoreError> extension_group_fail(std::string_view group_id,
                                                                            std::string_view message) const;
  [[nodiscard]] std::expected<bool, store::StoreError> runtime_in_enabled_group(std::string_view id) const;
  // The user's own switch of a runtime, which switching a group off leaves alone.
  [[nodiscard]] std::expected<void, store::StoreError> runtime_set_enabled_alone(std::string_view id, bool alone) const;
  [[nodiscard]] std::expected<void, store::StoreError> runtime_set_progress(std::string_view id, std::uint64_t done,
                                                                            std::uint64_t total) const;
  [[nodiscard]] std::expected<void, store::StoreError> runtime_mark_ready(
      std::string_view id, std::string_view version, std::string_view source_url, std::string_view source_sha256,
      const std::filesystem::path& install_path) const;
  [[nodiscard]] std::expected<void, store::StoreError> runtime_mark_downloading(std::string_view id) const;
  [[nodiscard]] std::expected<void, store::StoreError> runtime_mark_failed(std::string_view id,
                                                                           std::string_view message) const;
  [[nodiscard]] std::expected<void, store::StoreError> runtime_reset(std::string_view id) const;
  // Start-up repairs of the marketplace: failures are logged, never returned.
  void runtime_recover_downloads() const;
  void runtime_catalog_apply(const std::vector<store::CatalogEntry>& entries,
                             const std::vector<store::GroupDefinition>& groups) const;

  // Object collection.
  [[nodiscard]] std::expected<bool, store::StoreError> claim_object_gc(std::chrono::nanoseconds min_interval) const;
  [[nodiscard]] std::expected<std::vector<objects::ObjectId>, store::StoreError> entry_object_ids() const;
  // Output objects of stored process-task results; none while the task tables do not exist.
  [[nodiscard]] std::expected<std::vector<objects::ObjectId>, std::string> task_result_objects() const;
  // True when neither an entry nor a task result names the object; errors come as their display text.
  [[nodiscard]] std::expected<bool, std::string> object_unreferenced(const objects::ObjectId& id) const;
  // The entry and task-result references in one hold of the lock.
  [[nodiscard]] std::expected<ObjectReferences, std::string> object_references() const;

  // Process groups of running contained children (see process_ledger.hpp).
  [[nodiscard]] std::expected<std::int64_t, store::StoreError> process_group_record(
      const common::ProcessGroupMark& mark) const;
  [[nodiscard]] std::expected<bool, store::StoreError> process_group_erase(std::int64_t id) const;
  [[nodiscard]] std::expected<std::vector<store::ProcessGroupRow>, store::StoreError> process_groups() const;

  // Jobs and tasks.
  [[nodiscard]] std::expected<void, store::StoreError> ensure_task_schema() const;
  // The job and its task session commit together or not at all.
  [[nodiscard]] std::expected<task::JobRow, store::StoreError> job_create(const JobCreateRequest& request) const;
  // The transition and the posted update commit together or not at all; failures come as display text.
  [[nodiscard]] std::expected<TaskFinished, std::string> task_finish(const TaskFinishRequest& request) const;
  task::TaskResultOf<task::TaskRow> task_transition(const task::TaskId& id, task::TaskState from, task::TaskState to,
                                                    const std::optional<task::TaskResult>& result,
                                                    const std::optional<std::string>& error) const;
  task::TaskResultOf<task::TaskRow> task_insert(const task::NewTask& task) const;
  task::TaskResultOf<task::TaskRow> task_get(const task::TaskId& id) const;
  task::TaskResultOf<std::optional<task::TaskRow>> task_find(const task::TaskId& id) const;
  task::TaskResultOf<std::vector<task::TaskRow>> live_tasks() const;
  task::TaskResultOf<std::vector<task::TaskRow>> session_tasks(const common::SessionId& session) const;
  task::TaskResultOf<WorkspaceTasksPage> workspace_tasks_page(const common::WorkspaceId& workspace, std::uint32_t limit,
                                                              std::uint32_t offset) const;
  task::TaskResultOf<task::JobRow> job_get(const task::JobId& id) const;
  task::TaskResultOf<std::vector<task::JobRow>> workspace_jobs(const common::WorkspaceId& workspace) const;
  task::TaskResultOf<std::vector<task::JobRow>> enabled_jobs() const;
  task::TaskResultOf<task::JobRow> job_set_enabled(const task::JobId& id, bool enabled) const;
  task::TaskResultOf<void> job_delete(const task::JobId& id) const;
  task::TaskResultOf<std::vector<task::TaskRow>> job_tasks(const task::JobId& id) const;
  // Whether a task of the job serves exactly this occurrence (to the nanosecond).
  task::TaskResultOf<bool> job_has_run_at(const task::JobId& id, task::Instant at) const;

 private:
  struct LogSyncs;
  struct State {
    State(store::sqlite::Connection c, std::shared_ptr<const common::Clock> k);
    ~State();
    std::mutex mutex;
    std::atomic<std::thread::id> holder{};  // the thread in a Hold, set and cleared under the mutex
    store::sqlite::Connection conn;
    std::shared_ptr<const common::Clock> clock;
    // Guarded by their own locks: they are used outside the connection's.
    std::shared_ptr<context::ProjectionCache> projections;
    std::shared_ptr<context::ImageCache> images;
    std::shared_ptr<ConversationRowCache> conversation_rows;
    // Last, so that its thread has ended before the connection closes.
    std::unique_ptr<LogSyncs> syncs;
  };

  class Hold {
   public:
    explicit Hold(State& state, const store::WriteFence* fence = nullptr);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    State& state_;
  };

  // What one sync covers, counted under the lock; no log when nothing is left to do outside it.
  struct PlannedSync;
  // A sync covering every commit counted up to `target`: one under way that covers it is waited for, else one
  // starts beside it (a later fdatasync covers what an earlier one does, and need not wait for it). A failure is
  // kept for the sync_commits() calls whose commits it covered, and for the next one when it was started `ahead`,
  // which no caller waits for.
  static std::expected<void, store::StoreError> sync_through(State& state, std::uint64_t target, bool ahead);
  static std::expected<PlannedSync, store::StoreError> plan_sync(State& state);
  static std::expected<PlannedSync, store::StoreError> plan_growth(State& state);
  static void keep_lost(LogSyncs& syncs, std::uint64_t after, std::uint64_t through, const store::StoreError& error,
                        bool ahead);
  static std::expected<void, store::StoreError> run_planned(State& state,
                                                            std::expected<PlannedSync, store::StoreError> planned,
                                                            bool ahead);
  // Room ahead in the log, made and synced by the handle's thread after an early sync (see plan_growth).
  static void grow_ahead(State& state);
  static void run_syncs(State& state);
  // The syncs of this process: a forked child replaces what it inherited.
  static LogSyncs& syncs_here(State& state);

  std::shared_ptr<State> state_;
  std::shared_ptr<const store::WriteFence> fence_;
};

}  // namespace vantro::state
