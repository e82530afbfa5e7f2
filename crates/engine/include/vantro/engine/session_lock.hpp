#pragma once
// The cross-process exclusion of one running turn per session: a row of `session_locks` that the holder
// inserts, refreshes every 20 seconds from the lock's heartbeat thread and deletes when its guard is dropped.
// A row whose heartbeat is more than 60 seconds old (exactly 60 is still live) belongs to a holder that
// died or hung and is taken over by the next acquirer; a live row never is. A holder whose row was taken
// over learns it at its next beat and cancels its turn.

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "vantro/common/ids.hpp"
#include "vantro/state/state_db.hpp"
#include "vantro/engine/error.hpp"
#include "vantro/store/error.hpp"
#include "vantro/store/lock.hpp"

namespace vantro::engine {

class SessionBeats;

// The protocol's period; tests shorten it.
struct SessionLockTimings {
  std::chrono::milliseconds heartbeat{20000};
};

// The held lock, owned by the turn. Dropping it stops the heartbeat and deletes the row (when it still
// belongs to this holder); failures of that are only logged.
class SessionLockGuard {
 public:
  SessionLockGuard(SessionLockGuard&&) noexcept;
  SessionLockGuard& operator=(SessionLockGuard&&) noexcept;
  SessionLockGuard(const SessionLockGuard&) = delete;
  SessionLockGuard& operator=(const SessionLockGuard&) = delete;
  ~SessionLockGuard();

  // The row as acquired.
  const store::SessionLock& row() const;
  // What the turn's writes are conditional on; it stops the turn when a write finds the lock taken over.
  std::shared_ptr<const store::WriteFence> fence() const;

 private:
  friend class SessionLock;
  struct State;
  explicit SessionLockGuard(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// One per engine, shared by the dispatcher; `holder_kind` is what the host names itself ("desktop").
class SessionLock {
 public:
  SessionLock(state::StateDb db, std::optional<std::string> holder_kind, SessionLockTimings timings = {});

  // Takes the session's lock for `turn`, or takes over a stale one. `turn_cancel` is the turn's own stop
  // source: the heartbeat requests a stop on it when the lock is lost. A live holder gives SessionBusy (and
  // an info line "会话已被占用"); a store failure gives the store error.
  [[nodiscard]] std::expected<SessionLockGuard, EngineError> acquire(const common::SessionId& session,
                                                                     const common::TurnId& turn,
                                                                     std::stop_source turn_cancel) const;

  // Makes the heartbeat thread ahead of the first acquire, which would make it otherwise.
  void start_heartbeats() const;

 private:
  state::StateDb db_;
  std::optional<std::string> holder_kind_;
  std::shared_ptr<SessionBeats> beats_;
};

}  // namespace vantro::engine
