// The round's writes: usage rows, tool results, unrun calls, interrupted parts and the paused end.
#include "vantro/agent/round_records.hpp"

#include <cmath>

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "vantro/agent/new_entry.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/common/overloaded.hpp"
#include "vantro/agent/held_objects.hpp"
#include "vantro/agent/loop_store.hpp"
#include "vantro/agent/pending_commit.hpp"
#include "vantro/telemetry/logging.hpp"
#include "log_target.hpp"

namespace vantro::agent {

namespace {

std::int64_t as_count(std::uint64_t n) {
  return n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
             ? std::numeric_limits<std::int64_t>::max()
             : static_cast<std::int64_t>(n);
}

std::optional<std::int64_t> as_count(const std::optional<std::uint64_t>& n) {
  if (!n) return std::nullopt;
  return as_count(*n);
}

std::uint64_t from_count(std::int64_t n) { return n < 0 ? 0 : static_cast<std::uint64_t>(n); }

std::optional<std::uint64_t> from_count(const std::optional<std::int64_t>& n) {
  if (!n) return std::nullopt;
  return from_count(*n);
}

// An entry of the round holding one content part as its data.
store::NewEntry content_entry(const RoundInput& input, const common::RoundId& round, transcript::EntryKind kind,
                              const transcript::ContentPart& part) {
  store::NewEntry entry;
  entry.session_id = input.run->session_id;
  entry.turn_id = input.turn_id;
  entry.turn_seq = input.turn_seq;
  entry.round_id = round;
  entry.round_seq = input.round_seq;
  entry.kind = kind;
  // Written straight from the part: through a document it would be written, read and written again.
  entry.data = codec::write_json(part);
  return entry;
}

// {"provider_id", "model_id"} of the conversation model, the stamp of every model-made entry.
std::string model_source(const RoundInput& input) {
  const auto& ref = input.options->model.model_ref;
  return codec::to_json(codec::JsonDocument::object({{"provider_id", ref.provider_id}, {"model_id", ref.model_id}}));
}

void add_ref(std::vector<transcript::EntryObjectRef>& refs, const std::string& id_text, transcript::ObjectRole role,
             std::optional<std::string> name) {
  auto id = objects::ObjectId::from_str(id_text);
  // A card naming no valid object keeps nothing alive; the result itself is still stored.
  if (!id) {
    telemetry::log(telemetry::Level::warn, kLogTarget, "display card names no valid object: " + id_text);
    return;
  }
  refs.push_back(transcript::EntryObjectRef{*id, role, std::move(name)});
}

std::vector<transcript::EntryObjectRef> result_refs(const tool_api::ToolOutput& output) {
  std::vector<transcript::EntryObjectRef> refs;
  for (const tool_api::ToolContent& part : output.content) {
    if (const auto* file = std::get_if<tool_api::ToolContent::File>(&part.value))
      refs.push_back(transcript::EntryObjectRef{file->object_id, transcript::ObjectRole::Output, file->name});
  }
  for (const transcript::ToolDisplay& card : output.displays) {
    std::visit(common::Overloaded{
                   [&](const transcript::tool_display::Diff& d) {
                     if (d.object) add_ref(refs, *d.object, transcript::ObjectRole::Diff, d.path);
                   },
                   [&](const transcript::tool_display::File& f) {
                     if (f.object) add_ref(refs, *f.object, transcript::ObjectRole::Output, f.path);
                   },
                   [&](const transcript::tool_display::Output& o) {
                     add_ref(refs, o.object, transcript::ObjectRole::Output, std::nullopt);
                   },
                   [&](const transcript::tool_display::Widget& w) {
                     add_ref(refs, w.object, transcript::ObjectRole::Output, "widget");
                   },
                   [](const auto&) {},
               },
               card);
  }
  for (const tool_api::ObjectRef& ref : output.objects)
    refs.push_back(transcript::EntryObjectRef{ref.object_id, ref.role, ref.ref_key});
  return refs;
}

transcript::ToolResultPart result_part(const transcript::ToolCall& call, const tool_api::ToolOutput& output) {
  transcript::ToolResultPart part{call.id,
                                  call.name,
                                  output.joined_text(),
                                  {},
                                  transcript::tool_status_of(output.outcome) != transcript::ToolStatus::Completed};
  for (const tool_api::ToolContent& content : output.content) {
    if (const auto* file = std::get_if<tool_api::ToolContent::File>(&content.value))
      part.files.push_back(
          transcript::ToolResultFile{file->name, file->mime_type, file->object_id.to_string(), file->bytes});
  }
  return part;
}

std::expected<void, LoopError> record_skill_load(const RoundInput& input, const tool_api::SkillLoadRecord& skill) {
  const AgentRun& run = *input.run;
  auto state = skill_state_locked(run.services->store, *run.services->objects, run.session_id);
  if (!state) return std::unexpected(std::move(state.error()));
  const std::string path = skill.path.string();
  if (auto it = state->find(skill.name); it != state->end() && it->second == LoadedSkillState{skill.revision, path})
    return {};
  auto body = run.services->objects->put(skill.body);
  if (!body) return std::unexpected(LoopError(std::move(body.error())));
  auto draft = transcript::skill_load_entry(run.session_id, input.turn_id, input.turn_seq, skill.name, skill.revision,
                                            body->to_string(), path, transcript::SkillLoadedBy::Model, {});
  if (!draft) return std::unexpected(LoopError(std::move(draft.error())));
  auto stored = input.context->append_entry(run, new_entry_from(*draft));
  if (!stored) return std::unexpected(std::move(stored.error()));
  return {};
}

// The entries in order, inside the caller's transaction.
std::expected<void, store::StoreError> append_all(store::sqlite::Connection& conn, const common::Clock& clock,
                                                  std::span<const store::NewEntry> entries,
                                                  const objects::ObjectStore& objects) {
  store::EntryStore store(conn, clock);
  for (const store::NewEntry& entry : entries)
    if (auto stored = store.append(entry, objects); !stored) return std::unexpected(std::move(stored.error()));
  return {};
}

// The result and the objects the call held back, in one commit.
std::expected<void, LoopError> append_result(const RoundInput& input, const store::NewEntry& entry) {
  const HeldObjects* held = input.held_objects.get();
  if (!held || !held->holds_any()) {
    if (auto stored = input.context->append_entry(*input.run, entry); !stored)
      return std::unexpected(std::move(stored.error()));
    return {};
  }
  auto stored = input.run->services->store.with([&](auto& conn, auto& clock) -> std::expected<void, LoopError> {
    auto tx = store::sqlite::Transaction::begin_unless_open(conn);
    if (!tx) return std::unexpected(LoopError(store::StoreError::sqlite(std::move(tx.error()))));
    if (auto put = held->store_held(); !put) return std::unexpected(LoopError(std::move(put.error())));
    if (auto appended = store::EntryStore(conn, clock).append(entry, *held->store()); !appended)
      return std::unexpected(LoopError(std::move(appended.error())));
    if (auto committed = tx->commit(); !committed)
      return std::unexpected(LoopError(store::StoreError::sqlite(std::move(committed.error()))));
    return {};
  });
  return stored;
}

}  // namespace

std::expected<void, LoopError> append_round_entries(const RoundInput& input, std::span<const store::NewEntry> entries) {
  if (entries.empty()) return {};
  const AgentRun& run = *input.run;
  if (entries.size() == 1) {
    if (auto stored = input.context->append_entry(run, entries.front()); !stored)
      return std::unexpected(std::move(stored.error()));
    return {};
  }
  auto stored = run.services->store.with([&](auto& conn, auto& clock) -> std::expected<void, store::StoreError> {
    auto tx = store::sqlite::Transaction::begin_unless_open(conn);
    if (!tx) return std::unexpected(store::StoreError::sqlite(std::move(tx.error())));
    if (auto appended = append_all(conn, clock, entries, *run.services->objects); !appended) return appended;
    if (auto committed = tx->commit(); !committed)
      return std::unexpected(store::StoreError::sqlite(std::move(committed.error())));
    return {};
  });
  if (!stored) return std::unexpected(LoopError(std::move(stored.error())));
  return {};
}

ModelRef round_model_ref(const TurnOptions& options) {
  return ModelRef{options.model.model_ref.provider_id, options.model.model_ref.model_id, options.model.display_name};
}

namespace {
// The calls as the event shows them: the provider's raw form stays in the transcript.
block_final::ToolCall shown_calls(const std::vector<transcript::ToolCall>& calls) {
  block_final::ToolCall out;
  out.calls.reserve(calls.size());
  for (const auto& call : calls) out.calls.push_back({call.id, call.name, call.args});
  return out;
}
}  // namespace

std::optional<BlockFinal> to_block_final(const llm::ProviderBlock& block, bool truncated) {
  return std::visit(common::Overloaded{
                        [&](const llm::ReasoningBlock& b) -> std::optional<BlockFinal> {
                          return block_final::Reasoning{b.text, truncated};
                        },
                        [&](const llm::TextBlock& b) -> std::optional<BlockFinal> {
                          return block_final::Text{b.text, truncated};
                        },
                        [](const llm::ToolCallsBlock& b) -> std::optional<BlockFinal> { return shown_calls(b.calls); },
                    },
                    block);
}

std::optional<CostMeter::Cost> call_cost(const llm::UsageReport& usage, const std::optional<config::Pricing>& pricing) {
  if (usage.cost) {
    if (!std::isfinite(usage.cost->amount)) return std::nullopt;
    return CostMeter::Cost{usage.cost->currency, usage.cost->amount, common::CostSource::ProviderReported};
  }
  if (!pricing) return std::nullopt;
  const std::uint64_t read = usage.cache_read.value_or(0);
  const std::uint64_t write = usage.cache_write.value_or(0);
  const std::uint64_t cached = read > std::numeric_limits<std::uint64_t>::max() - write
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : read + write;
  const std::uint64_t uncached = usage.input > cached ? usage.input - cached : 0;
  const double input_price = pricing->input_per_m;
  const double read_price = pricing->cached_input_per_m.value_or(input_price);
  const double write_price = pricing->cache_write_per_m.value_or(input_price);
  // This grouping is the documented formula; keep it so that sums match to the last bit.
  const double amount = static_cast<double>(usage.output) * pricing->output_per_m / 1'000'000.0 +
                        (static_cast<double>(write) * write_price / 1'000'000.0 +
                         (static_cast<double>(read) * read_price / 1'000'000.0 +
                          input_price * static_cast<double>(uncached) / 1'000'000.0));
  // A price past any real one overflows: no amount at all, rather than one no record can carry (JSON has
  // no infinity, and a null amount is refused when read back).
  if (!std::isfinite(amount)) return std::nullopt;
  return CostMeter::Cost{pricing->currency, amount, common::CostSource::LocalPricing};
}

std::expected<std::optional<std::uint64_t>, store::StoreError> last_context_tokens(const state::StateDb& db,
                                                                                   const common::SessionId& session) {
  auto tokens = db.with(
      [&](auto& conn, auto& clock) { return store::UsageStore(conn, clock).latest_context_input_tokens(session); });
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  return from_count(*tokens);
}

std::expected<store::TokenTotals, store::StoreError> record_usage_with_totals(const state::StateDb& db,
                                                                              store::UsageEvent event,
                                                                              store::UsageStore::EarlierRow earlier) {
  return db.with([&](auto& conn, auto& clock) -> std::expected<store::TokenTotals, store::StoreError> {
    store::UsageStore usage(conn, clock);
    const common::SessionId session = event.session_id;
    if (auto recorded = usage.record(std::move(event), earlier); !recorded)
      return std::unexpected(std::move(recorded.error()));
    return usage.session_token_totals(session);
  });
}

std::expected<store::TokenTotals, store::StoreError> record_usage_with_totals(const state::StateDb& db,
                                                                              store::UsageEvent event,
                                                                              std::span<const store::NewEntry> before,
                                                                              const objects::ObjectStore& objects,
                                                                              std::span<const store::NewEntry> after,
                                                                              store::UsageStore::EarlierRow earlier) {
  if (before.empty() && after.empty()) return record_usage_with_totals(db, std::move(event), earlier);
  return db.with([&](auto& conn, auto& clock) -> std::expected<store::TokenTotals, store::StoreError> {
    auto tx = store::sqlite::Transaction::begin_unless_open(conn);
    if (!tx) return std::unexpected(store::StoreError::sqlite(std::move(tx.error())));
    if (auto stored = append_all(conn, clock, before, objects); !stored)
      return std::unexpected(std::move(stored.error()));
    store::UsageStore usage(conn, clock);
    const common::SessionId session = event.session_id;
    if (auto recorded = usage.record(std::move(event), earlier); !recorded)
      return std::unexpected(std::move(recorded.error()));
    auto totals = usage.session_token_totals(session);
    if (!totals) return totals;
    if (auto stored = append_all(conn, clock, after, objects); !stored)
      return std::unexpected(std::move(stored.error()));
    if (auto committed = tx->commit(); !committed)
      return std::unexpected(store::StoreError::sqlite(std::move(committed.error())));
    return totals;
  });
}

std::expected<CallUsage, LoopError> record_round_usage(const RoundInput& input, const common::RoundId& round,
                                                       const llm::UsageReport& report,
                                                       std::span<const store::NewEntry> ended,
                                                       std::span<const store::NewEntry> after,
                                                       std::span<const StreamPayload> ended_events,
                                                       store::UsageStore::EarlierRow earlier) {
  const TurnOptions& options = *input.options;
  const TokenUsage usage{report.input, report.output, report.cache_read, report.cache_write, report.reasoning};
  const std::optional<CostMeter::Cost> cost = call_cost(report, options.model.pricing);
  store::UsageEvent event{input.run->session_id,
                          input.turn_id,
                          round,
                          options.purpose,
                          options.model.model_ref.provider_id + ":" + options.model.model_ref.model_id,
                          as_count(usage.input),
                          as_count(usage.output),
                          as_count(usage.cache_read),
                          as_count(usage.cache_write),
                          as_count(usage.reasoning)};
  if (cost) event = store::UsageEvent::with_cost(std::move(event), cost->amount, cost->currency, cost->source);
  if (!report.raw.is_null()) event.metadata = codec::to_json(report.raw);
  auto session = record_usage_with_totals(input.run->services->store, std::move(event), ended,
                                          *input.run->services->objects, after, earlier);
  if (!session) return std::unexpected(LoopError(std::move(session.error())));
  for (const StreamPayload& end : ended_events) input.context->emit(end);
  std::optional<common::CostTotal> total;
  if (cost) total = common::CostTotal{cost->amount, cost->currency, cost->source, {}};
  const TokenUsage session_usage{from_count(session->input), from_count(session->output),
                                 from_count(session->cache_read), from_count(session->cache_write),
                                 from_count(session->reasoning)};
  input.context->emit(payload::Usage{round.to_string(), usage, add_usage(input.turn_usage, usage), session_usage,
                                     ContextUsage{usage.input, options.model.context_window}, total});
  return CallUsage{usage, total};
}

std::expected<void, LoopError> record_tool_result(const RoundInput& input, const common::RoundId& round,
                                                  const transcript::ToolCall& call, const tool_api::ToolOutput& output,
                                                  std::uint64_t duration_ms) {
  store::NewEntry entry = content_entry(input, round, transcript::EntryKind::ToolResult,
                                        transcript::ContentPart{result_part(call, output)});
  entry.display = transcript::tool_result_display_json(output.outcome, output.displays, duration_ms);
  entry.objects = result_refs(output);
  if (auto stored = append_result(input, entry); !stored) return stored;
  if (output.skill_load) {
    if (auto loaded = record_skill_load(input, *output.skill_load); !loaded) return loaded;
  }
  if (!output.notes.empty()) {
    // The names go into the data too: later turns rebuild the loaded tools from it.
    const transcript::EntryDraft draft =
        transcript::names_display(input.run->session_id, input.turn_id, input.turn_seq, output.notes);
    if (auto stored = input.context->append_entry(*input.run, new_entry_from(draft, DraftSlot::Both)); !stored)
      return std::unexpected(std::move(stored.error()));
  }
  // The next request waits for this row to be durable, and the round writes nothing after it before that request:
  // the sync starts now, and the request's own finds it covered.
  input.run->services->store.sync_commits_ahead();
  return {};
}

std::expected<void, LoopError> record_tool_start(const RoundInput& input, const common::RoundId& round,
                                                 const transcript::ToolCall& call) {
  const transcript::EntryDraft draft =
      transcript::tool_start_event(input.run->session_id, input.turn_id, input.turn_seq, call.id, call.name);
  const store::NewEntry entry = in_round(new_entry_from(draft), round, input.round_seq);
  if (input.pending && input.pending->held()) {
    if (auto held = input.pending->flush(std::span(&entry, 1)); !held) return held;
  } else if (auto stored = input.context->append_entry(*input.run, entry); !stored) {
    return std::unexpected(std::move(stored.error()));
  }
  // The answer's rows are most of what the next request waits to be durable: the disk takes them while the
  // tool runs, and the sync before the request has only the tool's own rows left.
  input.run->services->store.sync_commits_ahead(true);
  return {};
}

std::expected<ToolStats, LoopError> cancel_unrun_calls(const RoundInput& input, const common::RoundId& round,
                                                       std::span<const transcript::ToolCall> calls,
                                                       std::string_view why) {
  ToolStats stats;
  for (const transcript::ToolCall& call : calls) {
    const std::string text = fmt::format("`{}` was not run: {}", call.name, why);
    if (auto stored = record_tool_result(input, round, call, tool_api::ToolOutput::cancelled_text(text), 0); !stored)
      return std::unexpected(std::move(stored.error()));
    input.context->emit(payload::ToolExecEnd{call.id, transcript::ToolStatus::Cancelled, {}, text, 0});
    stats.count(transcript::ToolStatus::Cancelled);
  }
  return stats;
}

store::NewEntry block_entry(const RoundInput& input, const common::RoundId& round, const llm::ProviderBlock& block,
                            bool truncated) {
  store::NewEntry entry = std::visit(common::Overloaded{
                                         [&](const llm::ReasoningBlock& b) {
                                           return content_entry(input, round, transcript::EntryKind::Thinking,
                                                                transcript::ReasoningPart{b.text, b.replay, truncated});
                                         },
                                         [&](const llm::TextBlock& b) {
                                           return content_entry(input, round, transcript::EntryKind::AssistantText,
                                                                transcript::TextPart{b.text, b.replay, truncated});
                                         },
                                         [&](const llm::ToolCallsBlock& b) {
                                           return content_entry(input, round, transcript::EntryKind::ToolCall,
                                                                transcript::ToolCallPart{b.calls});
                                         },
                                     },
                                     block);
  entry.source = model_source(input);
  return entry;
}

void persist_interrupted_parts(const RoundInput& input, const common::RoundId& round,
                               std::span<const OpenBlock> blocks) {
  std::vector<OpenBlock> ordered(blocks.begin(), blocks.end());
  std::ranges::sort(ordered, {}, &OpenBlock::index);
  const std::string source = model_source(input);
  for (const OpenBlock& block : ordered) {
    if (block.text.empty() || block.kind == BlockKind::ToolCall) continue;
    const bool reasoning = block.kind == BlockKind::Reasoning;
    const transcript::ContentPart part = reasoning ? transcript::ContentPart{transcript::ReasoningPart{block.text}}
                                                   : transcript::ContentPart{transcript::TextPart{block.text}};
    store::NewEntry entry = content_entry(
        input, round, reasoning ? transcript::EntryKind::Thinking : transcript::EntryKind::AssistantText, part);
    entry.source = source;
    if (auto stored = input.context->append_entry(*input.run, entry); !stored) {
      telemetry::log(telemetry::Level::warn, kLogTarget,
                     "interrupted part was not persisted: " + stored.error().message());
    }
  }
}

RoundResult end_round_paused(const RoundInput& input, const common::RoundId& round,
                             std::chrono::steady_clock::time_point started, RoundStats stats) {
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  const std::uint64_t wait = input.interaction_wait_ms->load();
  const auto ms = static_cast<std::uint64_t>(std::max<std::int64_t>(0, elapsed.count()));
  stats.duration_ms = ms > wait ? ms - wait : 0;
  input.context->emit(payload::RoundEnd{round.to_string(), RoundOutcome::Paused, stats});
  const auto stop = static_cast<std::uint8_t>(llm::StopReason::Other);
  return RoundResult{std::move(stats), "", wait, 0, input.interactions->load(), true, stop, RoundOutcome::Paused};
}

}  // namespace vantro::agent
