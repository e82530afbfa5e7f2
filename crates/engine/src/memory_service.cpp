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

}  // namespace

Reply<std::vector<store::MemoryRecord>> MemoryService::memory_list(const api::MemoryListReq& req) {
  return reply_from_store(db_->memory_list(req.scope, req.workspace_id, req.include_removed));
}

Reply<store::MemoryRecord> MemoryService::memory_add(const api::MemoryAddReq& req) {
  if (auto refusal = fact_too_long(req.fact))
    return std::unexpected(api_error_from(EngineError::invalid_argument(std::move(*refusal))));
  return reply_from_store(
      db_->memory_add(store::NewMemory{req.scope, req.workspace_id, req.category, req.fact, req.source_quote,
                                       req.source_session_id, req.source_turn_id}));
}

Reply<store::MemoryRecord> MemoryService::memory_update(const api::MemoryEditReq& req) {
  if (auto refusal = fact_too_long(req.fact))
    return std::unexpected(api_error_from(EngineError::invalid_argument(std::move(*refusal))));
  return reply_from_store(db_->memory_update(
      req.memory_id,
      store::MemoryEdit{req.category, req.fact, req.source_quote, req.source_session_id, req.source_turn_id}));
}

Reply<store::MemoryRecord> MemoryService::memory_remove(const api::MemoryRemoveReq& req) {
  return reply_from_store(
      db_->memory_remove(req.memory_id, store::MemorySource{req.source_session_id, req.source_turn_id}));
}

Reply<std::optional<store::MemoryRecord>> MemoryService::memory_undo(const api::MemoryUndoReq& req) {
  return reply_from_store(
      db_->memory_undo(req.scope, req.workspace_id, store::MemorySource{req.source_session_id, req.source_turn_id}));
}

}  // namespace vantro::engine
