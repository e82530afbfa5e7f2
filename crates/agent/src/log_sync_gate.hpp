#pragma once
// The gate a model request waits at until every commit before it is on the disk, so that a power cut
// never takes back what the model was shown. The wait runs in the transport once the request is ready.
#include <memory>
#include <optional>

#include "vantro/agent/loop_error.hpp"
#include "vantro/llm/send_gate.hpp"
#include "vantro/state/state_db.hpp"

namespace vantro::agent {

// A failed sync refuses the request and leaves its error in `unsynced`, which must outlive the gate's pass.
inline llm::SendGatePtr log_sync_gate(const state::StateDb& store, std::optional<LoopError>& unsynced) {
  return std::make_shared<llm::SendGate>([&store, &unsynced] {
    auto synced = store.sync_commits();
    if (!synced) unsynced.emplace(std::move(synced.error()));
    return synced.has_value();
  });
}

}  // namespace vantro::agent
