#include "vantro/store/lock.hpp"

#include <unistd.h>

#include "detail.hpp"
#include "vantro/common/clock.hpp"
#include "vantro/common/process_identity.hpp"

namespace vantro::store {

using namespace detail;
using common::HolderId;
using common::SessionId;
using common::TurnId;

namespace {

constexpr const char* kLockColumns =
    "session_id, turn_id, holder_id, holder_kind, pid, holder_host, holder_start_ticks, acquired_at, heartbeat_at";

SessionLock read_lock(const Row& r) {
  return SessionLock{
      .session_id = r.id<SessionId>("session_id"),
      .turn_id = r.id<TurnId>("turn_id"),
      .holder_id = r.id<HolderId>("holder_id"),
      .holder_kind = r.opt_text("holder_kind"),
      .pid = r.i64("pid"),
      .holder_host = r.opt_text("holder_host"),
      .holder_start_ticks = r.opt_i64("holder_start_ticks"),
      .acquired_at = r.time("acquired_at"),
      .heartbeat_at = r.time("heartbeat_at"),
  };
}

std::optional<SessionLock> find_lock(sqlite::Connection& conn, const SessionId& session) {
  Query q(conn, std::string("SELECT ") + kLockColumns + " FROM session_locks WHERE session_id = :session_id");
  q.bind(":session_id", session.to_string());
  if (!q.step()) return std::nullopt;
  return read_lock(Row(q.stmt()));
}

SessionLock find_required(sqlite::Connection& conn, const SessionId& session) {
  auto lock = find_lock(conn, session);
  if (!lock) raise(StoreError::not_found("session_lock", session.to_string()));
  return std::move(*lock);
}

// This process as a lock records it: the pid always, where it runs and since when when /proc can tell.
struct Holder {
  std::int64_t pid = getpid();
  std::optional<std::string> host;
  std::optional<std::int64_t> start_ticks;
};

Holder this_holder() {
  Holder holder;
  if (const auto self = common::own_process_identity()) {
    holder.host = self->host;
    holder.start_ticks = static_cast<std::int64_t>(self->start_ticks);
  }
  return holder;
}

}  // namespace

bool LockStore::holder_is_gone(const SessionLock& lock) {
  if (!lock.holder_host || !lock.holder_start_ticks || lock.pid <= 0 || *lock.holder_start_ticks < 0) return false;
  return common::process_is_gone(common::ProcessIdentity{*lock.holder_host, static_cast<pid_t>(lock.pid),
                                                         static_cast<std::uint64_t>(*lock.holder_start_ticks)});
}

std::expected<AcquireOutcome, StoreError> LockStore::acquire(const SessionId& session, const TurnId& turn,
                                                             const std::optional<std::string>& holder_kind) {
  return guard([&]() -> AcquireOutcome {
    const auto holder = HolderId::generate();
    const Timestamp now = clock_.now();
    const Holder self = this_holder();
    Query q(conn_,
            "INSERT INTO session_locks (session_id, turn_id, holder_id, holder_kind, pid, holder_host,"
            " holder_start_ticks, acquired_at, heartbeat_at)"
            " VALUES (:session_id, :turn_id, :holder_id, :holder_kind, :pid, :host, :start, :ts, :ts)"
            " ON CONFLICT(session_id) DO NOTHING");
    q.bind(":session_id", session.to_string())
        .bind(":turn_id", turn.to_string())
        .bind(":holder_id", holder.to_string())
        .bind(":holder_kind", holder_kind)
        .bind(":pid", self.pid)
        .bind(":host", self.host)
        .bind(":start", self.start_ticks)
        .bind_time(":ts", now);
    if (q.execute() == 1) return Acquired{find_required(conn_, session), std::nullopt};

    auto current = find_required(conn_, session);
    if (!is_abandoned(current, now)) return Held{std::move(current)};
    const bool took = must(steal(session, current.holder_id, turn, holder_kind));
    auto after = find_required(conn_, session);
    if (took) return Acquired{std::move(after), std::move(current)};
    return Held{std::move(after)};
  });
}

std::expected<bool, StoreError> LockStore::steal(const SessionId& session, const HolderId& observed, const TurnId& turn,
                                                 const std::optional<std::string>& holder_kind) {
  return guard([&] {
    const Holder self = this_holder();
    Query q(conn_,
            "UPDATE session_locks SET turn_id = :turn_id, holder_id = :holder_id, holder_kind = :holder_kind,"
            " pid = :pid, holder_host = :host, holder_start_ticks = :start, acquired_at = :ts, heartbeat_at = :ts"
            " WHERE session_id = :session_id AND holder_id = :observed_holder");
    q.bind(":turn_id", turn.to_string())
        .bind(":holder_id", HolderId::generate().to_string())
        .bind(":holder_kind", holder_kind)
        .bind(":pid", self.pid)
        .bind(":host", self.host)
        .bind(":start", self.start_ticks)
        .bind_time(":ts", clock_.now())
        .bind(":session_id", session.to_string())
        .bind(":observed_holder", observed.to_string());
    return q.execute() == 1;
  });
}

std::expected<bool, StoreError> LockStore::heartbeat(const SessionId& session, const HolderId& holder) {
  return guard([&] {
    Query q(conn_,
            "UPDATE session_locks SET heartbeat_at = :ts WHERE session_id = :session_id AND holder_id = :holder_id");
    q.bind_time(":ts", clock_.now()).bind(":session_id", session.to_string()).bind(":holder_id", holder.to_string());
    return q.execute() == 1;
  });
}

std::expected<bool, StoreError> LockStore::release(const SessionId& session, const HolderId& holder) {
  return guard([&] {
    Query q(conn_, "DELETE FROM session_locks WHERE session_id = :session_id AND holder_id = :holder_id");
    q.bind(":session_id", session.to_string()).bind(":holder_id", holder.to_string());
    return q.execute() == 1;
  });
}

std::expected<std::optional<SessionLock>, StoreError> LockStore::get(const SessionId& session) {
  return guard([&] { return find_lock(conn_, session); });
}

std::expected<SessionLock, StoreError> LockStore::get_required(const SessionId& session) {
  return guard([&] { return find_required(conn_, session); });
}

std::expected<std::optional<HolderId>, StoreError> LockStore::holder(const SessionId& session) {
  return guard([&]() -> std::optional<HolderId> {
    auto lock = find_lock(conn_, session);
    if (!lock) return std::nullopt;
    return lock->holder_id;
  });
}

std::expected<std::vector<SessionLock>, StoreError> LockStore::list() {
  return guard([&] {
    Query q(conn_, std::string("SELECT ") + kLockColumns + " FROM session_locks ORDER BY acquired_at");
    std::vector<SessionLock> out;
    while (q.step()) out.push_back(read_lock(Row(q.stmt())));
    return out;
  });
}

std::expected<std::vector<SessionLock>, StoreError> LockStore::list_stale(Timestamp now) {
  return guard([&] {
    auto all = must(list());
    std::erase_if(all, [&](const SessionLock& l) { return !is_abandoned(l, now); });
    return all;
  });
}

}  // namespace vantro::store
