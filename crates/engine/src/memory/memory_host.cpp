// The memory tool's host: the quote check first, then one store call.

#include "vantro/engine/memory_host.hpp"

#include <fmt/format.h>

#include "memory_rules.hpp"
#include "vantro/objects/object_store.hpp"

namespace vantro::engine {
namespace {

template <class T>
std::expected<T, std::string> as_text(std::expected<T, store::StoreError> result) {
  if (!result) return std::unexpected(result.error().message());
  return std::move(*result);
}

}  // namespace

EngineMemoryHost::EngineMemoryHost(state::StateDb db, std::shared_ptr<const objects::ObjectStore> objects)
    : db_(std::move(db)), objects_(std::move(objects)) {}

std::expected<void, std::string> EngineMemoryHost::check_quote(const common::SessionId& session,
                                                               const common::TurnId& turn,
                                                               std::string_view quote) const {
  // The store never matches a quote of fewer than two characters, an empty one included.
  auto found = db_.user_text_contains(session, turn, quote, *objects_);
  if (!found) return std::unexpected(found.error().message());
  if (!*found) return std::unexpected(std::string(kQuoteNotFromUser));
  return {};
}

std::expected<void, std::string> EngineMemoryHost::check_reach(const common::MemoryId& id,
                                                               const common::SessionId& session) const {
  auto record = db_.memory_get(id);
  if (!record) return std::unexpected(record.error().message());
  if (record->scope != store::MemoryScope::workspace) return {};
  auto row = db_.session_get(session);
  if (!row) return std::unexpected(row.error().message());
  if (record->workspace_id != row->workspace_id)
    return std::unexpected(fmt::format("memory {} belongs to another workspace", id.to_string()));
  return {};
}

std::expected<store::MemoryRecord, std::string> EngineMemoryHost::get(const common::MemoryId& id) const {
  return as_text(db_.memory_get(id));
}

std::expected<store::MemoryRecord, std::string> EngineMemoryHost::add(
    store::MemoryScope scope, store::MemoryCategory category, std::string_view fact, std::string_view source_quote,
    const common::SessionId& session, const common::TurnId& turn) const {
  if (auto refusal = fact_too_long(fact)) return std::unexpected(std::move(*refusal));
  if (auto ok = check_quote(session, turn, source_quote); !ok) return std::unexpected(ok.error());
  std::optional<common::WorkspaceId> workspace;
  if (scope == store::MemoryScope::workspace) {
    auto row = db_.session_get(session);
    if (!row) return std::unexpected(row.error().message());
    workspace = row->workspace_id;
  }
  return as_text(db_.memory_add(store::NewMemory{.scope = scope,
                                                 .workspace_id = workspace,
                                                 .category = category,
                                                 .fact = std::string(fact),
                                                 .source_quote = std::string(source_quote),
                                                 .source_session_id = session,
                                                 .source_turn_id = turn}));
}

std::expected<store::MemoryRecord, std::string> EngineMemoryHost::update(
    const common::MemoryId& id, store::MemoryCategory category, std::string_view fact, std::string_view source_quote,
    const common::SessionId& session, const common::TurnId& turn) const {
  if (auto refusal = fact_too_long(fact)) return std::unexpected(std::move(*refusal));
  if (auto ok = check_quote(session, turn, source_quote); !ok) return std::unexpected(ok.error());
  if (auto ok = check_reach(id, session); !ok) return std::unexpected(ok.error());
  return as_text(db_.memory_update(id, store::MemoryEdit{.category = category,
                                                         .fact = std::string(fact),
                                                         .source_quote = std::string(source_quote),
                                                         .source_session_id = session,
                                                         .source_turn_id = turn}));
}

std::expected<store::MemoryRecord, std::string> EngineMemoryHost::remove(const common::MemoryId& id,
                                                                         std::string_view source_quote,
                                                                         const common::SessionId& session,
                                                                         const common::TurnId& turn) const {
  if (auto ok = check_quote(session, turn, source_quote); !ok) return std::unexpected(ok.error());
  if (auto ok = check_reach(id, session); !ok) return std::unexpected(ok.error());
  // The store answers an already removed fact as removed; the model is told that nothing changed.
  auto record = db_.memory_get(id);
  if (!record) return std::unexpected(record.error().message());
  if (record->status == store::MemoryStatus::removed)
    return std::unexpected(fmt::format("memory {} is already removed", id.to_string()));
  return as_text(db_.memory_remove(id, store::MemorySource{.session_id = session, .turn_id = turn}));
}

}  // namespace vantro::engine
