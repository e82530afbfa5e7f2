#pragma once
// The engine's event hub, as far as the engine object needs it: an instance id that tells one engine's
// events from another's, the state notices that tell clients to re-read what they show, and each session's
// live turn events: handed to the session's subscribers as they come and kept, the newest 256, for a
// client that subscribes late. A deleted session gives its events up. Subscribers are called on the
// publishing thread and must not block.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "vantro/agent/stream_event.hpp"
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
  std::string turn_id;  // empty: the notice names no turn
  StateNoticeKind change = StateNoticeKind::turn_state_changed;
  friend bool operator==(const StateNotice&, const StateNotice&) = default;
};

// A session's kept events, oldest first. `lagged` says that events after the asked position were
// dropped to keep the bound: the client must re-read the transcript instead of replaying.
struct EventReplay {
  std::vector<agent::StreamEvent> events;
  bool lagged = false;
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

  using EventSink = std::function<void(const agent::StreamEvent&)>;
  static constexpr std::size_t kEventCapacity = 256;
  // The session's turn events from now on.
  std::uint64_t subscribe_events(const std::string& session_id, EventSink sink);
  void unsubscribe_events(std::uint64_t token);
  // Keeps the event for the session (the oldest kept one goes past the bound) and hands it on.
  void publish_event(const agent::StreamEvent& event);
  // The kept events of the session's turn `turn_id` after event number `after_seq`.
  EventReplay replay(const std::string& session_id, const std::string& turn_id, std::uint64_t after_seq) const;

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
  struct SessionEvents {
    std::deque<agent::StreamEvent> kept;
    std::map<std::uint64_t, EventSink> sinks;
  };
  std::map<std::string, SessionEvents> events_;
  std::map<std::uint64_t, std::string> event_tokens_;  // token -> session
};

}  // namespace vantro::engine
