// Acquiring, heartbeating and releasing a session's lock row.

#include "vantro/engine/session_lock.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <variant>

#include "vantro/telemetry/logging.hpp"
#include "log_target.hpp"

namespace vantro::engine {
namespace {

using telemetry::Level;

// Beats until stopped; a beat that finds the row gone or re-owned cancels the turn and ends the loop.
void heartbeat(std::stop_token stop, state::StateDb db, common::SessionId session, common::HolderId holder,
               std::stop_source turn_cancel, std::chrono::milliseconds period) {
  std::mutex mutex;
  std::condition_variable_any wake;
  for (;;) {
    {
      std::unique_lock lock(mutex);
      if (wake.wait_for(lock, stop, period, [] { return false; }) || stop.stop_requested()) return;
    }
    auto beat = db.heartbeat_session_lock(session, holder);
    if (!beat) {
      // The row may go stale; the next successful beat then notices a takeover.
      telemetry::log(Level::warn, kEngineLogTarget, "心跳失败：" + beat.error().message());
      continue;
    }
    if (!*beat) {
      telemetry::log(Level::warn, kEngineLogTarget, "会话锁已被接管，停止这个 turn",
                     {{"session", session.to_string()}});
      turn_cancel.request_stop();
      return;
    }
  }
}

}  // namespace

struct SessionLockGuard::State {
  store::SessionLock row;
  state::StateDb db;
  std::jthread beats;

  ~State() {
    // Stop and join first, so no beat runs after the row is gone.
    beats.request_stop();
    if (beats.joinable()) beats.join();
    auto released = db.release_session_lock(row.session_id, row.holder_id);
    if (!released) {
      telemetry::log(Level::error, kEngineLogTarget, "释放会话锁失败：" + released.error().message());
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

SessionLock::SessionLock(state::StateDb db, std::optional<std::string> holder_kind, SessionLockTimings timings)
    : db_(std::move(db)), holder_kind_(std::move(holder_kind)), timings_(timings) {}

std::expected<SessionLockGuard, EngineError> SessionLock::acquire(const common::SessionId& session,
                                                                  const common::TurnId& turn,
                                                                  std::stop_source turn_cancel) const {
  auto outcome = db_.session_lock_acquire(session, turn, holder_kind_);
  if (!outcome) return std::unexpected(EngineError::store(std::move(outcome.error())));
  if (auto* held = std::get_if<store::Held>(&*outcome)) {
    telemetry::log(Level::info, kEngineLogTarget, "会话已被占用",
                   {{"session", session.to_string()},
                    {"holder", held->lock.holder_id.to_string()},
                    {"pid", std::to_string(held->lock.pid)},
                    {"kind", held->lock.holder_kind.value_or("?")}});
    return std::unexpected(EngineError::session_busy(session.to_string()));
  }
  std::unique_ptr<SessionLockGuard::State> state(
      new SessionLockGuard::State{std::get<store::Acquired>(*outcome).lock, db_, {}});
  state->beats = std::jthread(heartbeat, state->db, state->row.session_id, state->row.holder_id, std::move(turn_cancel),
                              timings_.heartbeat);
  return SessionLockGuard(std::move(state));
}

}  // namespace vantro::engine
