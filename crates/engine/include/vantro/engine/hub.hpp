#pragma once
// The engine's event hub, as far as the engine object needs it: an instance id that tells one engine's
// events from another's, the state notices that tell clients to re-read what they show, and per-session
// live-event state that a deleted session gives up. Subscribers are called on the publishing thread and
// must not block.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "vantro/common/uuid.hpp"

namespace vantro::engine {

enum class StateNoticeKind {
  turn_state_changed,
  interaction_pending,
  interaction_resolved,
  session_meta_changed,
  mailbox_changed
};

struct StateNotice {
  std::string session_id;
  std::string turn_id;
  StateNoticeKind change = StateNoticeKind::turn_state_changed;
};

class Hub {
 public:
  using NoticeSink = std::function<void(const StateNotice&)>;

  // A fresh instance id; no subscriber, no session state.
  Hub();

  const common::Uuid& instance_id() const { return instance_id_; }

  // Returns a token for unsubscribe.
  std::uint64_t subscribe_notices(NoticeSink sink);
  void unsubscribe_notices(std::uint64_t token);
  void publish(const StateNotice& notice) const;

  // Marks that the session has live-event state (a subscriber or buffered events).
  void touch_session(const std::string& session_id);
  bool has_session(const std::string& session_id) const;
  // Drops whatever the hub keeps for the session; nothing when it keeps nothing.
  void forget_session(const std::string& session_id);

 private:
  common::Uuid instance_id_;
  mutable std::mutex mutex_;
  std::uint64_t next_token_ = 1;
  std::map<std::uint64_t, NoticeSink> sinks_;
  std::map<std::string, std::uint64_t> sessions_;
};

}  // namespace vantro::engine
