#pragma once
// One round of a turn: compaction when the context has grown past its threshold, the model call on the
// projected transcript (once more after a compaction when the context is too long), the streamed answer
// as numbered events and transcript entries, the answer's tool calls one after another, the mailbox,
// and `round_end`.
//
// Outcomes: final_answer or final_answer_with_mailbox (no tool calls; steering picked up), tool_calls,
// truncated (the output-token limit or the content filter cut the answer; calls detected before the cut
// get "not run" results and never run on half-received arguments), paused (the turn was cancelled
// before the round, while streaming or between calls; partial texts are kept and every call not run
// gets a cancelled result). A failure returns the error and emits no `round_end`; what was stored
// before it stays.

#include <expected>

#include "vantro/agent/loop_error.hpp"
#include "vantro/agent/run.hpp"

namespace vantro::agent {

[[nodiscard]] std::expected<RoundResult, LoopError> run_round(RoundInput input);

// round(ratio × window) half away from zero, unless the model names its own threshold.
std::uint64_t compaction_threshold(const config::ResolvedModel& model, float ratio);

}  // namespace vantro::agent
