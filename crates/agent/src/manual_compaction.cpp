// The manual compaction turn.
#include "vantro/agent/manual_compaction.hpp"

#include "vantro/agent/compaction.hpp"
#include "vantro/agent/hooks.hpp"
#include "vantro/agent/loop_store.hpp"
#include "vantro/agent/round_records.hpp"
#include "vantro/telemetry/logging.hpp"

namespace vantro::agent {

namespace {

codec::JsonDocument manual_payload(std::optional<bool> written) {
  auto payload = codec::JsonDocument::object({{"reason", codec::name_of(transcript::CompactionReason::Manual)}});
  if (written) payload.insert_or_assign("written", codec::JsonDocument(*written));
  return payload;
}

// The summary and the notices are stored by now; a power cut after the end is told must not take them back.
void end_turn(const AgentRun& run, const TurnContext& context, const ManualCompactionOutcome& outcome) {
  if (auto synced = run.services->store.sync_commits(); !synced)
    telemetry::log(telemetry::Level::warn, "vantro::agent", "手动压缩的记录没有落盘：" + synced.error().message());
  context.emit(payload::TurnEnd{outcome.status, std::nullopt, outcome.stats});
}

}  // namespace

std::expected<ManualCompactionOutcome, LoopError> run_manual_compaction(std::shared_ptr<const AgentRun> run,
                                                                        TurnOptions options, common::TurnId turn,
                                                                        std::stop_token cancel) {
  auto seq = max_turn_seq_locked(run->services->store, run->session_id);
  if (!seq) {
    telemetry::log(telemetry::Level::error, "vantro::agent", "手动压缩上下文失败：" + seq.error().message());
    return std::unexpected(LoopError(std::move(seq.error())));
  }
  RoundInput input;
  input.run = run;
  input.options = std::make_shared<const TurnOptions>(std::move(options));
  input.context =
      std::make_shared<TurnContext>(run->session_id, turn, run->agent, run->sink,
                                    StoreAttachment{run->services->store, run->services->objects}, *seq + 1);
  input.cancel = cancel;
  input.turn_id = turn;
  input.turn_seq = *seq + 1;
  input.ids = IdTriple{run->session_id, run->session_id, turn};
  const TurnContext& context = *input.context;
  ManualCompactionOutcome outcome{turn_status::Completed{}, {}, input.turn_seq};
  context.emit(payload::TurnStart{round_model_ref(*input.options), false});

  const HookOutcome before = run_hooks(input, HookEvent::ContextCompactBefore, manual_payload(std::nullopt), {});
  bool written = false;
  if (before.block_reason) {
    context.record_notice(NoticeLevel::Warn, "compaction_blocked",
                          "manual context compaction was blocked by a hook: " + *before.block_reason);
  } else {
    auto result = compact_context(*run, *input.options, context, transcript::CompactionReason::Manual, cancel);
    if (!result) {
      context.record_notice(NoticeLevel::Warn, "compaction_failed",
                            "manual context compaction failed: " + result.error().message());
      context.emit_error(result.error());
      outcome.status = turn_status::Failed{};
      end_turn(*run, context, outcome);
      return outcome;
    }
    written = *result == CompactionResult::Written;
  }
  if (cancel.stop_requested() && !written)
    context.record_notice(NoticeLevel::Info, "compaction_cancelled", "manual context compaction was cancelled");
  if (!before.block_reason) (void)run_hooks(input, HookEvent::ContextCompactAfter, manual_payload(written), {});
  if (written) outcome.stats.compactions = 1;
  if (cancel.stop_requested()) outcome.status = turn_status::Cancelled{};
  end_turn(*run, context, outcome);
  return outcome;
}

}  // namespace vantro::agent
