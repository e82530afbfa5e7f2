// The end of a turn: background tasks of the turn, steering that arrived meanwhile, the finishing hook,
// the spending budget and the round limit.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "limits.hpp"
#include "vantro/agent/new_entry.hpp"
#include "turn_state.hpp"
#include "vantro/common/uuid_v7.hpp"
#include "vantro/agent/approval.hpp"
#include "vantro/agent/hooks.hpp"
#include "vantro/agent/steering.hpp"
#include "vantro/telemetry/logging.hpp"
#include "vantro/tool_api/task_runtime.hpp"
#include "log_target.hpp"

namespace vantro::agent {

namespace {

constexpr auto kPoll = std::chrono::milliseconds(250);
using Clock = std::chrono::steady_clock;
using Tasks = std::vector<tool_api::TaskSummary>;

bool is_live(std::string_view state) { return state == "queued" || state == "running" || state == "needs_input"; }

std::string display_text(const tool_api::TaskSummary& task) {
  if (task.args.empty()) return task.program;
  return task.program + " " + fmt::format("{}", fmt::join(task.args, " "));
}

// The process tasks that a tool call of this turn started, the turn waits for, and that still run.
std::expected<Tasks, LoopError> turn_tasks_still_running(const TurnState& turn) {
  auto listed = turn.run->services->tasks->list_tasks(turn.run->session_id);
  if (!listed) return std::unexpected(LoopError::invalid_state("cannot list the background tasks: " + listed.error()));
  Tasks mine;
  for (auto& task : *listed) {
    if (!task.is_agent && task.turn_scoped && is_live(task.state) && task.trigger_turn == turn.turn)
      mine.push_back(std::move(task));
  }
  return mine;
}

// Sleeps one poll; false when the turn was cancelled meanwhile.
bool sleep_poll(const TurnState& turn) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  wake.wait_for(lock, turn.cancel, kPoll, [] { return false; });
  return !turn.cancel.stop_requested();
}

enum class WaitEnd { NoneLeft, Deadline, Interrupted };

std::expected<WaitEnd, LoopError> wait_for_tasks(const TurnState& turn, Clock::duration period, bool steer_ends) {
  const auto deadline = Clock::now() + period;
  for (;;) {
    if (!sleep_poll(turn)) return WaitEnd::Interrupted;
    if (steer_ends && has_pending_steer(*turn.run)) return WaitEnd::Interrupted;
    auto left = turn_tasks_still_running(turn);
    if (!left) return std::unexpected(std::move(left.error()));
    if (left->empty()) return WaitEnd::NoneLeft;
    if (Clock::now() >= deadline) return WaitEnd::Deadline;
  }
}

// The chosen value of the "action" field of a submitted answer; empty for any other decision.
std::string chosen_action(const std::expected<transcript::InteractionDecision, std::string>& answer) {
  if (!answer) return {};
  const auto* form = std::get_if<common::FormAnswer>(&*answer);
  if (!form) return {};
  auto it = form->values.find("action");
  if (it == form->values.end()) return {};
  if (const auto* choice = std::get_if<common::field_value::Choice>(&it->second)) return choice->value;
  if (const auto* text = std::get_if<common::field_value::Text>(&it->second)) return text->value;
  return {};
}

// Puts a one-choice question to the user; the chosen value, or empty when none was chosen.
std::string ask_action(TurnState& turn, std::string title, std::string message, std::vector<common::Choice> choices) {
  const auto& host = turn.run->services->interactions;
  if (!host) return {};
  common::Form form = common::Form::single_select(std::move(title), "action", std::move(choices));
  form.message = std::move(message);
  TurnInteraction bridge(host, turn.run->services->store, turn.context, turn.cancel);
  const auto started = Clock::now();
  auto answer =
      bridge.ask(InteractionRequest{common::process_uuid_generator().next().to_string(), std::nullopt,
                                    transcript::InteractionBody{std::move(form)}, turn.run->session_id, turn.turn});
  turn.stats.interactions += 1;
  turn.stats.interaction_wait_ms +=
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
  return chosen_action(answer);
}

std::string ask_about_tasks(TurnState& turn, const Tasks& tasks) {
  std::vector<std::string> lines;
  for (const auto& task : tasks) lines.push_back("- " + display_text(task));
  std::string message = fmt::format("这些由本 turn 启动的后台任务还没结束（已等满 {} 秒）：\n{}",
                                    turn.run->services->task_wait_secs, fmt::join(lines, "\n"));
  return ask_action(turn, "后台任务仍在运行", std::move(message),
                    {{"wait", "再等一会"}, {"kill", "杀掉这些任务"}, {"keep", "让它继续跑（完成时通知我）"}});
}

std::expected<void, LoopError> append_steering_text(const TurnState& turn, std::string text) {
  transcript::EntryDraft draft{turn.run->session_id,
                               turn.turn,
                               turn.turn_seq,
                               transcript::EntryKind::Steering,
                               transcript::ContentPart{transcript::TextPart{std::move(text)}}.serialize(),
                               {}};
  auto stored = turn.context->append_entry(*turn.run, new_entry_from(draft));
  if (!stored) return std::unexpected(std::move(stored.error()));
  return {};
}

// Waits for the turn's tasks until none is left, steering arrives (when `steer_ends`), the turn is
// cancelled, or the user keeps or kills them at the deadline.
std::expected<void, LoopError> await_turn_tasks(TurnState& turn, bool steer_ends) {
  const auto period = std::chrono::seconds(turn.run->services->task_wait_secs);
  for (;;) {
    auto waited = wait_for_tasks(turn, period, steer_ends);
    if (!waited) return std::unexpected(std::move(waited.error()));
    if (*waited != WaitEnd::Deadline) return {};
    auto left = turn_tasks_still_running(turn);
    if (!left) return std::unexpected(std::move(left.error()));
    const std::string action = ask_about_tasks(turn, *left);
    if (action == "wait") continue;
    if (action != "kill") return {};
    for (const auto& task : *left) {
      if (auto stopped = turn.run->services->tasks->stop_task(turn.run->session_id, task.task_id); !stopped)
        telemetry::log(telemetry::Level::warn, kLogTarget, "无法停止后台任务：" + stopped.error());
    }
    auto grace = wait_for_tasks(turn, kStoppedTasksGrace, false);
    if (!grace) return std::unexpected(std::move(grace.error()));
    return {};
  }
}

}  // namespace

std::expected<void, agent::LoopError> end_of_answer_checks(agent::TurnState& turn) {
  const RunServices& services = *turn.run->services;
  if (!services.tasks || services.task_wait_secs == 0 || turn.run->depth != 0) return {};
  auto running = turn_tasks_still_running(turn);
  if (!running) return std::unexpected(std::move(running.error()));
  if (running->empty()) return {};
  // On the last allowed round steering stays in the mailbox for the next turn (see the round).
  const bool last_round = turn.round >= services.max_rounds;
  if (auto waited = await_turn_tasks(turn, !last_round); !waited) return waited;
  std::vector<common::SubmissionId> injected;
  if (!last_round) {
    auto taken = inject_mailbox(*turn.run, *turn.context, turn.turn, turn.turn_seq);
    if (!taken) return std::unexpected(std::move(taken.error()));
    injected = std::move(*taken);
  }
  auto left = turn_tasks_still_running(turn);
  if (!left) return std::unexpected(std::move(left.error()));
  if (!injected.empty()) {
    turn.again = true;
    return {};
  }
  // On the last allowed round no further round could answer the note: the final answer ends the turn, and
  // the tasks' own notifications tell of them when they end.
  if (left->empty() || last_round) return {};
  std::vector<std::string> lines;
  for (const auto& task : *left) lines.push_back(display_text(task));
  auto noted = append_steering_text(
      turn, fmt::format("这些由本 turn 启动的后台任务仍在运行，完成时会收到通知：\n{}", fmt::join(lines, "\n")));
  if (!noted) return noted;
  turn.again = true;
  return {};
}

std::expected<void, agent::LoopError> finishing_hook(agent::TurnState& turn) {
  if (!turn.run->hooks || turn.again) return {};
  codec::JsonDocument payload = codec::JsonDocument::object(
      {{"answer", codec::JsonDocument(turn.answer)}, {"round", codec::JsonDocument(std::uint64_t{turn.round})}});
  HookOutcome outcome = run_hooks(turn.round_input(), HookEvent::TurnFinishBefore, std::move(payload), {});
  std::vector<std::string> feedback = outcome.contexts;
  if (outcome.block_reason) feedback.push_back(*outcome.block_reason);
  if (feedback.empty()) return {};
  auto noted =
      append_steering_text(turn, fmt::format("Hook feedback before finishing:\n{}", fmt::join(feedback, "\n")));
  if (!noted) return noted;
  turn.again = true;
  return {};
}

bool budget_or_limit_ends(agent::TurnState& turn) {
  if (const auto& meter = turn.options->cost_meter) {
    BudgetVerdict verdict = meter->check_budget();
    if (const auto* notice = std::get_if<budget_verdict::Notice>(&verdict)) {
      turn.context->record_notice(NoticeLevel::Warn, "budget", notice->message);
    } else if (const auto* stop = std::get_if<budget_verdict::Stop>(&verdict)) {
      turn.status = turn_status::LimitReached{};
      turn.stop_message = stop->message;
      return true;
    } else if (const auto* ask = std::get_if<budget_verdict::Ask>(&verdict)) {
      const bool can_ask = turn.run->depth == 0 && turn.run->services->interactions;
      const std::string action = can_ask
                                     ? ask_action(turn, "预算已超", ask->message,
                                                  {{"continue", "继续（这条预算本轮不再提醒）"}, {"stop", "停在这里"}})
                                     : std::string();
      if (action != "continue") {
        turn.status = turn_status::LimitReached{};
        turn.stop_message = ask->message;
        return true;
      }
      meter->mute_budget(ask->scope);
    }
  }
  const std::uint32_t max_rounds = turn.run->services->max_rounds;
  if (turn.round >= max_rounds) {
    turn.status = turn_status::LimitReached{};
    turn.stop_message = round_limit_message(max_rounds);
    return true;
  }
  return false;
}

}  // namespace vantro::agent
