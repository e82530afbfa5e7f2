#pragma once
// What a delivery or a compaction hands the thread that runs its turn.
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "vantro/agent/turn.hpp"
#include "vantro/engine/dispatcher.hpp"

namespace vantro::engine {

struct Dispatcher::Prepared {
  store::SessionRow session;
  common::TurnId turn_id{};
  std::stop_source cancel;
  std::optional<SessionLockGuard> lock;
  std::shared_ptr<agent::AgentRun> run;
  agent::TurnOptions options;
  std::vector<agent::TurnInputItem> input;
};

}  // namespace vantro::engine
