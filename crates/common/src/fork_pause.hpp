#pragma once
// The work of a library thread that a fork waits out. A forked copy has none of the threads, and would find held
// for good every lock the work held at the fork: the sanitizer's allocator, which keeps none of its own across a
// fork, included. Private to this library; every member is used with the thread's mutex held.

#include <condition_variable>
#include <mutex>

namespace vantro::common {

class ForkPause {
 public:
  // For the thread, before it waits for work: no new work begins while a fork waits for it.
  void end_work() {
    busy_ = false;
    idle_.notify_all();
  }
  [[nodiscard]] bool may_work() const { return !fork_waiting_; }
  void begin_work() { busy_ = true; }

  // For a fork's prepare handler: returns once the thread is idle, the lock held.
  void wait_idle(std::unique_lock<std::mutex>& lock) {
    fork_waiting_ = true;
    idle_.wait(lock, [&] { return !busy_; });
    fork_waiting_ = false;
  }

 private:
  bool busy_ = false;
  bool fork_waiting_ = false;
  std::condition_variable idle_;
};

}  // namespace vantro::common
