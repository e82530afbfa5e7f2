#pragma once
// What a delivery or a compaction hands the thread that runs its turn.
#include <memory>
#include <optional>
#include <string>
#include <stop_token>
#include <vector>

#include "vantro/agent/turn.hpp"
#include "vantro/engine/dispatcher.hpp"
#include "vantro/store/mailbox.hpp"

namespace vantro::engine {

struct Dispatcher::Prepared {
  store::SessionRow session;
  common::TurnId turn_id{};
  std::stop_source cancel;
  std::optional<SessionLockGuard> lock;
  std::shared_ptr<agent::AgentRun> run;
  std::shared_ptr<LoopCheckpoints> checkpoints;  // the run's snapshot hook, when checkpoints are wired
  agent::TurnOptions options;
  std::vector<agent::TurnInputItem> input;
  std::vector<store::MailboxRow> taken;  // the rows the input came from
  // Steer rows the turn took before its first round: they go back with the input.
  std::shared_ptr<std::vector<store::MailboxRow>> steered = std::make_shared<std::vector<store::MailboxRow>>();
  // What the turn's preparation on its own thread starts from.
  TurnSetup setup;
  std::optional<std::string> model_ref;
};

}  // namespace vantro::engine
