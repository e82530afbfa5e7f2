#pragma once
// The link of a background agent task to its child run: the spawn reports the child session through it,
// senders of messages wait on it, and the child's rounds close it once they have read their last message.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <variant>

#include "vantro/common/ids.hpp"

namespace vantro::tool_api {

// It only moves forward: Waiting to Running to Ended, or Waiting to Ended.
class AgentTaskLink {
 public:
  struct Waiting {};
  struct Running {
    common::SessionId session;
  };
  struct Ended {
    bool was_running = false;
  };
  using State = std::variant<Waiting, Running, Ended>;

  State state() const;
  // False, changing nothing, for a step backwards or sideways; wakes every waiter after a change.
  bool move_to(State next);
  // The child session the link ran, also after it ended; none when it never ran.
  std::optional<common::SessionId> child_session() const;
  // Blocks while the link is Waiting (or until `stop`); returns the state then.
  State wait_past_waiting(std::stop_token stop) const;
  // The delivery lock: a sender holds it while it adds a message to the child's mailbox, the child's
  // round while it reads its mailbox for the last time, so no message lands after that look. Never
  // held while waiting for the link.
  std::unique_lock<std::mutex> hold_delivery() const { return std::unique_lock(delivery_); }

 private:
  mutable std::mutex mutex_;
  mutable std::mutex delivery_;
  mutable std::condition_variable_any changed_;
  State state_{Waiting{}};
  std::optional<common::SessionId> child_;
};

}  // namespace vantro::tool_api
