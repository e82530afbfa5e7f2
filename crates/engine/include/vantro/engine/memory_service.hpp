#pragma once
// The memory operations of the engine interface over the state store: each request goes to the store as
// it is (only a fact over the length limit is refused first), a store refusal comes back as the engine's
// envelope (a missing memory as not found of kind "memory", everything else internal). No quote check
// here: that is the agent tool's path.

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
