// Snapshots and the held revisions.
//
// A tool call has two snapshots, before and after it; their revision rows cost one commit. The before
// one's walk stores its objects (synced as the walk ends) but its row is held: request_for marks the
// pre-tool point `hold_revision`, and hold_snapshot() keeps the row in `held_` with the time it was taken.
// A held row moves only under the database's lock, by write_with_held(): the next snapshot stored (the
// after one above all) takes the held rows out, appends them ahead of its own in its transaction, and puts
// them back in front when that fails; a row whose session is gone is dropped, else it would fail every
// later write. store_held() writes them alone, first: before every other write or read that must see them
// (a restore, a revision of its own, a turn's file states), when a walk fails (router.cpp too), and when
// the service goes.
// Rows are never reordered. A kill while a row is held loses that row only: its objects stay in the
// shadow repository, named by nothing, and the timeline lacks the call's before point. Which thread walks
// and when the rows are stored is the engine's business (engine/src/wiring/loop_wiring.cpp).

#include <fmt/format.h>

#include "store_calls.hpp"
#include "vantro/checkpoint/facts.hpp"
#include "vantro/checkpoint/service.hpp"
#include "vantro/store/session.hpp"
#include "vantro/telemetry/logging.hpp"
#include "writing_lock.hpp"

namespace vantro::checkpoint {
namespace {
constexpr std::string_view kSnapshotLogTarget = "vantro_checkpoint::service";
}  // namespace

using detail::checkpoints;
using detail::revisions;

CheckpointService::CheckpointService(std::string folder, std::shared_ptr<const state::StateDb> db,
                                     std::unique_ptr<SnapshotWalker> walker, common::WorkspaceId workspace)
    : folder_(std::move(folder)),
      db_(std::move(db)),
      walker_(std::move(walker)),
      workspace_(workspace),
      writing_(detail::writing_lock_for(folder_)) {}

// A revision still held is written before the service goes.
CheckpointService::~CheckpointService() { (void)store_held(); }

std::expected<SnapshotOutcome, CheckpointError> CheckpointService::snapshot(const SnapshotRequest& request,
                                                                            SnapshotProgress& progress,
                                                                            const CancelCheck& cancel) {
  return store_walk(request, walk(progress, cancel, request.past_budget));
}

std::expected<WalkOutput, CheckpointError> CheckpointService::walk(SnapshotProgress& progress,
                                                                   const CancelCheck& cancel, bool past_budget) {
  std::lock_guard lock(mutex_);
  return walker_->walk(progress, cancel, past_budget);
}

std::expected<SnapshotOutcome, CheckpointError> CheckpointService::store_walk(
    const SnapshotRequest& request, std::expected<WalkOutput, CheckpointError> w) {
  if (!w) {
    // The revisions held for this walk are not lost with it; the walk's error is the one told.
    (void)store_held();
    return std::unexpected(w.error());
  }
  WalkOutput walked = std::move(*w);
  if (request.hold_revision && !request.record && request.session_id && request.revision_kind)
    return hold_snapshot(request, std::move(walked));
  if (auto synced = sync_written(); !synced) return std::unexpected(synced.error());
  auto stored = latest_with_revision(request, walked.tree);
  if (!stored) return std::unexpected(stored.error());

  SnapshotOutcome outcome;
  outcome.tree = walked.tree;
  outcome.files = walked.files;
  outcome.bytes = walked.bytes;
  outcome.unchanged = stored->latest_tree == walked.tree;

  if (!outcome.unchanged && request.record) {
    auto row = insert_checkpoint(request, walked, stored->latest);
    if (!row) return std::unexpected(row.error());
    outcome.checkpoint = std::move(*row);
  }

  if (stored->revision) {
    outcome.revision = std::move(stored->revision);
  } else if (request.session_id && request.revision_kind) {
    auto revision = append_snapshot_revision(*request.session_id, request, walked.tree);
    if (!revision) return std::unexpected(revision.error());
    outcome.revision = std::move(*revision);
  }
  outcome.skipped = std::move(walked.skipped);
  return outcome;
}

// The walk is done and its objects stored before the tool runs; its row waits for the write after the tool,
// so that the call's two snapshots cost one commit.
std::expected<SnapshotOutcome, CheckpointError> CheckpointService::hold_snapshot(const SnapshotRequest& request,
                                                                                 WalkOutput walked) {
  std::optional<std::optional<objects::ObjectId>> latest;
  {
    std::lock_guard lock(held_mutex_);
    latest = latest_tree_;
  }
  if (!latest) {
    auto row = checkpoints(*db_, [&](store::CheckpointStore& s) { return s.latest(workspace_, folder_); });
    if (!row) return std::unexpected(row.error());
    latest.emplace(*row ? std::optional(row->value().tree_hash) : std::nullopt);
    note_latest(*latest);
  }
  SnapshotOutcome outcome{.tree = walked.tree,
                          .skipped = std::move(walked.skipped),
                          .files = walked.files,
                          .bytes = walked.bytes,
                          .unchanged = *latest == walked.tree,
                          .held = true};
  HeldRevision held{snapshot_revision(*request.session_id, request, walked.tree), db_->clock().now()};
  std::lock_guard lock(held_mutex_);
  held_.push_back(std::move(held));
  return outcome;
}

std::vector<CheckpointService::HeldRevision> CheckpointService::take_held() {
  std::lock_guard lock(held_mutex_);
  return std::exchange(held_, {});
}

void CheckpointService::put_back_held(std::vector<HeldRevision> held) {
  if (held.empty()) return;
  std::lock_guard lock(held_mutex_);
  held.insert(held.end(), std::make_move_iterator(held_.begin()), std::make_move_iterator(held_.end()));
  held_ = std::move(held);
}

// A revision whose session was deleted since it was taken (its turn over, its write failed) can never be stored:
// kept, it would fail every later write of the folder. Tells whether one was dropped, to try the write again.
bool CheckpointService::drop_gone_sessions(store::sqlite::Connection& conn, const common::Clock& clock,
                                           std::vector<HeldRevision>& held) {
  return std::erase_if(held, [&](const HeldRevision& h) {
           auto session = store::SessionStore(conn, clock).get(h.revision.session_id);
           return session && !*session;
         }) > 0;
}

void CheckpointService::note_latest(const std::optional<objects::ObjectId>& tree) {
  std::lock_guard lock(held_mutex_);
  latest_tree_ = tree;
}

std::expected<void, store::StoreError> CheckpointService::append_held(store::sqlite::Connection& conn,
                                                                      const std::vector<HeldRevision>& held) {
  for (const HeldRevision& h : held) {
    // Its row's creation time is when it was taken.
    const common::WallTimeAt at(h.taken_at);
    if (auto appended = store::RevisionStore(conn, at).append(h.revision); !appended)
      return std::unexpected(std::move(appended.error()));
  }
  return {};
}

// Held rows are taken out and put back under the database's lock, so that no write of another thread comes
// between and a row after them is never stored before them.
template <class Write>
auto CheckpointService::write_with_held(store::sqlite::Connection& conn, const common::Clock& clock, Write write) {
  std::vector<HeldRevision> held = take_held();
  auto done = write(held);
  if (!done && drop_gone_sessions(conn, clock, held)) done = write(held);
  if (!done) put_back_held(std::move(held));
  return done;
}

// The objects the rows about to be written name are made durable first: a power cut must not leave a row naming a
// tree the shadow repository lost. Each walk syncs what it wrote as it ends, so this finds nothing due unless that
// sync failed.
std::expected<void, CheckpointError> CheckpointService::sync_written() {
  const objects::GitObjectStore* store = nullptr;
  {
    std::lock_guard lock(mutex_);
    store = &walker_->store();
  }
  if (auto synced = store->sync_written(); !synced) return std::unexpected(CheckpointError::object(synced.error()));
  return {};
}

std::expected<void, CheckpointError> CheckpointService::store_held() {
  if (auto synced = sync_written(); !synced) return std::unexpected(synced.error());
  auto stored = db_->with([&](store::sqlite::Connection& conn, const common::Clock& clock) {
    return write_with_held(conn, clock,
                           [&](const std::vector<HeldRevision>& held) -> std::expected<void, store::StoreError> {
                             if (held.empty()) return {};
                             return append_held_alone(conn, held);
                           });
  });
  if (!stored) return std::unexpected(CheckpointError::store(std::move(stored.error())));
  return {};
}

std::expected<void, store::StoreError> CheckpointService::append_held_alone(store::sqlite::Connection& conn,
                                                                            const std::vector<HeldRevision>& held) {
  auto tx = store::sqlite::Transaction::begin(conn, store::sqlite::Transaction::Kind::immediate);
  if (!tx) return std::unexpected(store::StoreError::sqlite(std::move(tx.error())));
  if (auto appended = append_held(conn, held); !appended) return appended;
  if (auto done = tx->commit(); !done) return std::unexpected(store::StoreError::sqlite(std::move(done.error())));
  return {};
}

// A snapshot that writes no checkpoint row (a tool call's, or one of an unchanged folder) looks up the latest
// row and appends the held revisions and its own under one hold of the database, in one transaction: one commit.
std::expected<CheckpointService::StoredSteps, CheckpointError> CheckpointService::latest_with_revision(
    const SnapshotRequest& request, const objects::ObjectId& tree) {
  std::optional<std::optional<objects::ObjectId>> known;
  if (!request.record) {
    std::lock_guard lock(held_mutex_);
    known = latest_tree_;
  }
  auto stored = db_->with([&](store::sqlite::Connection& conn,
                              const common::Clock& clock) -> std::expected<StoredSteps, store::StoreError> {
    return write_with_held(conn, clock, [&](const std::vector<HeldRevision>& held) {
      return store_steps(conn, clock, request, tree, held, known);
    });
  });
  if (!stored) return std::unexpected(CheckpointError::store(std::move(stored.error())));
  if (!known) note_latest(stored->latest_tree);
  return std::move(*stored);
}

std::expected<CheckpointService::StoredSteps, store::StoreError> CheckpointService::store_steps(
    store::sqlite::Connection& conn, const common::Clock& clock, const SnapshotRequest& request,
    const objects::ObjectId& tree, const std::vector<HeldRevision>& held,
    const std::optional<std::optional<objects::ObjectId>>& known) {
  using store::sqlite::Transaction;
  const bool revise = request.session_id && request.revision_kind;
  const bool writes = revise || !held.empty();
  auto tx = Transaction::begin(conn, writes ? Transaction::Kind::immediate : Transaction::Kind::deferred);
  if (!tx) return std::unexpected(store::StoreError::sqlite(std::move(tx.error())));
  if (auto appended = append_held(conn, held); !appended) return std::unexpected(std::move(appended.error()));
  StoredSteps steps;
  if (known) {
    steps.latest_tree = *known;
  } else {
    auto latest = store::CheckpointStore(conn, clock).latest(workspace_, folder_);
    if (!latest) return std::unexpected(std::move(latest.error()));
    steps.latest = std::move(*latest);
    if (steps.latest) steps.latest_tree = steps.latest->tree_hash;
  }
  const bool unchanged = steps.latest_tree == tree;
  if (revise && (unchanged || !request.record)) {
    auto revision = store::RevisionStore(conn, clock).append(snapshot_revision(*request.session_id, request, tree));
    if (!revision) return std::unexpected(std::move(revision.error()));
    steps.revision = std::move(*revision);
  }
  if (auto done = tx->commit(); !done) return std::unexpected(store::StoreError::sqlite(std::move(done.error())));
  return steps;
}

std::expected<store::CheckpointRow, CheckpointError> CheckpointService::insert_checkpoint(
    const SnapshotRequest& request, const WalkOutput& walked, const std::optional<store::CheckpointRow>& latest) {
  std::optional<std::int64_t> change_count;
  if (latest) {
    std::lock_guard lock(mutex_);
    auto changes = compare_trees(walker_->store(), latest->tree_hash, walked.tree);
    // The latest row's tree may be lost (a power cut before its objects were synced): this row's count is not
    // known, which is no reason to lose the row and every one after it.
    if (changes) {
      change_count = static_cast<std::int64_t>(changes->size());
    } else {
      telemetry::log(telemetry::Level::warn, kSnapshotLogTarget,
                     fmt::format("无法比较上一个检查点：{}", changes.error().message()));
    }
  }
  store::NewCheckpoint row{
      .workspace_id = workspace_, .target_dir = folder_, .tree_hash = walked.tree, .trigger = request.trigger};
  if (request.session_id && request.root_session_id && request.turn_id) {
    row.session_id = request.session_id;
    row.root_session_id = request.root_session_id;
    row.turn_id = request.turn_id;
  }
  if (request.tool_call_id && request.tool_name) {
    row.tool_call_id = request.tool_call_id;
    row.tool_name = request.tool_name;
  }
  // Only a stored row names the user's checkout: an unchanged folder costs no look at the repository.
  const RepoFacts facts = git_repo_facts(folder_);
  row.with_user_checkout(user_branch_label(facts), facts.head);
  row.label = request.label;
  row.file_count = static_cast<std::int64_t>(walked.files);
  row.change_count = change_count;
  row.metadata = skipped_metadata(walked.skipped);
  auto stored = checkpoints(*db_, [&](store::CheckpointStore& s) { return s.insert(row); });
  if (stored) note_latest(stored->tree_hash);
  return stored;
}

store::NewRevision CheckpointService::snapshot_revision(const common::SessionId& session,
                                                        const SnapshotRequest& request,
                                                        const objects::ObjectId& tree) const {
  store::NewRevision revision{.session_id = session,
                              .root_session_id = request.root_session_id,
                              .turn_id = request.turn_id,
                              .tree_hash = tree,
                              .kind = request.revision_kind.value_or(store::RevisionKind::turn_start),
                              .target_dir = folder_};
  if (request.tool_call_id && request.tool_name) {
    revision.tool_call_id = request.tool_call_id;
    revision.tool_name = request.tool_name;
  }
  return revision;
}

std::expected<store::RevisionRow, CheckpointError> CheckpointService::append_snapshot_revision(
    const common::SessionId& session, const SnapshotRequest& request, const objects::ObjectId& tree) {
  if (auto held = store_held(); !held) return std::unexpected(held.error());
  const store::NewRevision revision = snapshot_revision(session, request, tree);
  return revisions(*db_, [&](store::RevisionStore& s) { return s.append(revision); });
}

std::expected<store::RevisionRow, CheckpointError> CheckpointService::append_revision(
    const common::SessionId& session, const common::TurnId& turn, const objects::ObjectId& tree,
    store::RevisionKind kind, const std::optional<common::RevisionId>& restored_from) {
  store::NewRevision revision{
      .session_id = session, .turn_id = turn, .tree_hash = tree, .kind = kind, .target_dir = folder_};
  if (restored_from) revision.restored_from(*restored_from);
  if (auto held = store_held(); !held) return std::unexpected(held.error());
  return revisions(*db_, [&](store::RevisionStore& s) { return s.append(revision); });
}

}  // namespace vantro::checkpoint
