#pragma once
// The steps with which a round reads and writes the session's state: the usage of its call, tool
// results with the objects they keep alive, results for calls never run, the partial text of a
// stopped stream, and the end of a stopped round.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vantro/common/cost.hpp"
#include "vantro/common/ids.hpp"
#include "vantro/config/model_records.hpp"
#include "vantro/transcript/content_part.hpp"
#include "vantro/agent/run.hpp"
#include "vantro/llm/events.hpp"
#include "vantro/tool_api/tool_output.hpp"

namespace vantro::agent {

ModelRef round_model_ref(const TurnOptions& options);

// None for a block kind events do not show.
std::optional<BlockFinal> to_block_final(const llm::ProviderBlock& block, bool truncated);

// The cost of one call: the provider's own figure, else the model's prices applied to the counts
// (cached and cache-write prices default to the input price), else none.
std::optional<CostMeter::Cost> call_cost(const llm::UsageReport& usage, const std::optional<config::Pricing>& pricing);

// Input tokens of the session's latest main or sub-agent call; none before the first.
[[nodiscard]] std::expected<std::optional<std::uint64_t>, store::StoreError> last_context_tokens(
    const state::StateDb& db, const common::SessionId& session);

// Records the row (replacing an earlier row of the same round and purpose, unless `earlier` says there is
// none) and reads the session's totals, which include it, in one hold of the lock.
[[nodiscard]] std::expected<store::TokenTotals, store::StoreError> record_usage_with_totals(
    const state::StateDb& db, store::UsageEvent event,
    store::UsageStore::EarlierRow earlier = store::UsageStore::EarlierRow::maybe);

// The entries `before` (appended in order, their data through `objects`), then the usage row as above,
// then the entries `after`, in one transaction: all of them are stored, or on a failure none.
[[nodiscard]] std::expected<store::TokenTotals, store::StoreError> record_usage_with_totals(
    const state::StateDb& db, store::UsageEvent event, std::span<const store::NewEntry> before,
    const objects::ObjectStore& objects, std::span<const store::NewEntry> after = {},
    store::UsageStore::EarlierRow earlier = store::UsageStore::EarlierRow::maybe);

struct CallUsage {
  TokenUsage usage;
  std::optional<common::CostTotal> cost;
};

// Appends the entries in order in one transaction: all of them are stored, or on a failure none.
[[nodiscard]] std::expected<void, LoopError> append_round_entries(const RoundInput& input,
                                                                  std::span<const store::NewEntry> entries);

// Stores the call's usage row and emits `usage`; a store failure fails the round. `ended` (entries of
// blocks that ended just before the usage came) and `after` (those that ended after it) go in with the
// row, in one transaction. `ended_events` (the events naming the `ended` rows) come out once that is
// committed, before `usage`; nothing is emitted when it fails. `earlier` none: the round's first call.
[[nodiscard]] std::expected<CallUsage, LoopError> record_round_usage(
    const RoundInput& input, const common::RoundId& round, const llm::UsageReport& usage,
    std::span<const store::NewEntry> ended = {}, std::span<const store::NewEntry> after = {},
    std::span<const StreamPayload> ended_events = {},
    store::UsageStore::EarlierRow earlier = store::UsageStore::EarlierRow::maybe);

// Stores the call's result entry (with its object references), then the skill it loaded (unless that
// very revision is loaded) and the deferred tools it loaded. Entries written before a failure stay.
[[nodiscard]] std::expected<void, LoopError> record_tool_result(const RoundInput& input, const common::RoundId& round,
                                                                const transcript::ToolCall& call,
                                                                const tool_api::ToolOutput& output,
                                                                std::uint64_t duration_ms);

// Stores that the call starts to run, so that a call cut off by the end of the process is not taken for
// one that never ran.
[[nodiscard]] std::expected<void, LoopError> record_tool_start(const RoundInput& input, const common::RoundId& round,
                                                               const transcript::ToolCall& call);

inline constexpr std::string_view kStoppedByUser = "the user stopped the turn";
inline constexpr std::string_view kAnswerCutOff = "the answer was cut off before the call was complete";

// Gives every call a cancelled "`name` was not run: <why>" result and its tool_exec_end; stops at the
// first failure.
[[nodiscard]] std::expected<ToolStats, LoopError> cancel_unrun_calls(const RoundInput& input,
                                                                     const common::RoundId& round,
                                                                     std::span<const transcript::ToolCall> calls,
                                                                     std::string_view why = kStoppedByUser);

// The entry of a streamed block: thinking, assistant_text or tool_call, stamped with the model.
store::NewEntry block_entry(const RoundInput& input, const common::RoundId& round, const llm::ProviderBlock& block,
                            bool truncated);

// A block of a stream that was stopped before its end.
struct OpenBlock {
  std::uint32_t index = 0;
  BlockKind kind = BlockKind::Text;
  std::string text;
};

// Keeps the partial reasoning and text of a stopped stream; failures are logged, never returned.
void persist_interrupted_parts(const RoundInput& input, const common::RoundId& round,
                               std::span<const OpenBlock> blocks);

// Emits the paused `round_end` and returns the stopped round's result.
RoundResult end_round_paused(const RoundInput& input, const common::RoundId& round,
                             std::chrono::steady_clock::time_point started, RoundStats stats);

}  // namespace vantro::agent
