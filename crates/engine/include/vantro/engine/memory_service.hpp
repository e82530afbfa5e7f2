#pragma once
// The memory operations of the engine interface over the state store: a malformed request (a blank fact, a
// quote under 2 characters, a fact over the length limit, a scope without its workspace or a global one with
// one, half a source) is refused as an invalid argument with the reason; the rest goes to the store, whose
// refusal comes back as the engine's envelope (a missing memory as not found of kind "memory", everything else
// internal). No quote check against the turn here: that is the agent tool's path.

#include <memory>

#include "vantro/engine/services.hpp"

namespace vantro::state {
class StateDb;
}  // namespace vantro::state

namespace vantro::engine {

class MemoryService final : public MemoryApi {
 public:
  explicit MemoryService(std::shared_ptr<const state::StateDb> db) : db_(std::move(db)) {}

  [[nodiscard]] Reply<std::vector<store::MemoryRecord>> memory_list(const api::MemoryListReq& req) override;
  [[nodiscard]] Reply<store::MemoryRecord> memory_add(const api::MemoryAddReq& req) override;
  [[nodiscard]] Reply<store::MemoryRecord> memory_update(const api::MemoryEditReq& req) override;
  [[nodiscard]] Reply<store::MemoryRecord> memory_remove(const api::MemoryRemoveReq& req) override;
  [[nodiscard]] Reply<std::optional<store::MemoryRecord>> memory_undo(const api::MemoryUndoReq& req) override;

 private:
  std::shared_ptr<const state::StateDb> db_;
};

}  // namespace vantro::engine
