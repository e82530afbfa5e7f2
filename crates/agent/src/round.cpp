// One round: compaction, the model call, the streamed answer, the tool phase, the mailbox.
//
// The answer's writes are held back so that rows that belong together cost one commit. Four places hold
// them, each filled and emptied by the round alone, on its thread:
// - `ended_`, `unstored_ends_`: the entries of blocks that ended and their block_end events. block_end()
//   fills them; store_ended() commits them and then emits the events, at the next event that is neither a
//   block end nor a usage, at the stream's end or failure. Without a held usage nothing else waits.
// - `held_usage_`, `held_before_`, `ends_before_`: a usage that came while more of the answer was at hand,
//   with the entries and events of the blocks that ended before it. usage() moves `ended_` and
//   `unstored_ends_` there; store_usage() commits `held_before_`, the usage row and the `ended_` of the
//   blocks that ended since in one transaction, then emits `ends_before_`, the usage, and the rest. It
//   runs before anything that is not silent, and before the provider is waited for.
// - An answer that ends in tool calls (not cut short) leaves what is still held to `input_.pending`: the
//   first call's start entry joins it in one commit (record_tool_start), and whatever may wait or be seen
//   from outside first (a hook, a review, a question, a result, a cancellation) flushes it alone.
// A kill at any point loses what is held and nothing else: the transcript ends at the last commit, and
// since an event naming a row comes out only after its commit, no block_end named a lost row. A failed
// commit is the round's error; its events are dropped.
#include "vantro/agent/round.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <map>

#include "vantro/common/overloaded.hpp"
#include "vantro/agent/compaction.hpp"
#include "vantro/agent/pending_commit.hpp"
#include "vantro/agent/round_records.hpp"
#include "vantro/agent/round_request.hpp"
#include "vantro/agent/steering.hpp"
#include "vantro/agent/tool_phase.hpp"

#include "log_sync_gate.hpp"

namespace vantro::agent {

namespace {

using Clock = std::chrono::steady_clock;

BlockKind block_kind(llm::BlockKind kind) {
  switch (kind) {
    case llm::BlockKind::Reasoning: return BlockKind::Reasoning;
    case llm::BlockKind::Text: return BlockKind::Text;
    case llm::BlockKind::ToolCall: return BlockKind::ToolCall;
  }
  return BlockKind::Text;
}

std::string block_id(const common::RoundId& round, std::uint32_t index) {
  return round.to_string() + ":" + std::to_string(index);
}

class Round {
 public:
  explicit Round(RoundInput input) : input_(std::move(input)), id_(common::RoundId::generate()) {}

  std::expected<RoundResult, LoopError> run() {
    if (input_.cancel.stop_requested()) return end_round_paused(input_, id_, started_, {});
    ctx().emit(payload::RoundStart{id_.to_string(), input_.round_seq, round_model_ref(*input_.options)});
    if (auto compacted = threshold_compaction(); !compacted) return std::unexpected(std::move(compacted.error()));
    auto stream = open_stream();
    if (!stream) return std::unexpected(std::move(stream.error()));
    if (!*stream) return paused();
    if (auto read = consume(**stream); !read) return std::unexpected(std::move(read.error()));
    stream->reset();
    if (input_.cancel.stop_requested()) {
      if (auto held = flush_pending(input_); !held) return std::unexpected(std::move(held.error()));
      return stop_streaming();
    }
    if (cut_short()) return truncated();
    return detected_.empty() ? final_answer() : tool_phase();
  }

 private:
  const TurnContext& ctx() const { return *input_.context; }
  const AgentRun& run_ref() const { return *input_.run; }

  std::expected<void, LoopError> threshold_compaction() {
    if (input_.cancel.stop_requested()) return {};
    auto last = last_context_tokens(run_ref().services->store, run_ref().session_id);
    if (!last) return std::unexpected(LoopError(std::move(last.error())));
    if (!*last || **last < compaction_threshold(input_.options->model, run_ref().services->compact_ratio)) return {};
    // A failed compaction lets the round go on, but not past a sync that failed: its failure is told only once.
    std::optional<LoopError> unsynced;
    auto step = round_compaction_step(input_, transcript::CompactionReason::Threshold,
                                      log_sync_gate(run_ref().services->store, unsynced));
    if (unsynced) return std::unexpected(std::move(*unsynced));
    if (!step) {
      ctx().record_notice(NoticeLevel::Warn, "compaction_failed",
                          "could not compact the context: " + step.error().message());
    } else if (*step) {
      ++compactions_;
    }
    return {};
  }

  // The answer's stream; none when the turn was cancelled while the call was being made.
  std::expected<llm::ProviderStreamPtr, LoopError> open_stream() {
    std::uint32_t retries = 0;
    for (;;) {
      stop_ = llm::StopReason::Stop;
      stats_ = {};
      // What the model is about to build on (the last round's results above all) must outlive a power cut:
      // the disk works while the request is built.
      run_ref().services->store.sync_commits_ahead();
      auto request = build_round_request(input_, id_);
      if (!request) return std::unexpected(std::move(request.error()));
      // The body is built and the transfer made ready while the sync started ahead runs.
      std::optional<LoopError> unsynced;
      auto gate = round_sync_gate(run_ref().services->store, run_ref().checkpoint_hook.get(), unsynced);
      request->send_gate = gate;
      auto opened = input_.options->provider->stream(std::move(*request), input_.cancel);
      // A snapshot taken behind the turn needs not be durable before the request: its walk, its objects' syncs and
      // its rows wait for nothing of the request, and the round's next sync covers the rows.
      if (run_ref().checkpoint_hook) run_ref().checkpoint_hook->store_behind();
      // A provider that stopped short of sending still waits for the sync, which is the round's first failure.
      if (!gate->pass()) return std::unexpected(std::move(*unsynced));
      if (opened) return std::move(*opened);
      if (input_.cancel.stop_requested()) return llm::ProviderStreamPtr{};
      const bool overflow = opened.error().kind == llm::LlmErrorKind::ContextLengthExceeded;
      if (!overflow || retries >= run_ref().services->overflow_retries)
        return std::unexpected(LoopError(std::move(opened.error())));
      ++retries;
      auto step = round_compaction_step(input_, transcript::CompactionReason::ContextOverflow);
      if (!step) return std::unexpected(std::move(step.error()));
      if (!*step) return std::unexpected(LoopError(std::move(opened.error())));
      ++compactions_;
    }
  }

  // Items already available are handled before a cancellation is seen: the stream ends by itself once
  // the stop token fires.
  std::expected<void, LoopError> consume(llm::ProviderStream& stream) {
    for (;;) {
      // A held usage row is never left unstored while the provider is waited for.
      if (held_usage_ && !stream.at_hand())
        if (auto stored = store_usage(); !stored) return stored;
      auto item = stream.next();
      if (!item) break;
      if (!*item) {
        if (auto held = store_usage(); !held) return held;
        auto stored = store_ended();
        if (input_.cancel.stop_requested()) return stored;
        persist_interrupted_parts(input_, id_, open_list());
        if (!stored) return stored;
        return std::unexpected(LoopError(std::move(item->error())));
      }
      if (auto handled = handle(std::move(**item), stream); !handled) return handled;
    }
    if (!detected_.empty() && !cut_short()) {
      // The first call's start may join these writes.
      input_.pending = std::make_shared<PendingCommit>(
          [this](std::span<const store::NewEntry> extra) { return store_held(extra); }, input_.context);
      return {};
    }
    if (auto held = store_usage(); !held) return held;
    return store_ended();
  }

  std::expected<void, LoopError> store_held(std::span<const store::NewEntry> extra) {
    ended_.insert(ended_.end(), extra.begin(), extra.end());
    if (auto held = store_usage(); !held) return held;
    return store_ended();
  }

  // The entries of blocks that ended wait for what comes next: the usage row goes in with them as one
  // transaction, as do the blocks an answer's end closes together; anything else stores them first.
  // Their block_end events wait with them, so that whoever reads the transcript on one finds the block.
  std::expected<void, LoopError> store_ended() {
    std::vector<StreamPayload> ends = std::exchange(unstored_ends_, {});
    if (auto stored = append_round_entries(input_, std::exchange(ended_, {})); !stored) return stored;
    for (StreamPayload& end : ends) ctx().emit(std::move(end));
    return {};
  }

  // A usage whose answer's rest has already arrived waits for the blocks that rest closes: their entries
  // go in with its row, one commit instead of two, and the events still come out in their order.
  std::expected<void, LoopError> store_usage() {
    if (!held_usage_) return {};
    const llm::UsageReport report = *std::exchange(held_usage_, std::nullopt);
    std::vector<StreamPayload> ends_after = std::exchange(unstored_ends_, {});
    // A round id is new: until its first row is written there is none of it to replace.
    const auto earlier = std::exchange(usage_written_, true) ? store::UsageStore::EarlierRow::maybe
                                                             : store::UsageStore::EarlierRow::none;
    auto recorded = record_round_usage(input_, id_, report, std::exchange(held_before_, {}), ended_,
                                       std::exchange(ends_before_, {}), earlier);
    ended_.clear();
    if (!recorded) return std::unexpected(std::move(recorded.error()));
    stats_.usage = recorded->usage;
    stats_.cost = recorded->cost;
    for (StreamPayload& end : ends_after) ctx().emit(std::move(end));
    return {};
  }

  std::expected<void, LoopError> usage(const llm::UsageReport& report, llm::ProviderStream& stream) {
    if (auto stored = store_usage(); !stored) return stored;
    held_usage_ = report;
    held_before_ = std::exchange(ended_, {});
    ends_before_ = std::exchange(unstored_ends_, {});
    return stream.at_hand() ? std::expected<void, LoopError>{} : store_usage();
  }

  std::expected<void, LoopError> handle(llm::ProviderEvent event, llm::ProviderStream& stream) {
    // The answer's end stores them too: a server may hold the stream open after it.
    const bool waits = std::holds_alternative<llm::BlockEnd>(event) || std::holds_alternative<llm::Usage>(event);
    const bool silent = std::holds_alternative<llm::BlockEnd>(event) || std::holds_alternative<llm::Finish>(event);
    if (!silent)
      if (auto stored = store_usage(); !stored) return stored;
    if (!waits && !held_usage_)
      if (auto stored = store_ended(); !stored) return stored;
    return std::visit(common::Overloaded{
                          [&](llm::BlockStart& e) -> std::expected<void, LoopError> {
                            open_[e.index] = OpenBlock{e.index, block_kind(e.kind), {}};
                            ctx().emit(payload::BlockStart{block_id(id_, e.index), e.index, block_kind(e.kind)});
                            return {};
                          },
                          [&](llm::Delta& e) -> std::expected<void, LoopError> {
                            if (auto it = open_.find(e.index); it != open_.end()) it->second.text += e.text;
                            ctx().emit(payload::BlockDelta{block_id(id_, e.index), std::move(e.text)});
                            return {};
                          },
                          [&](llm::ToolDetected& e) -> std::expected<void, LoopError> {
                            ctx().emit(payload::ToolDetected{block_id(id_, e.index), e.call_index, std::move(e.name)});
                            return {};
                          },
                          [&](llm::BlockEnd& e) { return block_end(e); },
                          [&](llm::Usage& e) { return usage(e.report, stream); },
                          [&](llm::Notice& e) -> std::expected<void, LoopError> {
                            ctx().record_notice(NoticeLevel::Warn, e.code, std::move(e.message));
                            return {};
                          },
                          [&](llm::Finish& e) -> std::expected<void, LoopError> {
                            stop_ = e.reason;
                            return {};
                          },
                      },
                      event);
  }

  std::expected<void, LoopError> block_end(const llm::BlockEnd& e) {
    open_.erase(e.index);
    if (auto final_block = to_block_final(e.block, e.truncated))
      unstored_ends_.emplace_back(payload::BlockEnd{block_id(id_, e.index), std::move(*final_block)});
    if (const auto* text = std::get_if<llm::TextBlock>(&e.block)) answer_ += text->text;
    if (const auto* calls = std::get_if<llm::ToolCallsBlock>(&e.block))
      detected_.insert(detected_.end(), calls->calls.begin(), calls->calls.end());
    ended_.push_back(block_entry(input_, id_, e.block, e.truncated));
    return {};
  }

  std::vector<OpenBlock> open_list() const {
    std::vector<OpenBlock> blocks;
    for (const auto& [index, block] : open_) blocks.push_back(block);
    return blocks;
  }

  std::expected<RoundResult, LoopError> paused() {
    RoundResult result = end_round_paused(input_, id_, started_, stats_);
    result.compactions = compactions_;
    return result;
  }

  std::expected<RoundResult, LoopError> stop_streaming() {
    persist_interrupted_parts(input_, id_, open_list());
    auto unrun = cancel_unrun_calls(input_, id_, detected_);
    if (!unrun) return std::unexpected(std::move(unrun.error()));
    stats_.tools.add(*unrun);
    return paused();
  }

  // Calls of a cut answer may hold half their arguments: they are answered, never run.
  std::expected<RoundResult, LoopError> truncated() {
    auto unrun = cancel_unrun_calls(input_, id_, detected_, kAnswerCutOff);
    if (!unrun) return std::unexpected(std::move(unrun.error()));
    stats_.tools.add(*unrun);
    return end(RoundOutcome::Truncated);
  }

  std::expected<RoundResult, LoopError> tool_phase() {
    auto tools = run_tool_calls(input_, id_, detected_);
    if (!tools) return std::unexpected(std::move(tools.error()));
    if (auto held = flush_pending(input_); !held) return std::unexpected(std::move(held.error()));
    stats_.tools.add(*tools);
    if (input_.cancel.stop_requested()) return paused();
    auto injected = inject_any();
    if (!injected) return std::unexpected(std::move(injected.error()));
    return end(RoundOutcome::ToolCalls);
  }

  std::expected<RoundResult, LoopError> final_answer() {
    auto injected = final_mailbox_check();
    if (!injected) return std::unexpected(std::move(injected.error()));
    return end(*injected ? RoundOutcome::FinalAnswerWithMailbox : RoundOutcome::FinalAnswer);
  }

  // Under a background task's link no message may reach the mailbox after this last look at it.
  std::expected<bool, LoopError> final_mailbox_check() {
    const auto& link = run_ref().task_link;
    if (!link) return inject_any();
    for (;;) {
      auto hold = link->hold_delivery();
      const AgentTaskLink::State state = link->state();
      if (std::holds_alternative<AgentTaskLink::Ended>(state)) return false;
      if (std::holds_alternative<AgentTaskLink::Running>(state)) {
        auto injected = inject_any();
        if (injected && !*injected) link->move_to(AgentTaskLink::Ended{true});
        return injected;
      }
      hold.unlock();
      link->wait_past_waiting(input_.cancel);
      if (input_.cancel.stop_requested()) return false;
    }
  }

  // No round is left to answer a message that the last allowed round would take: it stays in the mailbox
  // for the next turn rather than being stored unanswered.
  std::expected<bool, LoopError> inject_any() {
    if (input_.round_seq >= run_ref().services->max_rounds) return false;
    auto injected = inject_mailbox(run_ref(), ctx(), input_.turn_id, input_.turn_seq);
    if (!injected) return std::unexpected(std::move(injected.error()));
    return !injected->empty();
  }

  std::expected<RoundResult, LoopError> end(RoundOutcome outcome) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count();
    const std::uint64_t wait = input_.interaction_wait_ms->load();
    const auto ms = static_cast<std::uint64_t>(std::max<std::int64_t>(0, elapsed));
    stats_.duration_ms = ms > wait ? ms - wait : 0;
    ctx().emit(payload::RoundEnd{id_.to_string(), outcome, stats_});
    const auto stop = static_cast<std::uint8_t>(stop_);
    return RoundResult{stats_, std::move(answer_), wait, compactions_, input_.interactions->load(), false, stop,
                       outcome};
  }

  RoundInput input_;
  common::RoundId id_;
  Clock::time_point started_ = Clock::now();
  RoundStats stats_{};
  std::string answer_;
  std::vector<transcript::ToolCall> detected_;
  std::vector<store::NewEntry> ended_;
  std::optional<llm::UsageReport> held_usage_;
  bool usage_written_ = false;
  std::vector<store::NewEntry> held_before_;
  // The block_end events of `held_before_` and of `ended_`: each comes out once its entry is committed.
  std::vector<StreamPayload> ends_before_;
  std::vector<StreamPayload> unstored_ends_;
  std::map<std::uint32_t, OpenBlock> open_;
  llm::StopReason stop_ = llm::StopReason::Stop;
  // The answer was cut off by the output limit or the provider's filter.
  bool cut_short() const { return stop_ == llm::StopReason::Length || stop_ == llm::StopReason::ContentFilter; }
  std::uint32_t compactions_ = 0;
};

}  // namespace

std::uint64_t compaction_threshold(const config::ResolvedModel& model, float ratio) {
  if (model.compaction_threshold > 0) return model.compaction_threshold;
  const double product = std::round(static_cast<double>(ratio) * static_cast<double>(model.context_window));
  if (!(product > 0)) return 0;
  if (product >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(product);
}

std::expected<RoundResult, LoopError> run_round(RoundInput input) { return Round(std::move(input)).run(); }

}  // namespace vantro::agent
