#pragma once
// The heartbeats of every lock one SessionLock handed out, on one thread: a turn's start makes no thread of
// its own (making one waits while a library loads beside the start).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "vantro/common/ids.hpp"
#include "vantro/state/state_db.hpp"
#include "vantro/store/error.hpp"

namespace vantro::engine {

class SessionBeats {
 public:
  SessionBeats(state::StateDb db, std::chrono::milliseconds period);
  ~SessionBeats();
  SessionBeats(const SessionBeats&) = delete;
  SessionBeats& operator=(const SessionBeats&) = delete;

  // Makes the thread unless it runs already; add() makes it when nobody began to.
  void start();
  // Beats the row every period from now on; a beat that finds it gone or re-owned requests a stop on
  // `cancel` and beats it no more. Returns the key for remove().
  std::uint64_t add(common::SessionId session, common::HolderId holder, std::stop_source cancel);
  // Once it returns, no beat of `key` runs or will run.
  void remove(std::uint64_t key);
  // A release that failed (a full disk): retried on the thread until it goes through, so that the row does
  // not stay behind a live holder that no longer runs a turn.
  void release_later(common::SessionId session, common::HolderId holder);
  // Retries this process's failed releases of `session` now; the store's error while one still fails.
  [[nodiscard]] std::expected<void, store::StoreError> settle_releases(const common::SessionId& session);

 private:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    std::uint64_t key = 0;
    common::SessionId session;
    common::HolderId holder;
    std::stop_source cancel;
    Clock::time_point due;
    bool release = false;  // a release to retry, not a beat
  };
  void run(std::stop_token stop);
  // One beat or release retry of `entry`, outside the mutex; whether the entry is done with.
  bool serve(const Entry& entry);

  state::StateDb db_;
  std::chrono::milliseconds period_;
  std::once_flag started_;
  std::atomic<bool> start_claimed_{false};
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::vector<Entry> entries_;
  std::uint64_t next_key_ = 1;
  std::uint64_t generation_ = 0;
  std::uint64_t beating_ = 0;  // the key whose beat runs outside the mutex, 0 for none
  std::jthread thread_;        // last: stopped and joined before the rest goes
};

}  // namespace vantro::engine
