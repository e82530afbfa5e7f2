// The background agent task's link.
#include "vantro/tool_api/agent_link.hpp"

namespace vantro::tool_api {

AgentTaskLink::State AgentTaskLink::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

bool AgentTaskLink::move_to(State next) {
  std::lock_guard lock(mutex_);
  const bool forward = std::holds_alternative<Waiting>(state_)   ? !std::holds_alternative<Waiting>(next)
                       : std::holds_alternative<Running>(state_) ? std::holds_alternative<Ended>(next)
                                                                 : false;
  if (!forward) return false;
  if (const auto* running = std::get_if<Running>(&next)) child_ = running->session;
  state_ = std::move(next);
  changed_.notify_all();
  return true;
}

std::optional<common::SessionId> AgentTaskLink::child_session() const {
  std::lock_guard lock(mutex_);
  return child_;
}

AgentTaskLink::State AgentTaskLink::wait_past_waiting(std::stop_token stop) const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, stop, [&] { return !std::holds_alternative<Waiting>(state_); });
  return state_;
}

}  // namespace vantro::tool_api
