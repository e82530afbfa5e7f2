#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/common/ids.hpp"
#include "vantro/objects/object_id.hpp"
#include "vantro/store/error.hpp"
#include "vantro/store/timestamp.hpp"

namespace vantro::common {
class Clock;
}

namespace vantro::store {

namespace sqlite {
class Connection;
}

enum class RevisionKind { turn_start, turn_end, pre_tool, post_tool, undo, redo, file_revert };
inline constexpr std::array<std::string_view, 7> kRevisionKindTexts = {
    "turn_start", "turn_end", "pre_tool", "post_tool", "undo", "redo", "file_revert"};

struct RevisionRow {
  common::RevisionId revision_id;
  common::SessionId session_id;
  std::optional<common::SessionId> root_session_id;
  std::optional<common::TurnId> turn_id;
  std::optional<common::RevisionId> parent_revision_id;
  objects::ObjectId tree_hash;
  RevisionKind kind = RevisionKind::turn_start;
  std::string target_dir;
  std::optional<std::string> tool_call_id;
  std::optional<std::string> tool_name;
  std::optional<std::string> metadata_json;  // compact JSON text
  Timestamp created_at;

  friend bool operator==(const RevisionRow&, const RevisionRow&) = default;
};

struct NewRevision {
  common::SessionId session_id{};
  std::optional<common::SessionId> root_session_id{};
  std::optional<common::TurnId> turn_id{};
  objects::ObjectId tree_hash{};
  RevisionKind kind = RevisionKind::turn_start;
  std::string target_dir{};
  std::optional<std::string> tool_call_id{};
  std::optional<std::string> tool_name{};
  std::optional<std::string> metadata{};  // JSON text

  // Names the undo revision a redo reverses under the metadata key "restored_from". Metadata that is not
  // a JSON object is kept under the key "value" of the new object.
  NewRevision& restored_from(const common::RevisionId& undo);
};

class RevisionStore {
 public:
  RevisionStore(sqlite::Connection& conn, const common::Clock& clock) : conn_(conn), clock_(clock) {}

  // The parent is the session's latest revision.
  [[nodiscard]] std::expected<RevisionRow, StoreError> append(const NewRevision& revision);
  [[nodiscard]] std::expected<std::optional<RevisionRow>, StoreError> get(const common::RevisionId& id);
  // Oldest first.
  [[nodiscard]] std::expected<std::vector<RevisionRow>, StoreError> list(const common::SessionId& session);
  [[nodiscard]] std::expected<std::optional<RevisionRow>, StoreError> latest(const common::SessionId& session);
  [[nodiscard]] std::expected<std::vector<RevisionRow>, StoreError> list_turn(const common::TurnId& turn);
  [[nodiscard]] std::expected<std::optional<RevisionRow>, StoreError> first_of_turn(const common::TurnId& turn,
                                                                                    RevisionKind kind);

  // The undo revision a redo would reverse now, or nothing. Redo is possible only while the session's
  // newest revisions are undos and redos: any other revision appended after an undo is new work and ends
  // every pending redo. Each redo reverses the newest undo not yet redone, so several undos are redone
  // newest first. An undo without a turn is returned as it is; the caller refuses it.
  [[nodiscard]] std::expected<std::optional<RevisionRow>, StoreError> redo_target(const common::SessionId& session);

 private:
  sqlite::Connection& conn_;
  const common::Clock& clock_;
};

}  // namespace vantro::store
