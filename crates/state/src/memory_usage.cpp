// Memory facts, revisions and usage reports through the handle.

#include "vantro/state/state_db.hpp"

namespace vantro::engine {

using store::StoreError;
template <class T>
using Result = std::expected<T, StoreError>;

Result<std::vector<store::MemoryRecord>> Db::memory_list(store::MemoryScope scope,
                                                         const std::optional<common::WorkspaceId>& workspace,
                                                         bool include_removed) const {
  return with([&](auto& conn, auto& clock) {
    return store::MemoryStore(conn, clock).list(scope, workspace, include_removed);
  });
}

Result<store::MemoryRecord> Db::memory_get(const common::MemoryId& id) const {
  return with([&](auto& conn, auto& clock) { return store::MemoryStore(conn, clock).get(id); });
}

Result<store::MemoryRecord> Db::memory_add(const store::NewMemory& memory) const {
  return with([&](auto& conn, auto& clock) { return store::MemoryStore(conn, clock).add(memory); });
}

Result<store::MemoryRecord> Db::memory_update(const common::MemoryId& id, const store::MemoryEdit& edit) const {
  return with([&](auto& conn, auto& clock) { return store::MemoryStore(conn, clock).update(id, edit); });
}

Result<store::MemoryRecord> Db::memory_remove(const common::MemoryId& id, const store::MemorySource& source) const {
  return with([&](auto& conn, auto& clock) { return store::MemoryStore(conn, clock).remove(id, source); });
}

Result<std::optional<store::MemoryRecord>> Db::memory_undo(store::MemoryScope scope,
                                                           const std::optional<common::WorkspaceId>& workspace,
                                                           const store::MemorySource& source) const {
  return with([&](auto& conn, auto& clock) { return store::MemoryStore(conn, clock).undo(scope, workspace, source); });
}

Result<std::optional<store::RevisionRow>> Db::turn_end_revision(const common::TurnId& turn) const {
  return with([&](auto& conn, auto& clock) {
    return store::RevisionStore(conn, clock).first_of_turn(turn, store::RevisionKind::turn_end);
  });
}

Result<store::UsageReport> Db::usage_summary(const store::UsageFilter& filter) const {
  return with([&](auto& conn, auto& clock) { return store::UsageStore(conn, clock).summary(filter); });
}

Result<std::vector<store::ToolUsageRow>> Db::usage_tool_stats(const store::UsageFilter& filter) const {
  return with([&](auto& conn, auto& clock) { return store::UsageStore(conn, clock).tool_stats(filter); });
}

}  // namespace vantro::engine
