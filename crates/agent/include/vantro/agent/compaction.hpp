#pragma once
// Compaction: the older turns of a session are summarised by a model and the summary is stored as a
// `compaction` entry, which later projections show in place of those turns. One operation serves the
// round's threshold step, the retry after a context-too-long failure and the manual command; the caller
// runs the hooks around it and decides what its result means for the turn.
//
// In order: the range (keeping the newest `tail_turns` turns of the run's services) is chosen and
// projected for the model that will write the summary; nothing to compact returns NotWritten without
// any event. When the input holds an image that the compaction model cannot read but the conversation
// model can, the conversation model writes instead (info notice "compaction_model_requires_vision").
// Then `compaction_start`, one model call without tools (tool calls and results go as text), a usage
// row per report (a later report of the call replaces the row; the meter counts the call once), and,
// for a non-empty answer, the entry and `compaction_end`. An empty answer gives the warn notice
// "compaction_empty" and NotWritten. When `stop` fires the operation ends where it stands with
// Cancelled. Nothing is stored before the entry itself apart from notices and usage rows.
//
// Failures: store and history errors, the provider's failure unchanged (LoopError::Llm).

#include <expected>
#include <stop_token>

#include "vantro/agent/hooks.hpp"
#include "vantro/agent/loop_error.hpp"
#include "vantro/agent/run.hpp"
#include "vantro/llm/send_gate.hpp"
#include "vantro/transcript/summary.hpp"

namespace vantro::agent {

enum class CompactionResult { Written, NotWritten, Cancelled };

[[nodiscard]] std::expected<CompactionResult, LoopError> compact_context(
    const AgentRun& run, const TurnOptions& options, const TurnContext& context, transcript::CompactionReason reason,
    std::stop_token stop = {}, llm::SendGatePtr gate = nullptr);

// The round's compaction step (reason threshold or context_overflow): the hook
// `context.compact.before` {"reason"}, which may block (then nothing else happens and the result is
// false), the compaction under the round's cancellation, and `context.compact.after` {"reason",
// "written"}. A cancelled compaction counts as not written; a failed one returns its error at once,
// without the after hook. Hook failures are "hook_failed" notices, never failures.
// The summary's request waits at `gate`, or without one at a gate of its own until the log is synced.
[[nodiscard]] std::expected<bool, LoopError> round_compaction_step(const RoundInput& input,
                                                                   transcript::CompactionReason reason,
                                                                   llm::SendGatePtr gate = nullptr);

}  // namespace vantro::agent
