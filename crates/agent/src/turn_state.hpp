#pragma once
// What the turn driver holds while a turn runs, shared with the end-of-turn checks.

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "vantro/agent/loop_error.hpp"
#include "vantro/agent/run.hpp"

namespace vantro::agent {

struct TurnState {
  std::shared_ptr<const AgentRun> run;
  std::shared_ptr<TurnOptions> options;
  std::shared_ptr<const TurnContext> context;
  std::shared_ptr<const tool_api::ToolRegistry> registry;
  std::shared_ptr<ApprovedCalls> approved = std::make_shared<ApprovedCalls>();
  IdTriple ids{};
  std::stop_token cancel;
  common::TurnId turn{};
  std::int64_t turn_seq = 0;
  TurnStats stats{};
  std::string answer;
  std::optional<std::string> stop_message;
  TurnStatus status{turn_status::Completed{}};
  std::uint32_t round = 0;
  bool end_checks_done = false;
  bool again = false;  // another round is needed
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

  // The input of the current round; its interaction counters start at zero.
  RoundInput round_input() const;
};

// At the first final answer of a main-session turn: waits for the background tasks the turn started,
// asks what to do with those still running, picks up steering and notes the tasks left running.
// Task-host, mailbox and store failures are returned.
[[nodiscard]] std::expected<void, LoopError> end_of_answer_checks(TurnState& turn);
// `turn.finish.before`; its feedback sends the turn back for another round. A store failure is returned.
[[nodiscard]] std::expected<void, LoopError> finishing_hook(TurnState& turn);
// The budget and then the round limit, before another round; true when the turn ends here.
bool budget_or_limit_ends(TurnState& turn);
std::string round_limit_message(std::uint32_t max_rounds);

}  // namespace vantro::agent
