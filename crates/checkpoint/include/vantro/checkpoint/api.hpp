#pragma once
// The engine's checkpoint (timeline) and revision operations: their request and reply records,
// the two service interfaces in slot order, and their implementations over the router.
// Every operation blocks its caller and fails with the engine's error envelope.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vantro/checkpoint/compare.hpp"
#include "vantro/common/ids.hpp"
#include "vantro/transcript/api_error.hpp"
#include "vantro/store/checkpoint.hpp"
#include "vantro/store/timestamp.hpp"

namespace vantro::state {
class StateDb;
}

namespace vantro::checkpoint {

class CheckpointRouter;
struct CheckpointError;
struct RestoreResult;

namespace api {

enum class CheckpointDiffRef { previous, live };

struct CheckpointListReq {
  common::WorkspaceId workspace_id{};
  bool all_branches = false;
  bool turn_level_only = false;
  std::optional<std::uint32_t> limit{};
  std::optional<std::uint32_t> offset{};
};
struct CheckpointTakeReq {
  common::WorkspaceId workspace_id{};
  std::optional<std::string> label{};
};
struct CheckpointChangesReq {
  common::WorkspaceId workspace_id{};
  std::string checkpoint_id{};
  CheckpointDiffRef reference = CheckpointDiffRef::previous;
};
struct CheckpointDiffReq {
  common::WorkspaceId workspace_id{};
  std::string checkpoint_id{};
  std::string path{};
  CheckpointDiffRef reference = CheckpointDiffRef::previous;
};
struct CheckpointRestoreReq {
  common::WorkspaceId workspace_id{};
  std::string checkpoint_id{};
  bool delete_added = false;
};
struct CheckpointRestoreFileReq {
  common::WorkspaceId workspace_id{};
  std::string checkpoint_id{};
  std::string path{};
};

struct CheckpointEntry {
  std::string checkpoint_id{};
  store::Timestamp created_at{};
  store::Trigger trigger = store::Trigger::manual;
  std::optional<std::string> branch{};
  std::optional<std::string> head{};  // first 7 characters
  std::optional<std::string> label{};
  std::optional<std::uint32_t> file_count{};
  std::optional<std::uint32_t> change_count{};
  std::optional<common::SessionId> session_id{};
  std::optional<common::TurnId> turn_id{};
  std::optional<std::string> tool_name{};
  bool on_current_branch = false;

  static CheckpointEntry from_row(const store::CheckpointRow& row, const std::optional<std::string>& current_branch,
                                  std::optional<std::int64_t> change_count);
};
struct CheckpointTimeline {
  std::vector<CheckpointEntry> entries{};  // newest first
  std::uint32_t total = 0;
  std::uint32_t other_branches = 0;
  std::optional<std::string> current_branch{};
};
struct CheckpointTakeResult {
  std::optional<CheckpointEntry> entry{};
  std::vector<std::string> skipped{};
};
struct ChangedFile {
  std::string path{};
  ChangeKind change = ChangeKind::modified;
  std::optional<std::string> renamed_from{};
  std::optional<std::uint32_t> added_lines{};
  std::optional<std::uint32_t> removed_lines{};
  bool uncertain = false;

  static ChangedFile from_change(const TreeChange& change);
};
struct CheckpointChanges {
  std::string checkpoint_id{};
  std::vector<ChangedFile> files{};
  std::uint32_t file_count = 0;
};
struct FileDiff {
  std::string path{};
  std::optional<std::string> unified{};
};
struct RestoreResult {
  std::optional<std::string> before_checkpoint_id{};
  std::optional<std::string> after_checkpoint_id{};
  std::vector<std::string> written{};
  std::vector<std::string> deleted{};
  std::vector<std::string> kept{};
  std::vector<std::string> delete_failed{};

  static RestoreResult from_outcome(checkpoint::RestoreResult outcome);
};

struct TurnDiffReq {
  common::SessionId session_id{};
  common::TurnId turn_id{};
  std::string path{};
};
struct UndoReq {
  common::SessionId session_id{};
  common::TurnId turn_id{};
  bool delete_added = false;
  bool force = false;
};
struct RedoReq {
  bool delete_added = false;
  bool force = false;
};
struct RevertFileReq {
  common::SessionId session_id{};
  common::TurnId turn_id{};
  std::string path{};
  bool force = false;
};
struct TurnChanges {
  common::TurnId turn_id{};
  std::vector<std::string> files{};  // byte order
  bool settled = false;              // the turn has a turn_end revision
};
struct UndoStateView {
  std::optional<common::TurnId> undoable_turn{};
  bool can_redo = false;
};

template <class T>
using Reply = std::expected<T, transcript::ApiError>;

class CheckpointApi {
 public:
  virtual ~CheckpointApi() = default;
  [[nodiscard]] virtual Reply<CheckpointTimeline> checkpoint_list(const CheckpointListReq& req) = 0;
  [[nodiscard]] virtual Reply<CheckpointTakeResult> checkpoint_take(const CheckpointTakeReq& req) = 0;
  [[nodiscard]] virtual Reply<CheckpointChanges> checkpoint_changes(const CheckpointChangesReq& req) = 0;
  [[nodiscard]] virtual Reply<FileDiff> checkpoint_diff(const CheckpointDiffReq& req) = 0;
  [[nodiscard]] virtual Reply<RestoreResult> checkpoint_restore(const CheckpointRestoreReq& req) = 0;
  [[nodiscard]] virtual Reply<RestoreResult> checkpoint_restore_file(const CheckpointRestoreFileReq& req) = 0;
};

class RevisionApi {
 public:
  virtual ~RevisionApi() = default;
  [[nodiscard]] virtual Reply<TurnChanges> turn_changes(const common::SessionId& session,
                                                        const common::TurnId& turn) = 0;
  [[nodiscard]] virtual Reply<FileDiff> turn_diff(const TurnDiffReq& req) = 0;
  [[nodiscard]] virtual Reply<UndoStateView> undo_state(const common::SessionId& session) = 0;
  [[nodiscard]] virtual Reply<RestoreResult> undo(const UndoReq& req) = 0;
  [[nodiscard]] virtual Reply<RestoreResult> redo(const common::SessionId& session, const RedoReq& req) = 0;
  [[nodiscard]] virtual Reply<RestoreResult> revert_file(const RevertFileReq& req) = 0;
};

// Checkpoint errors in the envelope: FilesChanged -> conflict `checkpoint_files_changed` with
// details.paths, Invalid -> `checkpoint_invalid`, NotFound -> not found of kind "checkpoint", the
// rest internal with a fresh incident id (logged).
transcript::ApiError from_checkpoint(const CheckpointError& error);
// The same for revision operations (`revision_files_changed`, `revision_invalid`, kind "revision").
transcript::ApiError revision_error_to_api(const CheckpointError& error);

class TimelineService final : public CheckpointApi {
 public:
  TimelineService(std::shared_ptr<const state::StateDb> db, std::shared_ptr<CheckpointRouter> router)
      : db_(std::move(db)), router_(std::move(router)) {}
  [[nodiscard]] Reply<CheckpointTimeline> checkpoint_list(const CheckpointListReq& req) override;
  [[nodiscard]] Reply<CheckpointTakeResult> checkpoint_take(const CheckpointTakeReq& req) override;
  [[nodiscard]] Reply<CheckpointChanges> checkpoint_changes(const CheckpointChangesReq& req) override;
  [[nodiscard]] Reply<FileDiff> checkpoint_diff(const CheckpointDiffReq& req) override;
  [[nodiscard]] Reply<RestoreResult> checkpoint_restore(const CheckpointRestoreReq& req) override;
  [[nodiscard]] Reply<RestoreResult> checkpoint_restore_file(const CheckpointRestoreFileReq& req) override;

 private:
  std::shared_ptr<const state::StateDb> db_;
  std::shared_ptr<CheckpointRouter> router_;
};

class RevisionService final : public RevisionApi {
 public:
  RevisionService(std::shared_ptr<const state::StateDb> db, std::shared_ptr<CheckpointRouter> router)
      : db_(std::move(db)), router_(std::move(router)) {}
  [[nodiscard]] Reply<TurnChanges> turn_changes(const common::SessionId& session, const common::TurnId& turn) override;
  [[nodiscard]] Reply<FileDiff> turn_diff(const TurnDiffReq& req) override;
  [[nodiscard]] Reply<UndoStateView> undo_state(const common::SessionId& session) override;
  [[nodiscard]] Reply<RestoreResult> undo(const UndoReq& req) override;
  [[nodiscard]] Reply<RestoreResult> redo(const common::SessionId& session, const RedoReq& req) override;
  [[nodiscard]] Reply<RestoreResult> revert_file(const RevertFileReq& req) override;

 private:
  std::shared_ptr<const state::StateDb> db_;
  std::shared_ptr<CheckpointRouter> router_;
};

}  // namespace api
}  // namespace vantro::checkpoint
