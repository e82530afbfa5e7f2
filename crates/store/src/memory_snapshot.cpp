#include "vantro/codec/codec.hpp"
#include "vantro/common/ids_json.hpp"
#include "vantro/store/memory.hpp"

namespace vantro::store {

constexpr auto describe(codec::tag_t<MemoryScope>) {
  return codec::unit_enum<MemoryScope>("MemoryScope", "global", "workspace");
}
constexpr auto describe(codec::tag_t<MemoryCategory>) {
  return codec::unit_enum<MemoryCategory>("MemoryCategory", "preference", "correction", "goal", "reference");
}
constexpr auto describe(codec::tag_t<MemoryStatus>) {
  return codec::unit_enum<MemoryStatus>("MemoryStatus", "active", "removed");
}

namespace {

// The record with the JSON form of its instants (RFC 3339, "Z").
struct Snapshot {
  common::MemoryId memory_id;
  MemoryScope scope = MemoryScope::global;
  std::optional<common::WorkspaceId> workspace_id;
  MemoryCategory category = MemoryCategory::preference;
  std::string fact;
  std::string source_quote;
  std::optional<common::SessionId> source_session_id;
  std::optional<common::TurnId> source_turn_id;
  MemoryStatus status = MemoryStatus::active;
  codec::Timestamp created_at;
  codec::Timestamp updated_at;
};

constexpr auto describe(codec::tag_t<Snapshot>) {
  using namespace codec;
  using S = Snapshot;
  return record<S>("MemoryRecord", required("memory_id", &S::memory_id), required("scope", &S::scope),
                   optional("workspace_id", &S::workspace_id).omit_when_empty(), required("category", &S::category),
                   required("fact", &S::fact), required("source_quote", &S::source_quote),
                   optional("source_session_id", &S::source_session_id).omit_when_empty(),
                   optional("source_turn_id", &S::source_turn_id).omit_when_empty(), required("status", &S::status),
                   required("created_at", &S::created_at), required("updated_at", &S::updated_at));
}

}  // namespace

std::string memory_snapshot_json(const MemoryRecord& r) {
  return codec::write_json(Snapshot{
      .memory_id = r.memory_id,
      .scope = r.scope,
      .workspace_id = r.workspace_id,
      .category = r.category,
      .fact = r.fact,
      .source_quote = r.source_quote,
      .source_session_id = r.source_session_id,
      .source_turn_id = r.source_turn_id,
      .status = r.status,
      .created_at = codec::Timestamp::from_sys(r.created_at),
      .updated_at = codec::Timestamp::from_sys(r.updated_at),
  });
}

std::expected<MemoryRecord, StoreError> read_memory_snapshot(std::string_view json) {
  auto s = codec::read_json<Snapshot>(json);
  if (!s) return std::unexpected(StoreError::json(std::move(s.error())));
  return MemoryRecord{
      .memory_id = s->memory_id,
      .scope = s->scope,
      .workspace_id = s->workspace_id,
      .category = s->category,
      .fact = std::move(s->fact),
      .source_quote = std::move(s->source_quote),
      .source_session_id = s->source_session_id,
      .source_turn_id = s->source_turn_id,
      .status = s->status,
      .created_at = s->created_at.to_sys(),
      .updated_at = s->updated_at.to_sys(),
  };
}

}  // namespace vantro::store
