#pragma once
// The checkpoint service of one workspace folder: snapshots into the shadow repository with their
// checkpoint and revision rows, queries over them, and the operations that write earlier states back
// (restore, restore_file, undo, redo, revert_file).
//
// Two locks, never nested: the service mutex (the walker, its caches and the shadow repository's
// object store) and the state database's own lock, taken inside each store call only. Around them, each
// writing operation holds the folder's writing lock from start to end, shared by every service of that
// folder in the process, so that two of them never interleave their writes and snapshots. Every writing
// operation is framed by a `pre_restore` snapshot (the way back) and a `restore` snapshot; files are
// written beneath the folder without following any link, through a temporary file and a rename.
//
// The snapshot before a tool call stores its objects at once and holds its revision row in memory; the next
// write of the service (the snapshot after the call, a failed walk included), every read of revisions and the
// service's end append it first, so a call costs one commit and the rows read as if each were written at once.
// A small third lock guards what is held; it is taken alone or inside the database's lock, never around it.

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vantro/checkpoint/compare.hpp"
#include "vantro/checkpoint/error.hpp"
#include "vantro/checkpoint/walker.hpp"
#include "vantro/common/clock.hpp"
#include "vantro/common/ids.hpp"
#include "vantro/store/checkpoint.hpp"
#include "vantro/store/revision.hpp"

namespace vantro::state {
class StateDb;
}

namespace vantro::checkpoint {

struct SnapshotRequest {
  std::optional<std::string> tool_call_id{};
  std::optional<std::string> tool_name{};
  std::optional<std::string> label{};
  bool record = false;  // write a checkpoint row when the tree differs from the latest one
  std::optional<common::SessionId> session_id{};
  std::optional<common::SessionId> root_session_id{};
  std::optional<common::TurnId> turn_id{};
  store::Trigger trigger = store::Trigger::manual;
  std::optional<store::RevisionKind> revision_kind{};  // with a session id: append a revision of this kind
  // Without `record`: the revision, stamped with this snapshot's time, is appended with the service's next write
  // (the tool call's snapshot after it) instead of a write of its own.
  bool hold_revision = false;
  // The snapshots of a restore or undo are its way back: taken whatever the folder's size, since the walk
  // has stored its files already.
  bool past_budget = false;

  SnapshotRequest with_label(std::optional<std::string> new_label) const {
    SnapshotRequest copy = *this;
    copy.label = std::move(new_label);
    return copy;
  }
};

struct SnapshotOutcome {
  std::optional<store::CheckpointRow> checkpoint{};
  objects::ObjectId tree{};
  std::vector<SkippedPath> skipped{};
  std::optional<store::RevisionRow> revision{};
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  // Equal to the latest checkpoint's tree; without `record`, the tree as the service last read or wrote it.
  bool unchanged = false;
  bool held = false;  // the revision waits for the service's next write
};

struct RestoreResult {
  std::optional<common::CheckpointId> before_checkpoint_id{};
  std::optional<common::CheckpointId> after_checkpoint_id{};
  std::vector<std::string> written{};
  std::vector<std::string> deleted{};
  std::vector<std::string> kept{};
  std::vector<std::string> delete_failed{};
};

using TreeSide = std::optional<std::pair<objects::ObjectId, objects::TreeEntryKind>>;

struct TurnFileState {
  TreeSide before;
  TreeSide after;
  bool changed_since = false;
};
using TurnStates = std::map<std::string, TurnFileState>;

struct UndoState {
  std::optional<common::TurnId> undoable_turn{};
  bool can_redo = false;
  std::vector<common::TurnId> undone_turns{};  // whose last undo was not redone, oldest first
};

struct FileRevertResult {
  std::string path{};
  store::RevisionRow revision{};
  RestoreResult restore;
  bool existed_before = false;
};

enum class Side { before, after };

class CheckpointService {
 public:
  CheckpointService(std::string folder, std::shared_ptr<const state::StateDb> db,
                    std::unique_ptr<SnapshotWalker> walker, common::WorkspaceId workspace);
  ~CheckpointService();

  const std::string& folder() const { return folder_; }
  const common::WorkspaceId& workspace_id() const { return workspace_; }

  // Walks the folder; writes a checkpoint row when asked and the tree differs from the latest row
  // of the folder; appends a revision when the request names a session and a revision kind. Revisions held
  // by earlier snapshots are appended first, in the same transaction, also when the walk fails.
  [[nodiscard]] std::expected<SnapshotOutcome, CheckpointError> snapshot(const SnapshotRequest& request,
                                                                         SnapshotProgress& progress = no_progress(),
                                                                         const CancelCheck& cancel = never_cancel());
  // snapshot() in two steps: the walk, which writes objects and no row, and the rows of that walk, stored before
  // the caller walks the folder again.
  [[nodiscard]] std::expected<WalkOutput, CheckpointError> walk(SnapshotProgress& progress = no_progress(),
                                                                const CancelCheck& cancel = never_cancel(),
                                                                bool past_budget = false);
  [[nodiscard]] std::expected<SnapshotOutcome, CheckpointError> store_walk(
      const SnapshotRequest& request, std::expected<WalkOutput, CheckpointError> walked);
  [[nodiscard]] std::expected<store::RevisionRow, CheckpointError> append_snapshot_revision(
      const common::SessionId& session, const SnapshotRequest& request, const objects::ObjectId& tree);

  // Appends the revisions held by earlier snapshots; every operation that reads revisions does so first.
  [[nodiscard]] std::expected<void, CheckpointError> store_held();

  // Queries. `changes` and `file_diff_live` walk the folder (objects only, no rows).
  [[nodiscard]] std::expected<std::vector<TreeChange>, CheckpointError> changes(const common::CheckpointId& id);
  [[nodiscard]] std::expected<std::vector<TreeChange>, CheckpointError> diff(const common::CheckpointId& previous,
                                                                             const common::CheckpointId& id);
  [[nodiscard]] std::expected<std::optional<std::string>, CheckpointError> file_diff(
      const common::CheckpointId& previous, const common::CheckpointId& id, const std::string& path);
  [[nodiscard]] std::expected<std::optional<std::string>, CheckpointError> file_diff_live(
      const common::CheckpointId& id, const std::string& path);
  // The row, refused (Invalid) when it belongs to another folder; NotFound when missing.
  [[nodiscard]] std::expected<store::CheckpointRow, CheckpointError> load_checkpoint(const common::CheckpointId& id);
  [[nodiscard]] std::expected<TurnStates, CheckpointError> turn_file_states(const common::TurnId& turn);
  // The same for an operation of `session`: Invalid when the turn is another session's or changed another
  // folder, whose files would otherwise be written over, or shown as, this folder's.
  [[nodiscard]] std::expected<TurnStates, CheckpointError> own_turn_file_states(const common::SessionId& session,
                                                                                const common::TurnId& turn);
  // Invalid, as own_turn_file_states, for a turn of another session or folder.
  [[nodiscard]] std::expected<std::optional<std::string>, CheckpointError> turn_diff(const common::SessionId& session,
                                                                                     const common::TurnId& turn,
                                                                                     const std::string& path);

  // Writing operations.
  [[nodiscard]] std::expected<RestoreResult, CheckpointError> restore(const common::CheckpointId& id,
                                                                      bool delete_added);
  [[nodiscard]] std::expected<RestoreResult, CheckpointError> restore_file(const common::CheckpointId& id,
                                                                           const std::string& path);
  [[nodiscard]] std::expected<RestoreResult, CheckpointError> undo(const common::SessionId& session,
                                                                   const common::TurnId& turn, bool delete_added,
                                                                   bool force);
  [[nodiscard]] std::expected<RestoreResult, CheckpointError> redo(const common::SessionId& session, bool delete_added,
                                                                   bool force);
  [[nodiscard]] std::expected<FileRevertResult, CheckpointError> revert_file(const common::SessionId& session,
                                                                             const common::TurnId& turn,
                                                                             const std::string& path, bool force);
  [[nodiscard]] std::expected<UndoState, CheckpointError> undo_state(const common::SessionId& session);

  // Called with the writing lock held (undo, redo, revert_file).
  [[nodiscard]] std::expected<RestoreResult, CheckpointError> apply_turn_states(const TurnStates& states, Side side,
                                                                                bool delete_added, bool force);
  // Writes one entry of the shadow repository at the relative path; Io when a folder on the way is a
  // link or the write fails, Object when the blob cannot be read.
  [[nodiscard]] std::expected<void, CheckpointError> write_entry(const std::string& path, const objects::ObjectId& id,
                                                                 objects::TreeEntryKind kind);
  // True (and the path listed as kept) when a file stands at the path that the live tree does not hold.
  bool keep_uncaptured(const std::string& path, bool captured, RestoreResult& result);
  // Removes (or, without delete_added, keeps) one file and records its path in one of the lists.
  void remove_extra(const std::string& path, bool delete_added, RestoreResult& result);
  [[nodiscard]] std::expected<store::RevisionRow, CheckpointError> append_revision(
      const common::SessionId& session, const common::TurnId& turn, const objects::ObjectId& tree,
      store::RevisionKind kind, const std::optional<common::RevisionId>& restored_from);

 private:
  struct HeldRevision {
    store::NewRevision revision;
    common::Clock::WallTime taken_at;
  };
  // The held revisions, taken out under the database's lock to be written; put back in front when that fails.
  std::vector<HeldRevision> take_held();
  void put_back_held(std::vector<HeldRevision> held);
  static bool drop_gone_sessions(store::sqlite::Connection& conn, const common::Clock& clock,
                                 std::vector<HeldRevision>& held);
  // `write(held)` with the held revisions taken out, under the database's lock; when it fails, once more
  // without the rows of sessions gone meanwhile, and what is left is put back when that fails too.
  template <class Write>
  auto write_with_held(store::sqlite::Connection& conn, const common::Clock& clock, Write write);
  static std::expected<void, store::StoreError> append_held(store::sqlite::Connection& conn,
                                                            const std::vector<HeldRevision>& held);
  static std::expected<void, store::StoreError> append_held_alone(store::sqlite::Connection& conn,
                                                                  const std::vector<HeldRevision>& held);
  [[nodiscard]] std::expected<SnapshotOutcome, CheckpointError> hold_snapshot(const SnapshotRequest& request,
                                                                              WalkOutput walked);
  void note_latest(const std::optional<objects::ObjectId>& tree);
  // Makes the objects written since the last call durable, before a row that names them is written.
  [[nodiscard]] std::expected<void, CheckpointError> sync_written();
  // What a snapshot stored besides its walk before it writes a checkpoint row of its own.
  struct StoredSteps {
    std::optional<store::CheckpointRow> latest{};  // read only when the snapshot may write a row
    std::optional<objects::ObjectId> latest_tree{};
    std::optional<store::RevisionRow> revision{};  // appended already when no row of its own comes first
  };
  [[nodiscard]] std::expected<StoredSteps, CheckpointError> latest_with_revision(const SnapshotRequest& request,
                                                                                 const objects::ObjectId& tree);
  // Its transaction, the held revisions first. A snapshot that writes no checkpoint row takes the latest row's
  // tree as the service knows it (`known`), when it does, instead of reading the row.
  [[nodiscard]] std::expected<StoredSteps, store::StoreError> store_steps(
      store::sqlite::Connection& conn, const common::Clock& clock, const SnapshotRequest& request,
      const objects::ObjectId& tree, const std::vector<HeldRevision>& held,
      const std::optional<std::optional<objects::ObjectId>>& known);
  [[nodiscard]] std::expected<store::CheckpointRow, CheckpointError> insert_checkpoint(
      const SnapshotRequest& request, const WalkOutput& walked, const std::optional<store::CheckpointRow>& latest);
  store::NewRevision snapshot_revision(const common::SessionId& session, const SnapshotRequest& request,
                                       const objects::ObjectId& tree) const;
  [[nodiscard]] std::expected<objects::ObjectId, CheckpointError> live_tree();
  [[nodiscard]] std::expected<std::optional<objects::TreeEntry>, CheckpointError> lookup(const objects::ObjectId& tree,
                                                                                         const std::string& path);
  [[nodiscard]] std::expected<std::pair<store::CheckpointRow, store::CheckpointRow>, CheckpointError> load_pair(
      const common::CheckpointId& previous, const common::CheckpointId& id);
  [[nodiscard]] std::expected<SnapshotOutcome, CheckpointError> restore_snapshot(store::Trigger trigger,
                                                                                 std::optional<std::string> label);
  // The entries of the live tree that can stand in the way of writing `paths`: a file where a folder on the
  // way must be, and everything in a folder where one of the paths must be a file.
  [[nodiscard]] std::expected<FlatTree, CheckpointError> entries_in_the_way(const objects::ObjectId& live,
                                                                            const std::vector<std::string>& paths);
  // Removes those of them that stand in the way of writing `path` (they are in the pre_restore snapshot),
  // whatever delete_added says, and records them in `cleared`.
  void clear_way(const std::string& path, const FlatTree& live, std::set<std::string>& cleared, RestoreResult& result);

  std::string folder_{};
  std::shared_ptr<const state::StateDb> db_{};
  std::mutex mutex_{};
  std::unique_ptr<SnapshotWalker> walker_{};
  common::WorkspaceId workspace_{};
  std::shared_ptr<std::mutex> writing_{};
  // Taken alone or inside the database's lock, never around it nor with the service mutex; guards the two below.
  std::mutex held_mutex_{};
  std::vector<HeldRevision> held_{};
  std::optional<std::optional<objects::ObjectId>> latest_tree_{};  // the latest row's tree as last read or written
};

}  // namespace vantro::checkpoint
