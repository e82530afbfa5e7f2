#pragma once
// Clean-up of what a previous run left in state.db, run once at engine start before any turn can run.

#include <cstdint>
#include <expected>
#include <string>

#include "vantro/engine/error.hpp"

namespace vantro::state {
class StateDb;
}  // namespace vantro::state

namespace vantro::engine {

struct RecoveryCounts {
  std::uint64_t locks = 0;         // abandoned session locks released
  std::uint64_t interactions = 0;  // confirmations nobody waits for any more, closed
};

// Releases every session lock whose heartbeat is more than 60 seconds old or whose holder is gone from
// this machine (a live holder's lock is never touched), storing the end of the turn each was taken for as
// interrupted when that turn stored entries and no end, then closes every confirmation left without an
// answer as cancelled with the reason "interrupted_at_startup", except those of a session that still holds
// a live lock (a turn in another process may wait for them). A lock or a confirmation that fails is logged
// and passed over; only a failed listing ends the recovery. Each step is logged (target vantro::engine).
[[nodiscard]] std::expected<RecoveryCounts, EngineError> startup_recovery(const state::StateDb& db);

// Ends what a previous run left of the process groups of its commands (the engine and a command's
// supervisor both killed) and removes their records; a group is ended only while it is the recorded one
// (common/process_ledger.hpp). Records of a program that still runs (another engine on the same state)
// stay. Returns how many groups still had processes, or the first failure's text.
[[nodiscard]] std::expected<std::uint64_t, std::string> recover_leftover_processes(const state::StateDb& db);

}  // namespace vantro::engine
