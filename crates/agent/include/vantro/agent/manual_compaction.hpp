#pragma once
// A compaction the user asked for: a turn of its own (a new turn number, `turn_start`, `turn_end`)
// around the shared compaction with the reason manual, framed by the `context.compact.before` and
// `context.compact.after` hooks of the run. A blocking hook, a cancellation and a failure are notices
// ("compaction_blocked", "compaction_cancelled", "compaction_failed"); a failure also emits `error`
// and ends the turn failed. The caller holds the session lock and, once this returns, releases it,
// marks the turn ended and starts the session's queued submissions.

#include <expected>
#include <memory>
#include <stop_token>

#include "vantro/agent/loop_error.hpp"
#include "vantro/agent/run.hpp"

namespace vantro::agent {

struct ManualCompactionOutcome {
  TurnStatus status{};
  TurnStats stats{};  // all zero but `compactions`: 1 when a summary was written
  std::int64_t turn_seq = 0;
};

// The turn number that cannot be read is returned (logged, with no event emitted).
[[nodiscard]] std::expected<ManualCompactionOutcome, LoopError> run_manual_compaction(
    std::shared_ptr<const AgentRun> run, TurnOptions options, common::TurnId turn, std::stop_token cancel);

}  // namespace vantro::agent
