// One compaction: range and projection through the database handle, the summary call, its usage rows,
// and the stored summary entry.

#include "vantro/core/compaction.hpp"

#include <algorithm>

#include "vantro/codec/writer.hpp"
#include "vantro/common/overloaded.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/core/context/compaction_input.hpp"
#include "vantro/engine/db.hpp"

namespace vantro::core {
namespace {

using Failure = std::unexpected<CompactionError>;

Failure fail(CoreError e) { return Failure(CompactionError{std::move(e)}); }
Failure fail(llm::LlmError e) { return Failure(CompactionError{std::move(e)}); }

std::string model_ref(const CompactionModel& m) { return m.provider_id + ":" + m.model_id; }

// The cost of one report: the provider's own figure, else the model's prices per million tokens.
std::optional<std::pair<double, std::string>> priced(const llm::UsageReport& r, const CompactionModel& m,
                                                     common::CostSource& source) {
  if (r.cost) {
    source = common::CostSource::ProviderReported;
    return std::make_pair(r.cost->amount, r.cost->currency);
  }
  if (!m.pricing) return std::nullopt;
  const config::Pricing& p = *m.pricing;
  const std::uint64_t read = r.cache_read.value_or(0), write = r.cache_write.value_or(0);
  const std::uint64_t fresh = r.input - std::min(r.input, read + write);
  const double amount =
      (double(fresh) * p.input_per_m + double(read) * p.cached_input_per_m.value_or(p.input_per_m) +
       double(write) * p.cache_write_per_m.value_or(p.input_per_m) + double(r.output) * p.output_per_m) /
      1e6;
  source = common::CostSource::LocalPricing;
  return std::make_pair(amount, p.currency);
}

// `charged` is what earlier reports of this call added to the turn's meter: a later report replaces the
// call's row, so only the difference is added.
std::expected<void, CoreError> record_usage(const CompactionRequest& req, CompactionTurn& turn,
                                            const CompactionModel& model, const common::RoundId& round,
                                            const llm::UsageReport& report, double& charged) {
  auto count = [](std::optional<std::uint64_t> v) -> std::optional<std::int64_t> {
    if (!v) return std::nullopt;
    return static_cast<std::int64_t>(*v);
  };
  store::UsageEvent event{.session_id = req.session,
                          .turn_id = req.turn,
                          .round_id = round,
                          .purpose = common::Purpose{common::Purpose::Kind::Compaction, {}},
                          .model_ref = model_ref(model),
                          .input = static_cast<std::int64_t>(report.input),
                          .output = static_cast<std::int64_t>(report.output),
                          .cache_read = count(report.cache_read),
                          .cache_write = count(report.cache_write),
                          .reasoning = count(report.reasoning)};
  common::CostSource source{};
  if (auto cost = priced(report, model, source)) {
    event = store::UsageEvent::with_cost(std::move(event), cost->first, cost->second, source);
    turn.add_cost(cost->first - charged, cost->second);
    charged = cost->first;
  }
  // Rows are kept per round and purpose: a later report of the call replaces the earlier row.
  if (auto r = req.db.usage_record(std::move(event)); !r)
    return std::unexpected(CoreError::storage(r.error().message()));
  return {};
}

llm::ChatRequest summary_request(const CompactionRequest& req, const CompactionModel& model,
                                 const common::RoundId& round, std::vector<ChatMessage> messages) {
  llm::ChatRequest request;
  request.model = model.wire_model;
  request.system = {llm::SystemPart{std::string(context::kCompactionInstructions), false}};
  request.messages = context::flatten_tool_blocks(std::move(messages));
  request.meta = llm::RequestMeta{req.session.to_string(), req.turn.to_string(), round.to_string(),
                                  common::Purpose{common::Purpose::Kind::Compaction, {}}};
  request.cache.prompt_key = req.session.to_string();
  request.thinking = llm::ThinkingIntent{llm::ThinkingMode::Off, std::nullopt, std::nullopt};
  request.params = model.params;
  return request;
}

}  // namespace

std::string CompactionError::message() const {
  return std::visit(common::Overloaded{[](const CoreError& e) { return e.message(); },
                                       [](const llm::LlmError& e) { return e.display(); }},
                    cause);
}

std::expected<CompactionResult, CompactionError> compact_context(const CompactionRequest& req, CompactionTurn& turn,
                                                                 std::stop_token stop) {
  const CompactionModel* model = req.compaction ? &*req.compaction : &req.conversation;
  if (stop.stop_requested()) return CompactionResult::Cancelled;
  auto input = req.db.project_for_compaction(
      req.session, req.tail_turns, engine::ProjectionInputs{{model->provider_id, model->model_id}, req.objects});
  if (!input) return fail(std::move(input.error()));
  if (!*input || (*input)->messages.empty()) return CompactionResult::NotWritten;
  if (model != &req.conversation && !model->vision && req.conversation.vision &&
      context::holds_image((*input)->messages)) {
    turn.notice(NoticeLevel::Info, "compaction_model_requires_vision",
                "the configured compaction model cannot read images; using the conversation model so visual facts "
                "survive the summary");
    model = &req.conversation;
  }
  if (stop.stop_requested()) return CompactionResult::Cancelled;

  turn.compaction_started(req.reason);
  const common::RoundId round = common::RoundId::generate();
  auto stream = model->provider->stream(summary_request(req, *model, round, std::move((*input)->messages)), stop);
  if (stop.stop_requested()) return CompactionResult::Cancelled;
  if (!stream) return fail(std::move(stream.error()));

  std::string answer;
  std::optional<std::uint64_t> summary_tokens;
  double charged = 0;
  while (auto item = (*stream)->next()) {
    if (stop.stop_requested()) return CompactionResult::Cancelled;
    if (!*item) return fail(std::move(item->error()));
    llm::ProviderEvent& event = **item;
    if (auto* end = std::get_if<llm::BlockEnd>(&event)) {
      // Only answer text makes the summary; reasoning and tool calls are left out.
      if (auto* text = std::get_if<llm::TextBlock>(&end->block)) answer += text->text;
    } else if (auto* usage = std::get_if<llm::Usage>(&event)) {
      summary_tokens = usage->report.output;
      if (auto r = record_usage(req, turn, *model, round, usage->report, charged); !r)
        return fail(std::move(r.error()));
    } else if (auto* notice = std::get_if<llm::Notice>(&event)) {
      turn.notice(NoticeLevel::Warn, notice->code, notice->message);
    }
  }
  if (stop.stop_requested()) return CompactionResult::Cancelled;

  const std::string_view text = common::trim_unicode_white_space(answer);
  if (text.empty()) {
    turn.notice(NoticeLevel::Warn, "compaction_empty",
                "the summary came back empty; the conversation was left uncompacted");
    return CompactionResult::NotWritten;
  }
  const Summary summary{(*input)->from_turn, (*input)->to_turn, std::string(text),
                        req.reason,          model_ref(*model), summary_tokens};
  const store::NewEntry entry{.session_id = req.session,
                              .turn_seq = req.turn_seq,
                              .turn_id = req.turn,
                              .kind = EntryKind::Compaction,
                              .data = codec::to_json(summary.serialize())};
  if (auto stored = req.db.entry_append(entry, req.objects); !stored)
    return fail(CoreError::storage(stored.error().message()));
  turn.compaction_ended(summary);
  return CompactionResult::Written;
}

}  // namespace vantro::core
