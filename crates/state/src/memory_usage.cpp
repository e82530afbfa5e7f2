// Memory facts, revisions and usage reports through the handle.

#include "vantro/state/state_db.hpp"

namespace vantro::state {

using store::StoreError;
template <class T>
using Result = std::expected<T, StoreError>;

Result<std::vector<store::MemoryRecord>> StateDb::memory_list(store::MemoryScope scope,
                                                              const std::optional<common::WorkspaceId>& workspace,
                                                              bool include_removed) const {
  return with(
      [&](auto& conn, auto& clock) { return store::MemoryStore(conn, clock).list(scope, workspace, include_removed); });
}

Result<store::MemoryRecord> StateDb::memory_get(const common::MemoryId& id) const {
  return with([&](auto& conn, auto& clock) { return store::MemoryStore(conn, clock).get(id); });
}

Result<store::MemoryRecord> StateDb::memory_add(const store::NewMemory& memory) const {
  return with([&](auto& conn, auto& clock) { return store::MemoryStore(conn, clock).add(memory); });
}

Result<store::MemoryRecord> StateDb::memory_update(const common::MemoryId& id, const store::MemoryEdit& edit) const {
  return with([&](auto& conn, auto& clock) { return store::MemoryStore(conn, clock).update(id, edit); });
}

Result<store::MemoryRecord> StateDb::memory_remove(const common::MemoryId& id,
                                                   const store::MemorySource& source) const {
  return with([&](auto& conn, auto& clock) { return store::MemoryStore(conn, clock).remove(id, source); });
}

Result<std::optional<store::MemoryRecord>> StateDb::memory_undo(store::MemoryScope scope,
                                                                const std::optional<common::WorkspaceId>& workspace,
                                                                const store::MemorySource& source) const {
  return with([&](auto& conn, auto& clock) { return store::MemoryStore(conn, clock).undo(scope, workspace, source); });
}

Result<std::optional<store::RevisionRow>> StateDb::turn_end_revision(const common::TurnId& turn) const {
  return with([&](auto& conn, auto& clock) {
    return store::RevisionStore(conn, clock).first_of_turn(turn, store::RevisionKind::turn_end);
  });
}

Result<store::UsageReport> StateDb::usage_summary(const store::UsageFilter& filter) const {
  return with([&](auto& conn, auto& clock) { return store::UsageStore(conn, clock).summary(filter); });
}

Result<std::vector<store::ToolUsageRow>> StateDb::usage_tool_stats(const store::UsageFilter& filter) const {
  return with([&](auto& conn, auto& clock) { return store::UsageStore(conn, clock).tool_stats(filter); });
}

}  // namespace vantro::state
