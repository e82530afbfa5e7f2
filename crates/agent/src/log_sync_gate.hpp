#pragma once
// The gate a model request waits at until every commit before it is on the disk, so that a power cut
// never takes back what the model was shown. The wait runs in the transport once the request is ready.
#include <memory>
#include <optional>

#include "vantro/agent/loop_error.hpp"
#include "vantro/agent/loop_services.hpp"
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

// A round's request: the sync covers what was committed before the request was built, and while it runs a snapshot
// walked behind the turn is stored (after the answer it would come first), its rows left to the next sync.
inline llm::SendGatePtr round_sync_gate(const state::StateDb& store, CheckpointHook* checkpoints,
                                        std::optional<LoopError>& unsynced) {
  return std::make_shared<llm::SendGate>([&store, checkpoints, through = store.commits_made(), &unsynced] {
    if (checkpoints) checkpoints->store_walked_behind();
    auto synced = store.sync_commits(through);
    if (!synced) unsynced.emplace(std::move(synced.error()));
    return synced.has_value();
  });
}

}  // namespace vantro::agent
