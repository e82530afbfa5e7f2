// Sessions whose waiting rows are behind another process's lock, or whose delivery found the disk full: when
// that holder ends its turn it delivers them itself, but when it is killed or shuts down, or when space comes
// back, nobody would, so this dispatcher looks again.
#include <algorithm>
#include <chrono>
#include <exception>

#include "vantro/engine/dispatcher.hpp"
#include "vantro/store/lock.hpp"
#include "vantro/telemetry/logging.hpp"
#include "log_target.hpp"

namespace vantro::engine {

void Dispatcher::watch_busy(const common::SessionId& session) {
  // A turn of this dispatcher delivers what waits when it ends.
  if (registry_.running_turn_of(session)) return;
  std::lock_guard lock(watch_mutex_);
  if (watch_stop_) return;
  if (std::ranges::find(watched_, session) == watched_.end()) watched_.push_back(session);
  if (watch_thread_.joinable()) return;
  try {
    watch_thread_ = std::thread([this] { watch_loop(); });
  } catch (const std::exception& e) {
    watched_.clear();
    telemetry::log(telemetry::Level::warn, kEngineLogTarget,
                   std::string("等别的进程的会话锁的线程没能创建：") + e.what());
  }
}

namespace {
bool full_disk(const EngineError& error) {
  const auto* store = error.get<engine_error::Store>();
  return store != nullptr && store->error && store->error->full_disk_path().has_value();
}
}  // namespace

std::expected<std::optional<common::TurnId>, EngineError> Dispatcher::deliver_pending_mailbox(
    const common::SessionId& session) {
  auto delivered = deliver_now(session);
  if (!delivered && full_disk(delivered.error())) watch_busy(session);
  return delivered;
}

bool Dispatcher::lock_is_free(const common::SessionId& session) const {
  const state::StateDb& db = services_->store;
  auto held = db.session_lock_get(session);
  if (!held) return false;
  if (!*held) return true;
  const store::Timestamp now = std::chrono::time_point_cast<std::chrono::nanoseconds>(db.clock().now());
  return store::LockStore::is_abandoned(**held, now);
}

void Dispatcher::watch_loop() {
  std::unique_lock lock(watch_mutex_);
  while (!watch_stop_) {
    watch_changed_.wait_for(lock, options_.busy_watch, [&] { return watch_stop_; });
    if (watch_stop_) break;
    std::vector<common::SessionId> due;
    std::erase_if(watched_, [&](const common::SessionId& session) {
      if (registry_.running_turn_of(session)) return true;
      if (!lock_is_free(session)) return false;
      due.push_back(session);
      return true;
    });
    lock.unlock();
    // A session still busy (another holder won the lock) is watched again by the delivery itself.
    std::vector<common::SessionId> again;
    for (const common::SessionId& session : due)
      if (!deliver_freed(session)) again.push_back(session);
    lock.lock();
    for (common::SessionId& session : again)
      if (std::ranges::find(watched_, session) == watched_.end()) watched_.push_back(std::move(session));
  }
}

// False when the delivery found the disk full: nobody else would deliver once there is room again, so the
// session stays watched, and the warning is given once for the whole stretch.
bool Dispatcher::deliver_freed(const common::SessionId& session) {
  auto delivered = deliver_now(session);
  const bool full = !delivered && full_disk(delivered.error());
  if (delivered || !full) watch_full_.erase(session.to_string());
  if (delivered) return true;
  if (!full || watch_full_.insert(session.to_string()).second)
    telemetry::log(
        telemetry::Level::warn, kEngineLogTarget,
        "the session's lock came free, but its waiting input could not start a turn: " + delivered.error().message(),
        {{"session_ref", session.to_string()}});
  return !full;
}

void Dispatcher::stop_watching() {
  {
    std::lock_guard lock(watch_mutex_);
    watch_stop_ = true;
  }
  watch_changed_.notify_all();
  if (watch_thread_.joinable()) watch_thread_.join();
}

}  // namespace vantro::engine
