#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/codec/declared_codec.hpp"
#include "vantro/codec/describe.hpp"
#include "vantro/codec/timestamp.hpp"
#include "vantro/common/ids.hpp"
#include "vantro/common/ids_json.hpp"
#include "vantro/store/error.hpp"
#include "vantro/store/timestamp.hpp"

namespace vantro::common {
class Clock;
}

namespace vantro::store {

namespace sqlite {
class Connection;
}

enum class MemoryScope { global, workspace };
enum class MemoryCategory { preference, correction, goal, reference };
enum class MemoryStatus { active, removed };
inline constexpr std::array<std::string_view, 2> kMemoryScopeTexts = {"global", "workspace"};
inline constexpr std::array<std::string_view, 4> kMemoryCategoryTexts = {"preference", "correction", "goal",
                                                                         "reference"};
inline constexpr std::array<std::string_view, 2> kMemoryStatusTexts = {"active", "removed"};
constexpr auto describe(codec::tag_t<MemoryScope>) {
  return codec::unit_enum<MemoryScope>("MemoryScope", "global", "workspace");
}
constexpr auto describe(codec::tag_t<MemoryCategory>) {
  return codec::unit_enum<MemoryCategory>("MemoryCategory", "preference", "correction", "goal", "reference");
}
constexpr auto describe(codec::tag_t<MemoryStatus>) {
  return codec::unit_enum<MemoryStatus>("MemoryStatus", "active", "removed");
}

struct MemoryRecord {
  common::MemoryId memory_id;
  MemoryScope scope = MemoryScope::global;
  std::optional<common::WorkspaceId> workspace_id;  // present exactly for the workspace scope
  MemoryCategory category = MemoryCategory::preference;
  std::string fact;
  std::string source_quote;
  std::optional<common::SessionId> source_session_id;
  std::optional<common::TurnId> source_turn_id;
  MemoryStatus status = MemoryStatus::active;
  Timestamp created_at;
  Timestamp updated_at;

  friend bool operator==(const MemoryRecord&, const MemoryRecord&) = default;
};
// One form for the event log's snapshots and for replies: the three optional members are left out when
// absent and read as absent from a missing key, null or an array that ends before them; instants in UTC.
constexpr auto describe(codec::tag_t<MemoryRecord>) {
  using namespace codec;
  using R = MemoryRecord;
  return record<R>("MemoryRecord", required("memory_id", &R::memory_id), required("scope", &R::scope),
                   omissible("workspace_id", &R::workspace_id), required("category", &R::category),
                   required("fact", &R::fact), required("source_quote", &R::source_quote),
                   omissible("source_session_id", &R::source_session_id),
                   omissible("source_turn_id", &R::source_turn_id), required("status", &R::status),
                   required("created_at", &R::created_at), required("updated_at", &R::updated_at));
}

// The compact JSON snapshot kept in the event log, and its reader (object in any key order, or the
// eleven values as an array).
std::string memory_snapshot_json(const MemoryRecord& record);
[[nodiscard]] std::expected<MemoryRecord, StoreError> read_memory_snapshot(std::string_view json);

// The duplicate-finding key of a fact: its letters and digits lower-cased and joined, or, when it has
// none, the trimmed and lower-cased text.
std::string fact_key(std::string_view fact);

struct NewMemory {
  MemoryScope scope = MemoryScope::global;
  std::optional<common::WorkspaceId> workspace_id{};
  MemoryCategory category = MemoryCategory::preference;
  std::string fact{};
  std::string source_quote{};
  std::optional<common::SessionId> source_session_id{};
  std::optional<common::TurnId> source_turn_id{};
};

struct MemoryEdit {
  MemoryCategory category = MemoryCategory::preference;
  std::string fact{};
  std::string source_quote{};
  std::optional<common::SessionId> source_session_id{};
  std::optional<common::TurnId> source_turn_id{};
};

// Who asked for a change; recorded on its event as given.
struct MemorySource {
  std::optional<common::SessionId> session_id{};
  std::optional<common::TurnId> turn_id{};
};

// Facts in `memory`, every change logged with before and after snapshots in `memory_events`. Each write is
// one transaction of its own.
class MemoryStore {
 public:
  MemoryStore(sqlite::Connection& conn, const common::Clock& clock) : conn_(conn), clock_(clock) {}

  // Newest change first.
  [[nodiscard]] std::expected<std::vector<MemoryRecord>, StoreError> list(
      MemoryScope scope, const std::optional<common::WorkspaceId>& workspace, bool include_removed);
  [[nodiscard]] std::expected<MemoryRecord, StoreError> get(const common::MemoryId& id);
  // A fact with the key of an active fact of the same scope, workspace and category merges into it.
  [[nodiscard]] std::expected<MemoryRecord, StoreError> add(const NewMemory& memory);
  [[nodiscard]] std::expected<MemoryRecord, StoreError> update(const common::MemoryId& id, const MemoryEdit& edit);
  [[nodiscard]] std::expected<MemoryRecord, StoreError> remove(const common::MemoryId& id, const MemorySource& source);
  // Reverts the scope's newest change that is not an undo and not yet undone; nothing when none is left.
  [[nodiscard]] std::expected<std::optional<MemoryRecord>, StoreError> undo(
      MemoryScope scope, const std::optional<common::WorkspaceId>& workspace, const MemorySource& source);

 private:
  sqlite::Connection& conn_;
  const common::Clock& clock_;
};

}  // namespace vantro::store

// Their codecs are compiled once, in the store's src/record_codecs.cpp.
VANTRO_CODEC_DECLARE(vantro::store::MemoryRecord);
