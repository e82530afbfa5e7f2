// Acquiring, heartbeating and releasing a session's lock row.

#include "vantro/engine/session_lock.hpp"

#include <variant>

#include "vantro/store/sqlite.hpp"
#include "vantro/store/write_fence.hpp"
#include "vantro/telemetry/logging.hpp"
#include "interrupted_end.hpp"
#include "log_target.hpp"
#include "session_beats.hpp"

namespace vantro::engine {
namespace {

using telemetry::Level;

}  // namespace

struct SessionLockGuard::State {
  store::SessionLock row;
  state::StateDb db;
  std::shared_ptr<SessionBeats> beats;
  std::uint64_t beat_key = 0;
  std::shared_ptr<const store::WriteFence> fence;

  ~State() {
    // First, so no beat runs after the row is gone.
    if (beat_key != 0) beats->remove(beat_key);  // 0: add() threw, and took its entry out itself
    auto released = db.release_session_lock(row.session_id, row.holder_id);
    if (!released) {
      telemetry::log(Level::error, kEngineLogTarget, "释放会话锁失败：" + released.error().message());
      // Left as it is, the row would keep the session busy behind this live process for a minute, and for
      // this process's own next acquire for as long as it runs.
      beats->release_later(row.session_id, row.holder_id);
    } else if (!*released) {
      telemetry::log(Level::warn, kEngineLogTarget, "释放时锁已不属于本持有者（期间被接管过）",
                     {{"session", row.session_id.to_string()}});
    }
  }
};

SessionLockGuard::SessionLockGuard(std::unique_ptr<State> state) : state_(std::move(state)) {}
SessionLockGuard::SessionLockGuard(SessionLockGuard&&) noexcept = default;
SessionLockGuard& SessionLockGuard::operator=(SessionLockGuard&&) noexcept = default;
SessionLockGuard::~SessionLockGuard() = default;

const store::SessionLock& SessionLockGuard::row() const { return state_->row; }
std::shared_ptr<const store::WriteFence> SessionLockGuard::fence() const { return state_->fence; }

SessionLock::SessionLock(state::StateDb db, std::optional<std::string> holder_kind, SessionLockTimings timings)
    : db_(std::move(db)),
      holder_kind_(std::move(holder_kind)),
      beats_(std::make_shared<SessionBeats>(db_, timings.heartbeat)) {}

void SessionLock::start_heartbeats() const { beats_->start(); }

std::expected<SessionLockGuard, EngineError> SessionLock::acquire(const common::SessionId& session,
                                                                  const common::TurnId& turn,
                                                                  std::stop_source turn_cancel) const {
  if (auto settled = beats_->settle_releases(session); !settled)
    return std::unexpected(EngineError::store(std::move(settled.error())));
  // A takeover and the end owed by the turn it cut off commit together: a taker that dies in between leaves
  // the lock as it found it, for the next one to take over.
  auto outcome = db_.with([&](auto& conn, auto& clock) -> std::expected<store::AcquireOutcome, store::StoreError> {
    auto tx = store::sqlite::Transaction::begin(conn);
    if (!tx) return std::unexpected(store::StoreError::sqlite(std::move(tx.error())));
    auto got = store::LockStore(conn, clock).acquire(session, turn, holder_kind_);
    if (!got) return got;
    if (auto* acquired = std::get_if<store::Acquired>(&*got); acquired && acquired->taken_over)
      if (auto ended = store_interrupted_end(conn, clock, *acquired->taken_over); !ended)
        return std::unexpected(std::move(ended.error()));
    if (auto done = tx->commit(); !done) return std::unexpected(store::StoreError::sqlite(std::move(done.error())));
    return got;
  });
  if (!outcome) return std::unexpected(EngineError::store(std::move(outcome.error())));
  if (auto* held = std::get_if<store::Held>(&*outcome)) {
    telemetry::log(Level::info, kEngineLogTarget, "会话已被占用",
                   {{"session", session.to_string()},
                    {"holder", held->lock.holder_id.to_string()},
                    {"pid", std::to_string(held->lock.pid)},
                    {"kind", held->lock.holder_kind.value_or("?")}});
    return std::unexpected(EngineError::session_busy(session.to_string()));
  }
  auto& acquired = std::get<store::Acquired>(*outcome);
  auto fence =
      std::make_shared<const store::WriteFence>(acquired.lock.session_id, acquired.lock.holder_id, turn_cancel);
  std::unique_ptr<SessionLockGuard::State> state(
      new SessionLockGuard::State{acquired.lock, db_, beats_, 0, std::move(fence)});
  state->beat_key = beats_->add(state->row.session_id, state->row.holder_id, std::move(turn_cancel));
  return SessionLockGuard(std::move(state));
}

}  // namespace vantro::engine
