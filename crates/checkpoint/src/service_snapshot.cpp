#include "store_calls.hpp"
#include "vantro/checkpoint/facts.hpp"
#include "vantro/checkpoint/service.hpp"
#include "writing_lock.hpp"

namespace vantro::checkpoint {
using detail::checkpoints;
using detail::revisions;

CheckpointService::CheckpointService(std::string folder, std::shared_ptr<const state::StateDb> db,
                                     std::unique_ptr<SnapshotWalker> walker, common::WorkspaceId workspace)
    : folder_(std::move(folder)),
      db_(std::move(db)),
      walker_(std::move(walker)),
      workspace_(workspace),
      writing_(detail::writing_lock_for(folder_)) {}

CheckpointService::~CheckpointService() = default;

std::expected<SnapshotOutcome, CheckpointError> CheckpointService::snapshot(const SnapshotRequest& request,
                                                                            SnapshotProgress& progress,
                                                                            const CancelCheck& cancel) {
  WalkOutput walked;
  {
    std::lock_guard lock(mutex_);
    auto w = walker_->walk(progress, cancel);
    if (!w) return std::unexpected(w.error());
    walked = std::move(*w);
  }
  auto stored = latest_with_revision(request, walked.tree);
  if (!stored) return std::unexpected(stored.error());

  SnapshotOutcome outcome;
  outcome.tree = walked.tree;
  outcome.files = walked.files;
  outcome.bytes = walked.bytes;
  outcome.unchanged = stored->latest && stored->latest->tree_hash == walked.tree;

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

// A snapshot that writes no checkpoint row (a tool call's, or one of an unchanged folder) looks up the latest
// row and appends its revision under one hold of the database, in one transaction: one commit.
std::expected<CheckpointService::StoredSteps, CheckpointError> CheckpointService::latest_with_revision(
    const SnapshotRequest& request, const objects::ObjectId& tree) {
  using store::sqlite::Transaction;
  const bool revise = request.session_id && request.revision_kind;
  auto stored = db_->with([&](store::sqlite::Connection& conn,
                              const common::Clock& clock) -> std::expected<StoredSteps, store::StoreError> {
    auto tx = Transaction::begin(conn, revise ? Transaction::Kind::immediate : Transaction::Kind::deferred);
    if (!tx) return std::unexpected(store::StoreError::sqlite(std::move(tx.error())));
    StoredSteps steps;
    auto latest = store::CheckpointStore(conn, clock).latest(workspace_, folder_);
    if (!latest) return std::unexpected(std::move(latest.error()));
    steps.latest = std::move(*latest);
    const bool unchanged = steps.latest && steps.latest->tree_hash == tree;
    if (revise && (unchanged || !request.record)) {
      auto revision = store::RevisionStore(conn, clock).append(snapshot_revision(*request.session_id, request, tree));
      if (!revision) return std::unexpected(std::move(revision.error()));
      steps.revision = std::move(*revision);
    }
    if (auto done = tx->commit(); !done) return std::unexpected(store::StoreError::sqlite(std::move(done.error())));
    return steps;
  });
  if (!stored) return std::unexpected(CheckpointError::store(std::move(stored.error())));
  return std::move(*stored);
}

std::expected<store::CheckpointRow, CheckpointError> CheckpointService::insert_checkpoint(
    const SnapshotRequest& request, const WalkOutput& walked, const std::optional<store::CheckpointRow>& latest) {
  std::optional<std::int64_t> change_count;
  if (latest) {
    std::lock_guard lock(mutex_);
    auto changes = compare_trees(walker_->store(), latest->tree_hash, walked.tree);
    if (!changes) return std::unexpected(CheckpointError::object(changes.error()));
    change_count = static_cast<std::int64_t>(changes->size());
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
  return checkpoints(*db_, [&](store::CheckpointStore& s) { return s.insert(row); });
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
  const store::NewRevision revision = snapshot_revision(session, request, tree);
  return revisions(*db_, [&](store::RevisionStore& s) { return s.append(revision); });
}

std::expected<store::RevisionRow, CheckpointError> CheckpointService::append_revision(
    const common::SessionId& session, const common::TurnId& turn, const objects::ObjectId& tree,
    store::RevisionKind kind, const std::optional<common::RevisionId>& restored_from) {
  store::NewRevision revision{
      .session_id = session, .turn_id = turn, .tree_hash = tree, .kind = kind, .target_dir = folder_};
  if (restored_from) revision.restored_from(*restored_from);
  return revisions(*db_, [&](store::RevisionStore& s) { return s.append(revision); });
}

}  // namespace vantro::checkpoint
