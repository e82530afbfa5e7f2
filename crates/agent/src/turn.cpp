// The turn driver.
#include "vantro/agent/turn.hpp"

#include <fmt/format.h>

#include "vantro/agent/new_entry.hpp"
#include "turn_state.hpp"
#include "vantro/common/overloaded.hpp"
#include "vantro/agent/hooks.hpp"
#include "vantro/agent/loop_store.hpp"
#include "vantro/agent/round.hpp"
#include "vantro/agent/round_records.hpp"
#include "vantro/agent/skill_refs.hpp"
#include "vantro/agent/steering.hpp"
#include "vantro/store/mailbox.hpp"
#include "vantro/telemetry/logging.hpp"
#include "log_target.hpp"

namespace vantro::agent {

namespace {

void add_round(TurnStats& stats, const RoundResult& round) {
  stats.rounds += 1;
  stats.tools.add(round.stats.tools);
  stats.usage = add_usage(stats.usage, round.stats.usage);
  stats.duration_ms += round.stats.duration_ms;
  stats.interaction_wait_ms += round.interaction_wait_ms;
  stats.interactions += round.interactions;
  stats.compactions += round.compactions;
}

IncompleteReason cut_reason(std::uint8_t stop) {
  if (stop == static_cast<std::uint8_t>(llm::StopReason::Length)) return IncompleteReason::MaxOutputTokens;
  if (stop == static_cast<std::uint8_t>(llm::StopReason::ContentFilter)) return IncompleteReason::ContentFilter;
  return IncompleteReason::Refusal;
}

// A failed snapshot never fails the turn, but the user loses a restore point: the turn says so.
void checkpoint(const TurnState& turn, CheckpointOccasion occasion) {
  auto taken = take_turn_checkpoint(*turn.run, CheckpointTrigger{occasion}, turn.ids);
  tell_late_checkpoint_failures(*turn.run, *turn.context);
  if (taken) return;
  telemetry::log(telemetry::Level::warn, kLogTarget, "turn checkpoint was not taken: " + taken.error());
  turn.context->record_notice(
      NoticeLevel::Warn, "checkpoint_failed",
      fmt::format("no workspace snapshot was taken at the {} of the turn, so undo is not available for it: {}",
                  occasion == CheckpointOccasion::TurnStart ? "start" : "end", taken.error()));
}

std::expected<store::NewEntry, LoopError> input_entry(const TurnState& turn, const TurnInputItem& item) {
  const AgentRun& run = *turn.run;
  return std::visit(
      common::Overloaded{
          [&](const transcript::ContentPart& message) -> std::expected<store::NewEntry, LoopError> {
            transcript::EntryDraft draft{run.session_id,      turn.turn, turn.turn_seq, transcript::EntryKind::User,
                                         message.serialize(), {}};
            return new_entry_from(draft);
          },
          [&](const transcript::TaskUpdatePart& update) -> std::expected<store::NewEntry, LoopError> {
            transcript::EntryDraft draft{
                run.session_id, turn.turn, turn.turn_seq, transcript::EntryKind::TaskUpdate, update.serialize(), {}};
            return new_entry_from(draft);
          },
          [&](const transcript::MessagePart& part) -> std::expected<store::NewEntry, LoopError> {
            if (const auto* load = std::get_if<transcript::message_part::SkillLoad>(&part)) {
              auto draft =
                  transcript::skill_load_entry(run.session_id, turn.turn, turn.turn_seq, load->name, load->revision,
                                               load->body_object, load->path, load->loaded_by, load->unsupported);
              if (!draft) return std::unexpected(LoopError(std::move(draft.error())));
              return new_entry_from(*draft);
            }
            auto draft = transcript::input_part_to_stored_json(run.session_id, turn.turn, turn.turn_seq,
                                                               transcript::InputSource{}, part);
            if (!draft) return std::unexpected(LoopError(std::move(draft.error())));
            return new_entry_from(*draft);
          },
      },
      item);
}

// Every single part through the skill-reference resolution, in place.
std::expected<std::vector<TurnInputItem>, LoopError> materialize(const AgentRun& run,
                                                                 const std::vector<TurnInputItem>& input) {
  auto state = load_skill_state(run);
  if (!state) return std::unexpected(std::move(state.error()));
  std::vector<TurnInputItem> out;
  for (const TurnInputItem& item : input) {
    const auto* part = std::get_if<transcript::MessagePart>(&item);
    if (!part) {
      out.push_back(item);
      continue;
    }
    auto parts = resolve_skill_refs(*part, *state);
    if (!parts) return std::unexpected(std::move(parts.error()));
    for (transcript::MessagePart& p : *parts) out.emplace_back(std::move(p));
  }
  return out;
}

// The submitted input as it stands when the skill resolution failed (a skill reference as its text), stored
// with the removal of the mailbox rows it came from: left there, every later delivery would take them up and
// fail on the same skill again.
bool record_input_best_effort(const TurnState& turn, const std::vector<TurnInputItem>& input) {
  std::vector<store::NewEntry> entries;
  for (const TurnInputItem& item : input) {
    TurnInputItem stored = item;
    if (const auto* part = std::get_if<transcript::MessagePart>(&item)) {
      if (const auto* skill = std::get_if<transcript::message_part::Skill>(part))
        stored = transcript::ContentPart{
            transcript::TextPart{"/" + skill->name + (skill->args ? " " + *skill->args : std::string())}};
    }
    auto entry = input_entry(turn, stored);
    if (!entry) {
      telemetry::log(telemetry::Level::warn, kLogTarget, "输入没写进 timeline：" + entry.error().message());
      continue;
    }
    entries.push_back(std::move(*entry));
  }
  const AgentRun& run = *turn.run;
  auto consumed = run.services->store.with([&](auto& conn, auto& clock) {
    return store::MailboxStore(conn, clock).consume_all(turn.options->delivered, entries, *run.services->objects);
  });
  if (!consumed)
    telemetry::log(telemetry::Level::warn, kLogTarget, "输入没写进 timeline：" + consumed.error().message());
  return consumed.has_value();
}

void emit_mailbox_consumed(const TurnState& turn) {
  if (turn.options->delivered.empty()) return;
  std::vector<std::string> ids;
  for (const auto& id : turn.options->delivered) ids.push_back(id.to_string());
  turn.context->emit(payload::MailboxConsumed{std::move(ids), MailboxVia::Turn});
}

// A failed round adds no stats of its own: the turn's time is what the clock says, less the waits for answers.
std::uint64_t active_ms(const TurnState& turn) {
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - turn.started).count();
  const auto ms = static_cast<std::uint64_t>(std::max<std::int64_t>(0, elapsed));
  return ms > turn.stats.interaction_wait_ms ? ms - turn.stats.interaction_wait_ms : 0;
}

// The ends a read of the rows could not tell from a completed turn, or that keep an unanswered prompt from
// going with the next turn's; none for the others.
std::optional<std::string_view> stored_end(const TurnStatus& status) {
  if (std::holds_alternative<turn_status::Failed>(status)) return "failed";
  if (std::holds_alternative<turn_status::Cancelled>(status)) return "cancelled";
  if (std::holds_alternative<turn_status::LimitReached>(status)) return "limit_reached";
  if (const auto* cut = std::get_if<turn_status::Incomplete>(&status);
      cut != nullptr && cut->reason == IncompleteReason::Interrupted)
    return "interrupted";
  return std::nullopt;
}

TurnOutcome outcome_of(const TurnState& turn) {
  return TurnOutcome{turn.stats, turn.answer, turn.turn, turn.turn_seq, turn.status};
}

class TurnDriver {
 public:
  TurnDriver(std::shared_ptr<const AgentRun> run, TurnOptions options, common::TurnId turn, std::stop_token cancel) {
    state_.run = std::move(run);
    state_.options = std::make_shared<TurnOptions>(std::move(options));
    state_.turn = turn;
    state_.cancel = std::move(cancel);
  }

  std::expected<TurnOutcome, LoopError> run(const std::vector<TurnInputItem>& input) {
    const AgentRun& run = *state_.run;
    auto seq = max_turn_seq_locked(run.services->store, run.session_id);
    if (!seq) return std::unexpected(LoopError(std::move(seq.error())));
    state_.turn_seq = *seq + 1;
    state_.context =
        std::make_shared<TurnContext>(run.session_id, state_.turn, run.agent, run.sink,
                                      StoreAttachment{run.services->store, run.services->objects}, state_.turn_seq);
    state_.ids = IdTriple{run.session_id, run.session_id, state_.turn};
    auto items = materialize(run, input);
    if (!items) return skill_failure(input, items.error());
    for (const StartNotice& notice : state_.options->start_notices)
      state_.context->record_notice(notice.level, notice.code, notice.message);
    if (auto stored = store_input(*items); !stored) return unstored(stored.error());
    state_.context->emit(payload::TurnStart{round_model_ref(*state_.options), false});
    emit_mailbox_consumed(state_);
    // From here on the turn always ends with turn_end.
    if (auto row = session_row_locked(run.services->store, run.session_id); row)
      state_.ids.root_session = row->root_session_id;
    checkpoint(state_, CheckpointOccasion::TurnStart);
    if (auto ready = prepare_tools(); !ready) return fail(ready.error());
    if (auto steered = early_steering(); !steered) return fail(steered.error());
    if (auto looped = rounds(); !looped) return fail(looped.error());
    return finish();
  }

 private:
  // The input entries, and with them the deletion of the mailbox rows they came from.
  std::expected<void, LoopError> store_input(const std::vector<TurnInputItem>& items) {
    const AgentRun& run = *state_.run;
    std::vector<store::NewEntry> entries;
    for (const TurnInputItem& item : items) {
      auto entry = input_entry(state_, item);
      if (!entry) return std::unexpected(std::move(entry.error()));
      entries.push_back(std::move(*entry));
    }
    auto stored = run.services->store.with([&](auto& conn, auto& clock) {
      return store::MailboxStore(conn, clock).consume_all(state_.options->delivered, entries, *run.services->objects);
    });
    if (!stored) return std::unexpected(LoopError(std::move(stored.error())));
    return {};
  }

  std::expected<void, LoopError> prepare_tools() {
    const AgentRun& run = *state_.run;
    const tool_api::ToolSet& set = run.tools ? *run.tools : run.services->tools;
    auto registry = std::make_shared<tool_api::ToolRegistry>(
        tool_api::ToolRegistry::create(set, state_.options->tool_selection, run.depth == 0));
    auto loaded = loaded_tool_names_locked(run.services->store, *run.services->objects, run.session_id);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    registry->mark_loaded(*loaded);
    if (auto listing = registry->deferred_listing()) state_.options->system.push_back(std::move(*listing));
    state_.registry = std::move(registry);
    return {};
  }

  // Steering that arrived after the previous turn's last look at the mailbox belongs to this turn's
  // first question, not after its first answer.
  std::expected<void, LoopError> early_steering() {
    if (state_.run->services->max_rounds == 0) return {};
    auto injected =
        inject_mailbox(*state_.run, *state_.context, state_.turn, state_.turn_seq, state_.options->early_steered.get());
    if (!injected) return std::unexpected(std::move(injected.error()));
    return {};
  }

  std::expected<void, LoopError> rounds() {
    const std::uint32_t max_rounds = state_.run->services->max_rounds;
    // A limit of 0 would leave the submission unanswered while reporting success.
    if (max_rounds == 0) {
      state_.status = turn_status::LimitReached{};
      state_.stop_message = round_limit_message(0);
      return {};
    }
    for (state_.round = 1; state_.round <= max_rounds; ++state_.round) {
      auto result = run_round(state_.round_input());
      if (!result) return std::unexpected(std::move(result.error()));
      account(*result);
      if (result->cancelled) {
        state_.status = turn_status::Cancelled{};
        return {};
      }
      state_.again = false;
      if (auto decided = decide(*result); !decided) return decided;
      // A final answer that needs nothing more is complete, whenever the cancel came after it.
      const bool answered = result->outcome == RoundOutcome::FinalAnswer && !state_.again;
      if (!answered && state_.cancel.stop_requested()) {
        state_.status = turn_status::Cancelled{};
        return {};
      }
      if (!state_.again || budget_or_limit_ends(state_)) return {};
    }
    return {};
  }

  void account(const RoundResult& round) {
    add_round(state_.stats, round);
    if (const auto& meter = state_.options->cost_meter) {
      if (round.stats.cost)
        meter->add(CostMeter::Cost{round.stats.cost->currency, round.stats.cost->amount, round.stats.cost->source});
      state_.stats.cost = meter->turn_total();
    }
    if (!round.answer_text.empty()) state_.answer = round.answer_text;
  }

  std::expected<void, LoopError> decide(const RoundResult& round) {
    switch (round.outcome) {
      case RoundOutcome::FinalAnswer:
        if (!state_.end_checks_done) {
          state_.end_checks_done = true;
          if (auto checked = end_of_answer_checks(state_); !checked) return checked;
        }
        if (!state_.again) return finishing_hook(state_);
        return {};
      case RoundOutcome::FinalAnswerWithMailbox:
      case RoundOutcome::ToolCalls: state_.again = true; return {};
      case RoundOutcome::Truncated: state_.status = turn_status::Incomplete{cut_reason(round.stop_reason)}; return {};
      case RoundOutcome::Paused: state_.status = turn_status::Incomplete{IncompleteReason::Interrupted}; return {};
      case RoundOutcome::Failed: state_.status = turn_status::Failed{}; return {};
    }
    return {};
  }

  std::expected<TurnOutcome, LoopError> finish() {
    checkpoint(state_, CheckpointOccasion::TurnEnd);
    // An answer cut off by a stop reads back like a finished one, and a prompt nobody answered like one still
    // to answer: the end is stored beside them.
    if (const auto status = stored_end(state_.status)) state_.context->store_turn_end(*status);
    sync_transcript();
    state_.context->emit(payload::TurnEnd{state_.status, state_.stop_message, state_.stats});
    return outcome_of(state_);
  }

  std::expected<TurnOutcome, LoopError> fail(const LoopError& error) {
    if (state_.run->hooks) {
      codec::JsonDocument payload = codec::JsonDocument::object({{"error", codec::JsonDocument(error.message())}});
      (void)run_hooks(state_.round_input(), HookEvent::TurnFailed, std::move(payload), {});
    }
    checkpoint(state_, CheckpointOccasion::TurnEnd);
    state_.context->emit_error(error);  // stores the error in the timeline: before the sync
    state_.context->store_turn_end("failed");
    sync_transcript();
    state_.status = turn_status::Failed{};
    state_.stats.duration_ms = std::max(state_.stats.duration_ms, active_ms(state_));
    state_.context->emit(payload::TurnEnd{state_.status, error.message(), state_.stats});
    return outcome_of(state_);
  }

  // The input could not be stored, so its mailbox rows wait for the next delivery; the turn still ends
  // where the user sees it, with the reason, instead of vanishing.
  std::expected<TurnOutcome, LoopError> unstored(const LoopError& error) {
    state_.context->emit(payload::TurnStart{round_model_ref(*state_.options), false});
    state_.context->emit_error(error);
    state_.status = turn_status::Failed{};
    state_.context->emit(payload::TurnEnd{state_.status, error.message(), TurnStats{}});
    return std::unexpected(error);
  }

  std::expected<TurnOutcome, LoopError> skill_failure(const std::vector<TurnInputItem>& input, const LoopError& error) {
    state_.context->emit(payload::TurnStart{round_model_ref(*state_.options), false});
    const bool recorded = record_input_best_effort(state_, input);
    if (recorded) emit_mailbox_consumed(state_);
    state_.context->record_notice(NoticeLevel::Warn, "skill_load_failed",
                                  "could not load the selected skill: " + error.message());
    state_.context->emit_error(error);
    if (recorded) state_.context->store_turn_end("failed");
    state_.status = turn_status::Failed{};
    state_.context->emit(payload::TurnEnd{state_.status, error.message(), TurnStats{}});
    return TurnOutcome{TurnStats{}, "", state_.turn, state_.turn_seq, state_.status};
  }

  // The last round has no next request to wait for its results' sync: the end does, before it is told. The
  // turn has ended either way; a failed sync is only logged.
  void sync_transcript() const {
    if (auto synced = state_.run->services->store.sync_commits(); !synced)
      telemetry::log(telemetry::Level::warn, kLogTarget, "turn transcript was not synced: " + synced.error().message());
  }

  TurnState state_;
};

}  // namespace

RoundInput TurnState::round_input() const {
  RoundInput input;
  input.turn_usage = stats.usage;
  input.run = run;
  input.options = options;
  input.context = context;
  input.registry = registry;
  input.approved = approved;
  input.ids = ids;
  input.cancel = cancel;
  input.turn_id = turn;
  input.turn_seq = turn_seq;
  input.round_seq = round;
  return input;
}

std::string round_limit_message(std::uint32_t max_rounds) {
  return fmt::format(
      "已达到单次提交的轮数上限（{} 轮）。任务可能还没做完 —— 在 config.yaml 里调大 `limits.max_rounds`，"
      "或者让我接着做完剩下的部分。",
      max_rounds);
}

std::string turn_status_debug(const TurnStatus& status) {
  return std::visit(
      common::Overloaded{
          [](const turn_status::Completed&) -> std::string { return "Completed"; },
          [](const turn_status::Cancelled&) -> std::string { return "Cancelled"; },
          [](const turn_status::Failed&) -> std::string { return "Failed"; },
          [](const turn_status::LimitReached&) -> std::string { return "LimitReached"; },
          [](const turn_status::Incomplete& i) -> std::string {
            constexpr const char* kReasons[] = {"MaxOutputTokens", "ContentFilter", "Refusal", "Interrupted"};
            return fmt::format("Incomplete({})", kReasons[static_cast<int>(i.reason)]);
          },
      },
      status);
}

std::expected<TurnOutcome, LoopError> run_turn(std::shared_ptr<const AgentRun> run, TurnOptions options,
                                               std::vector<TurnInputItem> input, common::TurnId turn,
                                               std::stop_token cancel) {
  return TurnDriver(std::move(run), std::move(options), turn, std::move(cancel)).run(input);
}

}  // namespace vantro::agent
