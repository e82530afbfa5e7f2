// One compaction: range and projection through the database handle, the summary call, its usage rows,
// and the stored summary entry.

#include "vantro/agent/compaction.hpp"

#include "vantro/codec/writer.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/context/compaction_input.hpp"
#include "vantro/agent/round_records.hpp"
#include "vantro/state/state_db.hpp"

#include "log_sync_gate.hpp"

namespace vantro::agent {
namespace {

// The model that writes: its configuration entry and provider.
struct Writer {
  const config::ResolvedModel* model;
  llm::ModelProviderPtr provider;
  std::string ref() const { return model->model_ref.provider_id + ":" + model->model_ref.model_id; }
};

// Stores the row of one usage report. `charged` is what earlier reports of this call added to the
// meter: a later report replaces the call's row, so only the difference is added.
std::expected<void, LoopError> record_usage(const AgentRun& run, const TurnOptions& options, const TurnContext& context,
                                            const Writer& writer, const common::RoundId& round,
                                            const llm::UsageReport& report, double& charged) {
  auto count = [](std::optional<std::uint64_t> v) -> std::optional<std::int64_t> {
    if (!v) return std::nullopt;
    return static_cast<std::int64_t>(*v);
  };
  store::UsageEvent event{.session_id = run.session_id,
                          .turn_id = context.turn(),
                          .round_id = round,
                          .purpose = common::Purpose{common::Purpose::Kind::Compaction, {}},
                          .model_ref = writer.ref(),
                          .input = static_cast<std::int64_t>(report.input),
                          .output = static_cast<std::int64_t>(report.output),
                          .cache_read = count(report.cache_read),
                          .cache_write = count(report.cache_write),
                          .reasoning = count(report.reasoning)};
  if (auto cost = call_cost(report, writer.model->pricing)) {
    event = store::UsageEvent::with_cost(std::move(event), cost->amount, cost->currency, cost->source);
    if (options.cost_meter) options.cost_meter->add({cost->currency, cost->amount - charged, cost->source});
    charged = cost->amount;
  }
  if (auto r = run.services->store.usage_record(std::move(event)); !r) return std::unexpected(LoopError(r.error()));
  return {};
}

llm::ChatRequest summary_request(const AgentRun& run, const TurnContext& context, const Writer& writer,
                                 const common::RoundId& round, std::vector<transcript::ChatMessage> messages) {
  llm::ChatRequest request;
  request.model = writer.model->wire_model;
  request.system = {llm::SystemPart{std::string(context::kCompactionInstructions), false}};
  request.messages = context::flatten_tool_blocks(std::move(messages));
  request.meta = llm::RequestMeta{run.session_id.to_string(), context.turn_text(), round.to_string(),
                                  common::Purpose{common::Purpose::Kind::Compaction, {}}};
  request.cache.prompt_key = run.session_id.to_string();
  request.thinking = llm::ThinkingIntent{llm::ThinkingMode::Off, std::nullopt, std::nullopt};
  request.params = writer.model->default_params;
  return request;
}

// The summary's stream. Its request shows the model what is stored, so it leaves only once that is on the disk;
// a caller's own gate keeps the failure of its sync for that caller.
std::expected<llm::ProviderStreamPtr, LoopError> open_summary(const Writer& writer, const state::StateDb& db,
                                                              llm::ChatRequest request, llm::SendGatePtr gate,
                                                              std::stop_token stop) {
  std::optional<LoopError> unsynced;
  if (!gate) gate = log_sync_gate(db, unsynced);
  request.send_gate = gate;
  auto stream = writer.provider->stream(std::move(request), std::move(stop));
  if (!gate->pass()) return std::unexpected(unsynced ? std::move(*unsynced) : LoopError(llm::LlmError::aborted()));
  if (!stream) return std::unexpected(LoopError(std::move(stream.error())));
  return std::move(*stream);
}

}  // namespace

std::expected<CompactionResult, LoopError> compact_context(const AgentRun& run, const TurnOptions& options,
                                                           const TurnContext& context,
                                                           transcript::CompactionReason reason, std::stop_token stop,
                                                           llm::SendGatePtr gate) {
  const Writer conversation{&options.model, options.provider};
  Writer writer = options.compaction ? Writer{&options.compaction->model, options.compaction->provider} : conversation;
  if (stop.stop_requested()) return CompactionResult::Cancelled;

  const state::StateDb& db = run.services->store;
  const state::ProjectionInputs inputs{{writer.model->model_ref.provider_id, writer.model->model_ref.model_id},
                                       *run.services->objects};
  auto input = db.project_for_compaction(run.session_id, run.services->tail_turns, inputs);
  if (!input) return std::unexpected(LoopError(std::move(input.error())));
  if (!*input || (*input)->messages.empty()) return CompactionResult::NotWritten;
  if (options.compaction && !writer.model->vision.value_or(false) && conversation.model->vision.value_or(false) &&
      context::holds_image((*input)->messages)) {
    context.record_notice(NoticeLevel::Info, "compaction_model_requires_vision",
                          "the configured compaction model cannot read images; using the conversation model so "
                          "visual facts survive the summary");
    writer = conversation;
  }
  if (stop.stop_requested()) return CompactionResult::Cancelled;

  context.emit(payload::CompactionStart{reason});
  const common::RoundId round = common::RoundId::generate();
  auto stream = open_summary(writer, db, summary_request(run, context, writer, round, std::move((*input)->messages)),
                             std::move(gate), stop);
  if (stop.stop_requested()) return CompactionResult::Cancelled;
  if (!stream) return std::unexpected(std::move(stream.error()));

  std::string answer;
  std::optional<std::uint64_t> summary_tokens;
  double charged = 0;
  while (auto item = (*stream)->next()) {
    if (stop.stop_requested()) return CompactionResult::Cancelled;
    if (!*item) return std::unexpected(LoopError(std::move(item->error())));
    llm::ProviderEvent& event = **item;
    if (auto* end = std::get_if<llm::BlockEnd>(&event)) {
      // Only answer text makes the summary; reasoning and tool calls are left out.
      if (auto* text = std::get_if<llm::TextBlock>(&end->block)) answer += text->text;
    } else if (auto* usage = std::get_if<llm::Usage>(&event)) {
      summary_tokens = usage->report.output;
      if (auto r = record_usage(run, options, context, writer, round, usage->report, charged); !r)
        return std::unexpected(std::move(r.error()));
    } else if (auto* notice = std::get_if<llm::Notice>(&event)) {
      context.record_notice(NoticeLevel::Warn, notice->code, notice->message);
    }
  }
  if (stop.stop_requested()) return CompactionResult::Cancelled;

  const std::string_view text = common::trim_unicode_white_space(answer);
  if (text.empty()) {
    context.record_notice(NoticeLevel::Warn, "compaction_empty",
                          "the summary came back empty; the conversation was left uncompacted");
    return CompactionResult::NotWritten;
  }
  const transcript::Summary summary{(*input)->from_turn, (*input)->to_turn, std::string(text), reason,
                                    writer.ref(),        summary_tokens};
  const store::NewEntry entry{.session_id = run.session_id,
                              .turn_seq = context.turn_seq(),
                              .turn_id = context.turn(),
                              .kind = transcript::EntryKind::Compaction,
                              .data = codec::to_json(summary.serialize())};
  if (auto stored = context.append_entry(run, entry); !stored) return std::unexpected(std::move(stored.error()));
  // A session's turns are numbered from 1 and never reach 2^32, the width the event carries.
  context.emit(payload::CompactionEnd{
      {static_cast<std::uint32_t>(summary.from_turn), static_cast<std::uint32_t>(summary.to_turn)},
      summary.content,
      summary_tokens});
  return CompactionResult::Written;
}

std::expected<bool, LoopError> round_compaction_step(const RoundInput& input, transcript::CompactionReason reason,
                                                     llm::SendGatePtr gate) {
  const std::string_view name = codec::name_of(reason);
  const HookOutcome before =
      run_hooks(input, HookEvent::ContextCompactBefore, codec::JsonDocument::object({{"reason", name}}), {});
  if (before.block_reason) return false;
  auto result = compact_context(*input.run, *input.options, *input.context, reason, input.cancel, std::move(gate));
  if (!result) return std::unexpected(std::move(result.error()));
  const bool written = *result == CompactionResult::Written;
  (void)run_hooks(input, HookEvent::ContextCompactAfter,
                  codec::JsonDocument::object({{"reason", name}, {"written", written}}), {});
  return written;
}

}  // namespace vantro::agent
