#include "vantro/state/state_db.hpp"

#include <algorithm>
#include <condition_variable>
#include <system_error>

#include <pthread.h>
#include <unistd.h>

#include "conversation_rows.hpp"

#include "vantro/common/utf8.hpp"
#include "vantro/context/image.hpp"
#include "vantro/context/projection_cache.hpp"

namespace vantro::state {

using store::StoreError;
template <class T>
using Result = std::expected<T, StoreError>;

// Syncs of the log: `durable` counts the commits known to be on the disk, `covering` the most that a sync under
// way will make durable.
struct StateDb::LogSyncs {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t durable = 0;
  std::uint64_t covering = 0;
  int running = 0;
  std::uint64_t wanted = 0;  // what the thread is asked to make durable
  bool grow = false;         // and whether the log may grow ahead in that sync
  bool busy = false;         // the thread is at work on what it was asked
  bool stop = false;
  // A sync that failed, for the waits to tell: once the kernel has told a failed write-back, the next fdatasync
  // succeeds though the pages stay lost, so a wait's own sync cannot stand for it. Every wait for a commit the
  // failed sync covered is told; one wait beyond it too, when no one was told yet (the caller that started a
  // sync ahead and went on committing).
  struct LostSync {
    std::uint64_t after = 0;    // what was durable when it began
    std::uint64_t through = 0;  // the commits begun when it failed
    StoreError error;
    bool told = false;
  };
  std::optional<LostSync> lost;
  // The log whose first sync went through the connection; read and set under the connection's lock.
  std::optional<store::sqlite::LogFile> synced_log;
  std::thread thread;
  // A child forked from this process has none of its threads, and the parent's may have been waiting on the
  // condition or syncing: the child leaves all of this alone and starts afresh.
  pid_t pid = ::getpid();

  LogSyncs() {
    [[maybe_unused]] static const int quiet_forks = ::pthread_atfork(before_fork, after_fork, after_fork);
    std::lock_guard lock(live_mutex());
    live().push_back(this);
  }
  ~LogSyncs() {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    changed.notify_all();
    if (thread.joinable()) thread.join();
    std::lock_guard lock(live_mutex());
    std::erase(live(), this);
  }
  LogSyncs(const LogSyncs&) = delete;
  LogSyncs& operator=(const LogSyncs&) = delete;

  // A fork waits until no sync of this process is under way, and none starts until it is made: a lock that a
  // sync held inside SQLite would otherwise stay held for good in the child, which has none of these threads.
  static void before_fork() {
    live_mutex().lock();
    for (LogSyncs* syncs : live()) {
      std::unique_lock lock(syncs->mutex);
      syncs->changed.wait(lock, [&] { return syncs->running == 0; });
      (void)lock.release();
    }
  }
  static void after_fork() {
    for (LogSyncs* syncs : live()) syncs->mutex.unlock();
    live_mutex().unlock();
  }
  // Never destroyed: a handle may still close on another thread while the program's static objects go.
  static std::mutex& live_mutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
  }
  static std::vector<LogSyncs*>& live() {
    static auto* all = new std::vector<LogSyncs*>;
    return *all;
  }
};

// 1000 pages (SQLite's checkpoint threshold) of 4 KiB with their frame headers fit.
constexpr std::int64_t kLogSizeAhead = 4 << 20;
constexpr std::int64_t kLogGrowStep = 256 << 10;

struct StateDb::PlannedSync {
  std::uint64_t counted = 0;
  std::optional<store::sqlite::LogFile> log;
};

StateDb::State::State(store::sqlite::Connection c, std::shared_ptr<const common::Clock> k)
    : conn(std::move(c)),
      clock(std::move(k)),
      projections(std::make_shared<context::ProjectionCache>()),
      images(std::make_shared<context::ImageCache>()),
      conversation_rows(std::make_shared<ConversationRowCache>()),
      syncs(std::make_unique<LogSyncs>()) {}

StateDb::State::~State() {
  if (syncs->pid != ::getpid()) (void)syncs.release();
}

StateDb::LogSyncs& StateDb::syncs_here(State& state) {
  if (state.syncs->pid != ::getpid()) {
    Hold hold(state);
    if (state.syncs->pid != ::getpid()) {
      (void)state.syncs.release();
      state.syncs = std::make_unique<LogSyncs>();
    }
  }
  return *state.syncs;
}

StateDb::StateDb(store::sqlite::Connection conn, std::shared_ptr<const common::Clock> clock)
    : state_(std::make_shared<State>(std::move(conn), std::move(clock))) {}

StateDb::Hold::Hold(State& state, const store::WriteFence* fence) : state_(state) {
  state_.mutex.lock();
  state_.holder.store(std::this_thread::get_id(), std::memory_order_relaxed);
  state_.conn.set_write_fence(fence);
}

StateDb::Hold::~Hold() {
  // Operations roll back their own transactions; this only catches one that escaped, so the next
  // operation never starts inside a stranger's transaction.
  if (state_.conn.in_transaction()) (void)state_.conn.execute_batch("ROLLBACK");
  state_.conn.set_write_fence(nullptr);
  state_.holder.store(std::thread::id{}, std::memory_order_relaxed);
  state_.mutex.unlock();
}

// Every commit counted here has finished: commits are made under the lock. The fdatasync itself runs without
// it, so that other threads (the next request's reads above all) use the connection meanwhile.
Result<StateDb::PlannedSync> StateDb::plan_sync(State& state) {
  Hold hold(state);
  PlannedSync planned{state.conn.commits_begun(), std::nullopt};
  auto file = state.conn.log_file();
  if (!file) return std::unexpected(StoreError::sqlite(std::move(file.error())));
  // A rollback journal is synced at each commit.
  if (!*file) return planned;
  if (state.syncs->synced_log != *file) {
    if (auto synced = state.conn.sync_log(); !synced)
      return std::unexpected(StoreError::sqlite(std::move(synced.error())));
    state.syncs->synced_log = std::move(*file);
    return planned;
  }
  planned.log = std::move(*file);
  return planned;
}

// Toward about the size SQLite's checkpoints keep a log at, a step at a time ahead of the frames a round
// appends, so that the syncs waited for seldom change the file's size. Best effort: a log that cannot grow
// now takes its frames as it did before. Nothing to sync, and nothing counted, when it did not grow.
Result<StateDb::PlannedSync> StateDb::plan_growth(State& state) {
  Hold hold(state);
  auto file = state.conn.log_file();
  if (!file) return std::unexpected(StoreError::sqlite(std::move(file.error())));
  if (!*file || state.syncs->synced_log != *file || !state.conn.grow_log(kLogSizeAhead, kLogGrowStep))
    return PlannedSync{};
  return PlannedSync{state.conn.commits_begun(), std::move(*file)};
}

// Kept before the waiters wake, so that none of them returns past it. Ranges of several failures merge; the first
// error stands for them. A failure its own caller returns counts as told.
void StateDb::keep_lost(LogSyncs& syncs, std::uint64_t after, std::uint64_t through, const StoreError& error,
                        bool ahead) {
  if (!syncs.lost) {
    syncs.lost = LogSyncs::LostSync{after, through, error, !ahead};
    return;
  }
  syncs.lost->after = std::min(syncs.lost->after, after);
  syncs.lost->through = std::max(syncs.lost->through, through);
  syncs.lost->told = syncs.lost->told && !ahead;
}

// Runs a planned sync, the caller counted in `running`, and tells the waiters what it made durable.
Result<void> StateDb::run_planned(State& state, Result<PlannedSync> planned, bool ahead) {
  LogSyncs& syncs = *state.syncs;
  std::unique_lock lock(syncs.mutex);
  const std::uint64_t after = syncs.durable;
  Result<void> synced;
  if (!planned) {
    synced = std::unexpected(std::move(planned.error()));
  } else if (planned->log) {
    syncs.covering = std::max(syncs.covering, planned->counted);
    lock.unlock();
    if (auto done = planned->log->sync(); !done) synced = std::unexpected(StoreError::sqlite(std::move(done.error())));
    lock.lock();
  }
  // A plan that failed counted nothing: only the wait beyond it is told, when it was started ahead. A failed
  // fdatasync may have taken the write-back error of any commit begun before it returned.
  if (synced) syncs.durable = std::max(syncs.durable, planned->counted);
  else keep_lost(syncs, after, planned ? state.conn.commits_begun() : after, synced.error(), ahead);
  if (--syncs.running == 0) syncs.covering = syncs.durable;
  syncs.changed.notify_all();
  return synced;
}

Result<void> StateDb::sync_through(State& state, std::uint64_t target, bool ahead) {
  LogSyncs& syncs = *state.syncs;
  std::unique_lock lock(syncs.mutex);
  syncs.changed.wait(lock, [&] { return syncs.durable >= target || syncs.covering < target; });
  if (syncs.durable >= target) return {};
  ++syncs.running;
  lock.unlock();
  return run_planned(state, plan_sync(state), ahead);
}

// The room is made once the commits asked for are durable, not before: growing holds the connection, which the
// caller of an early sync is about to use, and the fdatasync that follows takes the zeros and the file's new
// size while nothing waits, so a sync waited for later finds both on the disk.
void StateDb::grow_ahead(State& state) {
  LogSyncs& syncs = *state.syncs;
  {
    std::lock_guard lock(syncs.mutex);
    ++syncs.running;
  }
  (void)run_planned(state, plan_growth(state), true);
}

void StateDb::run_syncs(State& state) {
  LogSyncs& syncs = *state.syncs;
  std::unique_lock lock(syncs.mutex);
  for (;;) {
    syncs.changed.wait(lock, [&] { return syncs.stop || syncs.wanted > std::max(syncs.durable, syncs.covering); });
    if (syncs.stop) return;
    const std::uint64_t target = syncs.wanted;
    const bool grow = std::exchange(syncs.grow, false);
    syncs.busy = true;
    lock.unlock();
    const bool synced = sync_through(state, target, true).has_value();
    if (synced && grow) grow_ahead(state);
    lock.lock();
    if (!synced) syncs.wanted = std::min(syncs.wanted, syncs.durable);
    syncs.busy = false;
    syncs.changed.notify_all();
  }
}

void StateDb::wait_ahead() const {
  LogSyncs& syncs = syncs_here(*state_);
  std::unique_lock lock(syncs.mutex);
  syncs.changed.wait(lock, [&] {
    return syncs.stop || !syncs.thread.joinable() ||
           (!syncs.busy && syncs.wanted <= std::max(syncs.durable, syncs.covering));
  });
}

Result<void> StateDb::sync_commits() const { return sync_commits(commits_made()); }

std::uint64_t StateDb::commits_made() const { return state_->conn.commits_begun(); }

Result<void> StateDb::sync_commits(std::uint64_t through) const {
  LogSyncs& syncs = syncs_here(*state_);
  const std::uint64_t target = through;
  auto synced = sync_through(*state_, target, false);
  std::lock_guard lock(syncs.mutex);
  if (!synced || !syncs.lost || target <= syncs.lost->after) return synced;
  if (target > syncs.lost->through && std::exchange(syncs.lost->told, true)) return synced;
  syncs.lost->told = true;
  return std::unexpected(syncs.lost->error);
}

void StateDb::sync_commits_ahead(bool early) const {
  LogSyncs& syncs = syncs_here(*state_);
  const std::uint64_t target = state_->conn.commits_begun();
  {
    std::lock_guard lock(syncs.mutex);
    if (std::max({syncs.durable, syncs.covering, syncs.wanted}) >= target) return;
    if (!syncs.thread.joinable()) {
      try {
        syncs.thread = std::thread([state = state_.get()] { run_syncs(*state); });
      } catch (const std::system_error&) {
        return;
      }
    }
    syncs.wanted = target;
    syncs.grow = syncs.grow || early;
  }
  syncs.changed.notify_all();
}

// Sessions, transcript and mailbox.

Result<store::SessionRow> StateDb::session_get(const common::SessionId& id) const {
  return with([&](auto& conn, auto& clock) -> Result<store::SessionRow> {
    auto row = store::SessionStore(conn, clock).get(id);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::unexpected(StoreError::no_such_session(id));
    return std::move(**row);
  });
}

Result<std::optional<store::SessionRow>> StateDb::session_find(const common::SessionId& id) const {
  return with([&](auto& conn, auto& clock) { return store::SessionStore(conn, clock).get(id); });
}

Result<bool> StateDb::session_set_title(const common::SessionId& id, std::string_view title,
                                        store::TitleSource source) const {
  return with([&](auto& conn, auto& clock) { return store::SessionStore(conn, clock).set_title(id, title, source); });
}

Result<TaskSession> StateDb::task_session_create(const common::WorkspaceId& workspace) const {
  return with([&](auto& conn, auto& clock) -> Result<TaskSession> {
    auto ws = store::WorkspaceStore(conn, clock).get(workspace);
    if (!ws) return std::unexpected(std::move(ws.error()));
    auto session = store::SessionStore(conn, clock)
                       .create(store::NewSession{.workspace_id = workspace, .kind = store::SessionKind::task});
    if (!session) return std::unexpected(std::move(session.error()));
    return TaskSession{std::move(*ws), std::move(*session)};
  });
}

Result<store::StoredEntry> StateDb::entry_append(const store::NewEntry& entry,
                                                 const objects::ObjectStore& objects) const {
  return with([&](auto& conn, auto& clock) { return store::EntryStore(conn, clock).append(entry, objects); });
}

Result<store::StoredEntry> StateDb::entry_insert(const store::NewEntry& entry) const {
  return with([&](auto& conn, auto& clock) { return store::EntryStore(conn, clock).insert(entry, false); });
}

Result<std::vector<store::OpenInteraction>> StateDb::open_interactions() const {
  return with([&](auto& conn, auto& clock) { return store::EntryStore(conn, clock).all_open_interactions(); });
}

Result<bool> StateDb::user_text_contains(const common::SessionId& session, const common::TurnId& turn,
                                         std::string_view quote, const objects::ObjectStore& objects) const {
  return with([&](auto& conn, auto& clock) {
    return store::EntryStore(conn, clock).user_text_contains(session, turn, quote, objects);
  });
}

Result<std::vector<common::SessionId>> StateDb::mailbox_sessions() const {
  return with([&](auto& conn, auto& clock) { return store::MailboxStore(conn, clock).sessions_with_pending(); });
}

Result<store::MailboxRow> StateDb::mailbox_enqueue(const common::SessionId& session, std::string_view client_request_id,
                                                   std::string_view parts) const {
  return with([&](auto& conn, auto& clock) {
    return store::MailboxStore(conn, clock)
        .enqueue(session, client_request_id, parts, std::nullopt, store::Delivery::steer);
  });
}

// Session locks.

Result<store::AcquireOutcome> StateDb::session_lock_acquire(const common::SessionId& session,
                                                            const common::TurnId& turn,
                                                            const std::optional<std::string>& holder_kind) const {
  return with(
      [&](auto& conn, auto& clock) { return store::LockStore(conn, clock).acquire(session, turn, holder_kind); });
}

Result<std::optional<common::HolderId>> StateDb::session_lock_holder(const common::SessionId& session) const {
  return with([&](auto& conn, auto& clock) { return store::LockStore(conn, clock).holder(session); });
}

Result<std::optional<store::SessionLock>> StateDb::session_lock_get(const common::SessionId& session) const {
  return with([&](auto& conn, auto& clock) { return store::LockStore(conn, clock).get(session); });
}

Result<std::vector<store::SessionLock>> StateDb::stale_session_locks(store::Timestamp now) const {
  return with([&](auto& conn, auto& clock) { return store::LockStore(conn, clock).list_stale(now); });
}

Result<bool> StateDb::release_session_lock(const common::SessionId& session, const common::HolderId& holder) const {
  return with([&](auto& conn, auto& clock) { return store::LockStore(conn, clock).release(session, holder); });
}

Result<bool> StateDb::heartbeat_session_lock(const common::SessionId& session, const common::HolderId& holder) const {
  return with([&](auto& conn, auto& clock) { return store::LockStore(conn, clock).heartbeat(session, holder); });
}

// Workspaces.

Result<store::WorkspaceRow> StateDb::workspace_get(const common::WorkspaceId& id) const {
  return with([&](auto& conn, auto& clock) { return store::WorkspaceStore(conn, clock).get(id); });
}

Result<std::optional<store::WorkspaceRow>> StateDb::workspace_find(const common::WorkspaceId& id) const {
  return with([&](auto& conn, auto& clock) { return store::WorkspaceStore(conn, clock).find(id); });
}

Result<std::vector<store::WorkspaceRow>> StateDb::workspace_list(bool include_hidden) const {
  return with([&](auto& conn, auto& clock) { return store::WorkspaceStore(conn, clock).list(include_hidden); });
}

Result<std::int64_t> StateDb::workspace_chat_count(const common::WorkspaceId& id) const {
  return with([&](auto& conn, auto& clock) { return store::WorkspaceStore(conn, clock).live_session_count(id); });
}

Result<void> StateDb::workspace_touch(const common::WorkspaceId& id) const {
  return with([&](auto& conn, auto& clock) { return store::WorkspaceStore(conn, clock).touch(id); });
}

Result<store::WorkspaceRow> StateDb::workspace_update_prefs(const common::WorkspaceId& id,
                                                            const store::WorkspacePrefs& prefs) const {
  return with([&](auto& conn, auto& clock) { return store::WorkspaceStore(conn, clock).set_prefs(id, prefs); });
}

Result<store::WorkspaceRow> StateDb::workspace_rename(const common::WorkspaceId& id, std::string_view name) const {
  return with([&](auto& conn, auto& clock) { return store::WorkspaceStore(conn, clock).rename(id, name); });
}

Result<store::WorkspaceRow> StateDb::workspace_set_tools(const common::WorkspaceId& id,
                                                         const std::optional<std::vector<std::string>>& tools) const {
  return with([&](auto& conn, auto& clock) { return store::WorkspaceStore(conn, clock).set_tools(id, tools); });
}

Result<bool> StateDb::workspace_delete(const common::WorkspaceId& id) const {
  return with([&](auto& conn, auto& clock) { return store::WorkspaceStore(conn, clock).remove(id); });
}

// Checkpoints and usage.

Result<std::vector<store::CheckpointRow>> StateDb::checkpoint_list(const store::CheckpointQuery& query) const {
  return with([&](auto& conn, auto& clock) { return store::CheckpointStore(conn, clock).list(query); });
}

Result<std::vector<std::pair<std::optional<std::string>, std::int64_t>>> StateDb::checkpoint_branch_counts(
    const common::WorkspaceId& workspace, std::string_view target_dir, bool turn_level_only) const {
  return with([&](auto& conn, auto& clock) {
    return store::CheckpointStore(conn, clock).branch_counts(workspace, target_dir, turn_level_only);
  });
}

Result<void> StateDb::checkpoint_set_change_count(const common::CheckpointId& id, std::int64_t count) const {
  return with([&](auto& conn, auto& clock) { return store::CheckpointStore(conn, clock).set_change_count(id, count); });
}

Result<common::Uuid> StateDb::usage_record(store::UsageEvent event) const {
  return with([&](auto& conn, auto& clock) { return store::UsageStore(conn, clock).record(std::move(event)); });
}

// Managed resources.

Result<std::vector<store::ManagedResourceRow>> StateDb::resource_list(
    const std::optional<common::WorkspaceId>& workspace, std::optional<store::ManagedResourceKind> kind) const {
  return with([&](auto& conn, auto& clock) { return store::ResourceStore(conn, clock).list(workspace, kind); });
}

Result<store::ManagedResourceRow> StateDb::resource_get(const common::ResourceId& id) const {
  return with([&](auto& conn, auto& clock) { return store::ResourceStore(conn, clock).get(id); });
}

Result<std::optional<store::ManagedResourceRow>> StateDb::resource_find(const common::ResourceId& id) const {
  return with([&](auto& conn, auto& clock) { return store::ResourceStore(conn, clock).find(id); });
}

Result<store::ManagedResourceRow> StateDb::resource_upsert(store::NewManagedResource resource) const {
  resource.label = std::string(common::trim_unicode_white_space(resource.label));
  resource.provider = std::string(common::trim_unicode_white_space(resource.provider));
  return with([&](auto& conn, auto& clock) { return store::ResourceStore(conn, clock).upsert(resource); });
}

Result<bool> StateDb::resource_delete(const common::ResourceId& id) const {
  return with([&](auto& conn, auto& clock) { return store::ResourceStore(conn, clock).remove(id); });
}

// Extensions and downloadable runtimes.

Result<std::vector<store::ExtensionRow>> StateDb::extension_list() const {
  return with([&](auto& conn, auto& clock) { return store::ExtensionStore(conn, clock).list(); });
}

Result<std::optional<store::ExtensionRow>> StateDb::extension_get(std::string_view id) const {
  return with([&](auto& conn, auto& clock) { return store::ExtensionStore(conn, clock).get(id); });
}

Result<void> StateDb::extension_set_enabled(std::string_view id, bool enabled) const {
  return with([&](auto& conn, auto& clock) { return store::ExtensionStore(conn, clock).set_enabled(id, enabled); });
}

Result<std::vector<store::ExtensionGroupRow>> StateDb::extension_groups() const {
  return with([&](auto& conn, auto& clock) { return store::ExtensionStore(conn, clock).list_groups(); });
}

Result<std::optional<store::ExtensionGroupRow>> StateDb::extension_group_get(std::string_view group_id) const {
  return with([&](auto& conn, auto& clock) { return store::ExtensionStore(conn, clock).get_group(group_id); });
}

Result<bool> StateDb::extension_group_enabled(std::string_view group_id) const {
  return with([&](auto& conn, auto& clock) { return store::ExtensionStore(conn, clock).group_enabled(group_id); });
}

Result<void> StateDb::extension_group_set_enabled(std::string_view group_id, bool enabled) const {
  return with(
      [&](auto& conn, auto& clock) { return store::ExtensionStore(conn, clock).group_set_enabled(group_id, enabled); });
}

Result<void> StateDb::extension_group_fail(std::string_view group_id, std::string_view message) const {
  return with(
      [&](auto& conn, auto& clock) { return store::ExtensionStore(conn, clock).group_failed(group_id, message); });
}

Result<bool> StateDb::runtime_in_enabled_group(std::string_view id) const {
  return with([&](auto& conn, auto& clock) { return store::ExtensionStore(conn, clock).in_enabled_group(id); });
}

Result<void> StateDb::runtime_set_enabled_alone(std::string_view id, bool alone) const {
  return with([&](auto& conn, auto& clock) { return store::ExtensionStore(conn, clock).set_enabled_alone(id, alone); });
}

Result<void> StateDb::runtime_set_progress(std::string_view id, std::uint64_t done, std::uint64_t total) const {
  return with(
      [&](auto& conn, auto& clock) { return store::ExtensionStore(conn, clock).set_progress(id, done, total); });
}

Result<void> StateDb::runtime_mark_ready(std::string_view id, std::string_view version, std::string_view source_url,
                                         std::string_view source_sha256,
                                         const std::filesystem::path& install_path) const {
  const std::string path_text = install_path.string();
  return with([&](auto& conn, auto& clock) {
    return store::ExtensionStore(conn, clock).mark_ready(id, version, source_url, source_sha256, path_text);
  });
}

Result<void> StateDb::runtime_mark_downloading(std::string_view id) const {
  return with([&](auto& conn, auto& clock) { return store::ExtensionStore(conn, clock).mark_downloading(id); });
}

Result<void> StateDb::runtime_mark_failed(std::string_view id, std::string_view message) const {
  return with([&](auto& conn, auto& clock) { return store::ExtensionStore(conn, clock).mark_error(id, message); });
}

Result<void> StateDb::runtime_reset(std::string_view id) const {
  return with([&](auto& conn, auto& clock) { return store::ExtensionStore(conn, clock).reset(id); });
}

}  // namespace vantro::state
