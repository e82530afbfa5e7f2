#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantro/codec/describe.hpp"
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

// What caused a snapshot. All but pre_tool and post_tool are turn-level.
enum class Trigger { turn_start, turn_end, pre_tool, post_tool, manual, pre_restore, restore };
inline constexpr std::array<std::string_view, 7> kTriggerTexts = {"turn_start", "turn_end",    "pre_tool", "post_tool",
                                                                  "manual",     "pre_restore", "restore"};
constexpr auto describe(codec::tag_t<Trigger>) {
  return codec::unit_enum<Trigger>("CheckpointTrigger", "turn_start", "turn_end", "pre_tool", "post_tool", "manual",
                                   "pre_restore", "restore");
}

struct CheckpointRow {
  common::CheckpointId checkpoint_id;
  common::WorkspaceId workspace_id;
  std::string target_dir;
  objects::ObjectId tree_hash;
  std::optional<common::CheckpointId> parent_id;
  Trigger trigger = Trigger::manual;
  std::optional<common::SessionId> session_id;
  std::optional<common::SessionId> root_session_id;
  std::optional<common::TurnId> turn_id;
  std::optional<std::string> tool_call_id;
  std::optional<std::string> tool_name;
  std::optional<std::string> user_branch;
  std::optional<std::string> user_head;
  std::optional<std::string> label;
  std::optional<std::int64_t> file_count;
  std::optional<std::int64_t> change_count;
  std::optional<std::string> metadata;  // compact JSON text
  Timestamp created_at;

  friend bool operator==(const CheckpointRow&, const CheckpointRow&) = default;
};

struct NewCheckpoint {
  common::WorkspaceId workspace_id{};
  std::string target_dir{};
  objects::ObjectId tree_hash{};
  std::optional<common::CheckpointId> parent_id{};  // absent: the newest row of the timeline
  Trigger trigger = Trigger::manual;
  std::optional<common::SessionId> session_id{};
  std::optional<common::SessionId> root_session_id{};
  std::optional<common::TurnId> turn_id{};
  std::optional<std::string> tool_call_id{};
  std::optional<std::string> tool_name{};
  std::optional<std::string> user_branch{};
  std::optional<std::string> user_head{};
  std::optional<std::string> label{};
  std::optional<std::int64_t> file_count{};
  std::optional<std::int64_t> change_count{};
  std::optional<std::string> metadata{};

  NewCheckpoint& with_user_checkout(std::optional<std::string> branch, std::optional<std::string> head) {
    user_branch = std::move(branch);
    user_head = std::move(head);
    return *this;
  }
};

struct CheckpointQuery {
  common::WorkspaceId workspace_id{};
  std::string target_dir{};
  std::optional<std::string> branch{};  // this branch plus rows without one; absent: all
  bool turn_level_only = false;
  std::optional<std::uint32_t> limit{};
  std::optional<std::uint32_t> offset{};
};

class CheckpointStore {
 public:
  CheckpointStore(sqlite::Connection& conn, const common::Clock& clock) : conn_(conn), clock_(clock) {}

  [[nodiscard]] std::expected<CheckpointRow, StoreError> insert(const NewCheckpoint& checkpoint);
  [[nodiscard]] std::expected<std::optional<CheckpointRow>, StoreError> get(const common::CheckpointId& id);
  // The most recently inserted row of the timeline.
  [[nodiscard]] std::expected<std::optional<CheckpointRow>, StoreError> latest(const common::WorkspaceId& workspace,
                                                                               std::string_view target_dir);
  // Newest first.
  [[nodiscard]] std::expected<std::vector<CheckpointRow>, StoreError> list(const CheckpointQuery& query);
  // Largest count first; rows without a branch form their own pair.
  [[nodiscard]] std::expected<std::vector<std::pair<std::optional<std::string>, std::int64_t>>, StoreError>
  branch_counts(const common::WorkspaceId& workspace, std::string_view target_dir, bool turn_level_only);
  [[nodiscard]] std::expected<void, StoreError> set_change_count(const common::CheckpointId& id, std::int64_t count);

 private:
  sqlite::Connection& conn_;
  const common::Clock& clock_;
};

}  // namespace vantro::store
