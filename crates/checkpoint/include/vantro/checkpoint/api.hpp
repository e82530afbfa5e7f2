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
#include "vantro/codec/declared_codec.hpp"
#include "vantro/codec/describe.hpp"
#include "vantro/codec/timestamp.hpp"
#include "vantro/common/ids.hpp"
#include "vantro/common/ids_json.hpp"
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

constexpr auto describe(codec::tag_t<ChangeKind>) {
  return codec::unit_enum<ChangeKind>("ChangeKind", "added", "removed", "modified", "mode_changed");
}

namespace api {

// The records below share one JSON form with every peer: keys in declaration order, a member that holds
// its default (none, false, an empty list, `previous`) left out unless the record always writes it, and
// read back from a missing key, null (for optional members) or an array that ends before it.

enum class CheckpointDiffRef { previous, live };
constexpr auto describe(codec::tag_t<CheckpointDiffRef>) {
  return codec::unit_enum<CheckpointDiffRef>("CheckpointDiffRef", "previous", "live");
}

struct CheckpointListReq {
  common::WorkspaceId workspace_id{};
  bool all_branches = false;
  bool turn_level_only = false;
  std::optional<std::uint32_t> limit{};
  std::optional<std::uint32_t> offset{};
  friend bool operator==(const CheckpointListReq&, const CheckpointListReq&) = default;
};
constexpr auto describe(codec::tag_t<CheckpointListReq>) {
  using namespace codec;
  using R = CheckpointListReq;
  return record<R>("CheckpointListReq", required("workspace_id", &R::workspace_id),
                   omissible("all_branches", &R::all_branches), omissible("turn_level_only", &R::turn_level_only),
                   omissible("limit", &R::limit), omissible("offset", &R::offset));
}
struct CheckpointTakeReq {
  common::WorkspaceId workspace_id{};
  std::optional<std::string> label{};
  friend bool operator==(const CheckpointTakeReq&, const CheckpointTakeReq&) = default;
};
constexpr auto describe(codec::tag_t<CheckpointTakeReq>) {
  using namespace codec;
  using R = CheckpointTakeReq;
  return record<R>("CheckpointTakeReq", required("workspace_id", &R::workspace_id), omissible("label", &R::label));
}
struct CheckpointChangesReq {
  common::WorkspaceId workspace_id{};
  std::string checkpoint_id{};
  CheckpointDiffRef reference = CheckpointDiffRef::previous;
  friend bool operator==(const CheckpointChangesReq&, const CheckpointChangesReq&) = default;
};
constexpr auto describe(codec::tag_t<CheckpointChangesReq>) {
  using namespace codec;
  using R = CheckpointChangesReq;
  return record<R>("CheckpointChangesReq", required("workspace_id", &R::workspace_id),
                   required("checkpoint_id", &R::checkpoint_id),
                   defaulted("reference", &R::reference).omit_when_default());
}
struct CheckpointDiffReq {
  common::WorkspaceId workspace_id{};
  std::string checkpoint_id{};
  std::string path{};
  CheckpointDiffRef reference = CheckpointDiffRef::previous;
  friend bool operator==(const CheckpointDiffReq&, const CheckpointDiffReq&) = default;
};
constexpr auto describe(codec::tag_t<CheckpointDiffReq>) {
  using namespace codec;
  using R = CheckpointDiffReq;
  return record<R>("CheckpointDiffReq", required("workspace_id", &R::workspace_id),
                   required("checkpoint_id", &R::checkpoint_id), required("path", &R::path),
                   defaulted("reference", &R::reference).omit_when_default());
}
struct CheckpointRestoreReq {
  common::WorkspaceId workspace_id{};
  std::string checkpoint_id{};
  bool delete_added = false;
  friend bool operator==(const CheckpointRestoreReq&, const CheckpointRestoreReq&) = default;
};
constexpr auto describe(codec::tag_t<CheckpointRestoreReq>) {
  using namespace codec;
  using R = CheckpointRestoreReq;
  return record<R>("CheckpointRestoreReq", required("workspace_id", &R::workspace_id),
                   required("checkpoint_id", &R::checkpoint_id), omissible("delete_added", &R::delete_added));
}
struct CheckpointRestoreFileReq {
  common::WorkspaceId workspace_id{};
  std::string checkpoint_id{};
  std::string path{};
  friend bool operator==(const CheckpointRestoreFileReq&, const CheckpointRestoreFileReq&) = default;
};
constexpr auto describe(codec::tag_t<CheckpointRestoreFileReq>) {
  using namespace codec;
  using R = CheckpointRestoreFileReq;
  return record<R>("CheckpointRestoreFileReq", required("workspace_id", &R::workspace_id),
                   required("checkpoint_id", &R::checkpoint_id), required("path", &R::path));
}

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
  friend bool operator==(const CheckpointEntry&, const CheckpointEntry&) = default;

  static CheckpointEntry from_row(const store::CheckpointRow& row, const std::optional<std::string>& current_branch,
                                  std::optional<std::int64_t> change_count);
};
// The last member is required, so an array form always carries every element (null for none).
constexpr auto describe(codec::tag_t<CheckpointEntry>) {
  using namespace codec;
  using R = CheckpointEntry;
  return record<R>("CheckpointEntry", required("checkpoint_id", &R::checkpoint_id),
                   required("created_at", &R::created_at), required("trigger", &R::trigger),
                   omissible("branch", &R::branch), omissible("head", &R::head), omissible("label", &R::label),
                   omissible("file_count", &R::file_count), omissible("change_count", &R::change_count),
                   omissible("session_id", &R::session_id), omissible("turn_id", &R::turn_id),
                   omissible("tool_name", &R::tool_name), required("on_current_branch", &R::on_current_branch));
}
struct CheckpointTimeline {
  std::vector<CheckpointEntry> entries{};  // newest first
  std::uint32_t total = 0;
  std::optional<std::string> current_branch{};
  std::uint32_t other_branches = 0;
  friend bool operator==(const CheckpointTimeline&, const CheckpointTimeline&) = default;
};
constexpr auto describe(codec::tag_t<CheckpointTimeline>) {
  using namespace codec;
  using R = CheckpointTimeline;
  return record<R>("CheckpointTimeline", required("entries", &R::entries), required("total", &R::total),
                   omissible("current_branch", &R::current_branch), required("other_branches", &R::other_branches));
}
struct CheckpointTakeResult {
  std::optional<CheckpointEntry> entry{};
  std::vector<std::string> skipped{};
  friend bool operator==(const CheckpointTakeResult&, const CheckpointTakeResult&) = default;
};
constexpr auto describe(codec::tag_t<CheckpointTakeResult>) {
  using namespace codec;
  using R = CheckpointTakeResult;
  return record<R>("CheckpointTaken", omissible("entry", &R::entry), omissible("skipped", &R::skipped));
}
struct ChangedFile {
  std::string path{};
  ChangeKind change = ChangeKind::modified;
  bool uncertain = false;
  std::optional<std::string> renamed_from{};
  std::optional<std::uint32_t> added_lines{};
  std::optional<std::uint32_t> removed_lines{};
  friend bool operator==(const ChangedFile&, const ChangedFile&) = default;

  static ChangedFile from_change(const TreeChange& change);
};
constexpr auto describe(codec::tag_t<ChangedFile>) {
  using namespace codec;
  using R = ChangedFile;
  return record<R>("ChangedFile", required("path", &R::path), required("change", &R::change),
                   omissible("uncertain", &R::uncertain), omissible("renamed_from", &R::renamed_from),
                   omissible("added_lines", &R::added_lines), omissible("removed_lines", &R::removed_lines));
}
struct CheckpointChanges {
  std::string checkpoint_id{};
  std::vector<ChangedFile> files{};
  std::uint32_t file_count = 0;
  friend bool operator==(const CheckpointChanges&, const CheckpointChanges&) = default;
};
constexpr auto describe(codec::tag_t<CheckpointChanges>) {
  using namespace codec;
  using R = CheckpointChanges;
  return record<R>("CheckpointChanges", required("checkpoint_id", &R::checkpoint_id), required("files", &R::files),
                   required("file_count", &R::file_count));
}
struct FileDiff {
  std::string path{};
  std::optional<std::string> unified{};
  friend bool operator==(const FileDiff&, const FileDiff&) = default;
};
constexpr auto describe(codec::tag_t<FileDiff>) {
  using namespace codec;
  return record<FileDiff>("FileDiff", required("path", &FileDiff::path), omissible("unified", &FileDiff::unified));
}
struct RestoreResult {
  std::optional<std::string> before_checkpoint_id{};
  std::optional<std::string> after_checkpoint_id{};
  std::vector<std::string> written{};
  std::vector<std::string> deleted{};
  std::vector<std::string> kept{};
  std::vector<std::string> delete_failed{};
  friend bool operator==(const RestoreResult&, const RestoreResult&) = default;

  static RestoreResult from_outcome(checkpoint::RestoreResult outcome);
};
constexpr auto describe(codec::tag_t<RestoreResult>) {
  using namespace codec;
  using R = RestoreResult;
  return record<R>("RestoreResult", omissible("before_checkpoint_id", &R::before_checkpoint_id),
                   omissible("after_checkpoint_id", &R::after_checkpoint_id), required("written", &R::written),
                   required("deleted", &R::deleted), required("kept", &R::kept),
                   omissible("delete_failed", &R::delete_failed));
}

struct TurnDiffReq {
  common::SessionId session_id{};
  common::TurnId turn_id{};
  std::string path{};
  friend bool operator==(const TurnDiffReq&, const TurnDiffReq&) = default;
};
constexpr auto describe(codec::tag_t<TurnDiffReq>) {
  using namespace codec;
  using R = TurnDiffReq;
  return record<R>("TurnDiffReq", required("session_id", &R::session_id), required("turn_id", &R::turn_id),
                   required("path", &R::path));
}
struct UndoReq {
  common::SessionId session_id{};
  common::TurnId turn_id{};
  bool delete_added = false;
  bool force = false;
  friend bool operator==(const UndoReq&, const UndoReq&) = default;
};
constexpr auto describe(codec::tag_t<UndoReq>) {
  using namespace codec;
  using R = UndoReq;
  return record<R>("UndoReq", required("session_id", &R::session_id), required("turn_id", &R::turn_id),
                   omissible("delete_added", &R::delete_added), omissible("force", &R::force));
}
// The session of a redo travels beside this record, as the operation's own argument.
struct RedoReq {
  bool delete_added = false;
  bool force = false;
  friend bool operator==(const RedoReq&, const RedoReq&) = default;
};
constexpr auto describe(codec::tag_t<RedoReq>) {
  using namespace codec;
  return record<RedoReq>("RedoReq", omissible("delete_added", &RedoReq::delete_added),
                         omissible("force", &RedoReq::force));
}
struct RevertFileReq {
  common::SessionId session_id{};
  common::TurnId turn_id{};
  std::string path{};
  bool force = false;
  friend bool operator==(const RevertFileReq&, const RevertFileReq&) = default;
};
constexpr auto describe(codec::tag_t<RevertFileReq>) {
  using namespace codec;
  using R = RevertFileReq;
  return record<R>("RevertFileReq", required("session_id", &R::session_id), required("turn_id", &R::turn_id),
                   required("path", &R::path), omissible("force", &R::force));
}
// `files` in byte order of their paths; a file changed again after the turn is marked uncertain.
struct TurnChanges {
  common::TurnId turn_id{};
  std::vector<ChangedFile> files{};
  bool settled = false;  // the turn has a turn_end revision
  friend bool operator==(const TurnChanges&, const TurnChanges&) = default;
};
constexpr auto describe(codec::tag_t<TurnChanges>) {
  using namespace codec;
  using R = TurnChanges;
  return record<R>("TurnChanges", required("turn_id", &R::turn_id), required("files", &R::files),
                   required("settled", &R::settled));
}
// `undone_turns`: the turns whose last undo was not redone, oldest first; a view marks them as undone.
struct UndoStateView {
  std::optional<common::TurnId> undoable_turn{};
  bool can_redo = false;
  std::vector<common::TurnId> undone_turns{};
  friend bool operator==(const UndoStateView&, const UndoStateView&) = default;
};
constexpr auto describe(codec::tag_t<UndoStateView>) {
  using namespace codec;
  using R = UndoStateView;
  return record<R>("UndoStateView", omissible("undoable_turn", &R::undoable_turn), required("can_redo", &R::can_redo),
                   omissible("undone_turns", &R::undone_turns));
}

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

// Their codecs are compiled once, in src/api_codecs.cpp.
VANTRO_CODEC_DECLARE(vantro::checkpoint::api::CheckpointListReq);
VANTRO_CODEC_DECLARE(vantro::checkpoint::api::CheckpointTakeReq);
VANTRO_CODEC_DECLARE(vantro::checkpoint::api::CheckpointChangesReq);
VANTRO_CODEC_DECLARE(vantro::checkpoint::api::CheckpointDiffReq);
VANTRO_CODEC_DECLARE(vantro::checkpoint::api::CheckpointRestoreReq);
VANTRO_CODEC_DECLARE(vantro::checkpoint::api::CheckpointRestoreFileReq);
VANTRO_CODEC_DECLARE(vantro::checkpoint::api::CheckpointEntry);
VANTRO_CODEC_DECLARE(vantro::checkpoint::api::CheckpointTimeline);
VANTRO_CODEC_DECLARE(vantro::checkpoint::api::CheckpointTakeResult);
VANTRO_CODEC_DECLARE(vantro::checkpoint::api::ChangedFile);
VANTRO_CODEC_DECLARE(vantro::checkpoint::api::CheckpointChanges);
VANTRO_CODEC_DECLARE(vantro::checkpoint::api::FileDiff);
VANTRO_CODEC_DECLARE(vantro::checkpoint::api::RestoreResult);
VANTRO_CODEC_DECLARE(vantro::checkpoint::api::TurnDiffReq);
VANTRO_CODEC_DECLARE(vantro::checkpoint::api::UndoReq);
VANTRO_CODEC_DECLARE(vantro::checkpoint::api::RedoReq);
VANTRO_CODEC_DECLARE(vantro::checkpoint::api::RevertFileReq);
VANTRO_CODEC_DECLARE(vantro::checkpoint::api::TurnChanges);
VANTRO_CODEC_DECLARE(vantro::checkpoint::api::UndoStateView);
