#pragma once
// The turn driver: one turn of a session from its submitted input to `turn_end`. The input is resolved
// (skill references), stored, announced (`turn_start`) and checkpointed; rounds run until one ends the
// turn or the end-of-answer checks let it finish; the turn-end checkpoint and `turn_end` close it.
//
// Before `turn_start` a store failure is returned and nothing is left open; one that kept the input from
// being stored also shows as `turn_start`, `error` and `turn_end` (failed), while its mailbox rows wait. From
// `turn_start` on every path ends with the turn-end checkpoint and `turn_end`, a failure also with the `turn.failed`
// hook and an `error` event, and the outcome is returned with status failed.

#include <cstdint>
#include <expected>
#include <memory>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "vantro/common/ids.hpp"
#include "vantro/transcript/content_part.hpp"
#include "vantro/agent/loop_error.hpp"
#include "vantro/transcript/message_part.hpp"
#include "vantro/agent/run.hpp"

namespace vantro::agent {

// One item of a turn's input: the user's message (a user entry), a single part stored as an entry of
// its own (a skill reference, a file, ...), or a background task's update.
using TurnInputItem = std::variant<transcript::ContentPart, transcript::MessagePart, transcript::TaskUpdatePart>;

struct TurnOutcome {
  TurnStats stats{};
  std::string answer;  // the last non-empty answer text of any round
  common::TurnId turn_id{};
  std::int64_t turn_seq = 0;
  TurnStatus status{};
};

[[nodiscard]] std::expected<TurnOutcome, LoopError> run_turn(std::shared_ptr<const AgentRun> run, TurnOptions options,
                                                             std::vector<agent::TurnInputItem> input,
                                                             common::TurnId turn, std::stop_token cancel);

// "Completed", "Cancelled", "Failed", "LimitReached", "Incomplete(MaxOutputTokens)", ...
std::string turn_status_debug(const TurnStatus& status);

}  // namespace vantro::agent
