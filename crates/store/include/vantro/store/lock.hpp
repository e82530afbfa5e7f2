#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vantro/common/ids.hpp"
#include "vantro/store/error.hpp"
#include "vantro/store/timestamp.hpp"

namespace vantro::common {
class Clock;
}

namespace vantro::store {

namespace sqlite {
class Connection;
}

// The live-turn lock of one session.
struct SessionLock {
  common::SessionId session_id;
  common::TurnId turn_id;
  common::HolderId holder_id;
  std::optional<std::string> holder_kind;
  std::int64_t pid = 0;
  // Where the pid is meaningful and the holder's start time (common/process_identity.hpp); none for a row
  // written without them, whose holder is then judged by its heartbeat alone.
  std::optional<std::string> holder_host;
  std::optional<std::int64_t> holder_start_ticks;
  Timestamp acquired_at;
  Timestamp heartbeat_at;

  friend bool operator==(const SessionLock&, const SessionLock&) = default;
};

struct Acquired {
  SessionLock lock;  // now held by the caller
  // The abandoned lock this acquisition took over, whose turn stopped with its holder.
  std::optional<SessionLock> taken_over;
};
struct Held {
  SessionLock lock;  // of the current holder
};
using AcquireOutcome = std::variant<Acquired, Held>;

// A lock is stale when its heartbeat is more than this old (exactly this old is still live).
inline constexpr std::chrono::seconds kLockStaleAfter{60};

class LockStore {
 public:
  LockStore(sqlite::Connection& conn, const common::Clock& clock) : conn_(conn), clock_(clock) {}

  [[nodiscard]] std::expected<AcquireOutcome, StoreError> acquire(const common::SessionId& session,
                                                                  const common::TurnId& turn,
                                                                  const std::optional<std::string>& holder_kind);
  [[nodiscard]] std::expected<bool, StoreError> steal(const common::SessionId& session,
                                                      const common::HolderId& observed, const common::TurnId& turn,
                                                      const std::optional<std::string>& holder_kind);
  [[nodiscard]] std::expected<bool, StoreError> heartbeat(const common::SessionId& session,
                                                          const common::HolderId& holder);
  [[nodiscard]] std::expected<bool, StoreError> release(const common::SessionId& session,
                                                        const common::HolderId& holder);
  [[nodiscard]] std::expected<std::optional<SessionLock>, StoreError> get(const common::SessionId& session);
  [[nodiscard]] std::expected<SessionLock, StoreError> get_required(const common::SessionId& session);
  [[nodiscard]] std::expected<std::optional<common::HolderId>, StoreError> holder(const common::SessionId& session);
  [[nodiscard]] std::expected<std::vector<SessionLock>, StoreError> list();
  // The locks abandoned at `now`, in order of acquisition.
  [[nodiscard]] std::expected<std::vector<SessionLock>, StoreError> list_stale(Timestamp now);

  static bool is_stale(const SessionLock& lock, Timestamp now) { return now - lock.heartbeat_at > kLockStaleAfter; }
  // Whether the holder ran on this machine and has ended, whatever its heartbeat says.
  static bool holder_is_gone(const SessionLock& lock);
  // Nobody holds it any more: stale, or its holder is gone.
  static bool is_abandoned(const SessionLock& lock, Timestamp now) {
    return is_stale(lock, now) || holder_is_gone(lock);
  }

 private:
  sqlite::Connection& conn_;
  const common::Clock& clock_;
};

}  // namespace vantro::store
