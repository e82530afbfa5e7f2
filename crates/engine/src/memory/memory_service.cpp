#include "vantro/engine/memory_service.hpp"

#include "memory_rules.hpp"
#include "vantro/engine/error.hpp"
#include "vantro/state/state_db.hpp"

namespace vantro::engine {
namespace {

template <class T>
Reply<T> reply_from_store(std::expected<T, store::StoreError> result) {
  if (!result) return std::unexpected(api_error_from(EngineError::store(std::move(result.error()))));
  return std::move(*result);
}

transcript::ApiError refused(std::string reason) {
  return api_error_from(EngineError::invalid_argument(std::move(reason)));
}

// The first refusal among `checks`, none when every one passes.
std::optional<std::string> first_refusal(std::initializer_list<std::optional<std::string>> checks) {
  for (const auto& check : checks)
    if (check) return check;
  return std::nullopt;
}

// A removed fact comes back by undo, never by an edit: editing one is the caller's mistake. A fact that does
// not read is left to the store, which answers it.
std::optional<std::string> removed_refusal(const state::StateDb& db, const common::MemoryId& id) {
  auto record = db.memory_get(id);
  if (record && record->status == store::MemoryStatus::removed) return "cannot update removed memory " + id.to_string();
  return std::nullopt;
}

}  // namespace

Reply<std::vector<store::MemoryRecord>> MemoryService::memory_list(const api::MemoryListReq& req) {
  if (auto refusal = memory_scope_refusal(req.scope, req.workspace_id)) return std::unexpected(refused(*refusal));
  return reply_from_store(db_->memory_list(req.scope, req.workspace_id, req.include_removed));
}

Reply<store::MemoryRecord> MemoryService::memory_add(const api::MemoryAddReq& req) {
  if (auto refusal = first_refusal({memory_scope_refusal(req.scope, req.workspace_id),
                                    memory_text_refusal(req.fact, req.source_quote),
                                    memory_source_refusal(req.source_session_id, req.source_turn_id)}))
    return std::unexpected(refused(*refusal));
  return reply_from_store(
      db_->memory_add(store::NewMemory{req.scope, req.workspace_id, req.category, req.fact, req.source_quote,
                                       req.source_session_id, req.source_turn_id}));
}

Reply<store::MemoryRecord> MemoryService::memory_update(const api::MemoryEditReq& req) {
  if (auto refusal = first_refusal({memory_text_refusal(req.fact, req.source_quote),
                                    memory_source_refusal(req.source_session_id, req.source_turn_id),
                                    removed_refusal(*db_, req.memory_id)}))
    return std::unexpected(refused(*refusal));
  return reply_from_store(db_->memory_update(
      req.memory_id,
      store::MemoryEdit{req.category, req.fact, req.source_quote, req.source_session_id, req.source_turn_id}));
}

Reply<store::MemoryRecord> MemoryService::memory_remove(const api::MemoryRemoveReq& req) {
  if (auto refusal = memory_source_refusal(req.source_session_id, req.source_turn_id))
    return std::unexpected(refused(*refusal));
  return reply_from_store(
      db_->memory_remove(req.memory_id, store::MemorySource{req.source_session_id, req.source_turn_id}));
}

Reply<std::optional<store::MemoryRecord>> MemoryService::memory_undo(const api::MemoryUndoReq& req) {
  if (auto refusal = first_refusal({memory_scope_refusal(req.scope, req.workspace_id),
                                    memory_source_refusal(req.source_session_id, req.source_turn_id)}))
    return std::unexpected(refused(*refusal));
  return reply_from_store(
      db_->memory_undo(req.scope, req.workspace_id, store::MemorySource{req.source_session_id, req.source_turn_id}));
}

}  // namespace vantro::engine
