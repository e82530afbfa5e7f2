#pragma once
// The work of a library thread that a fork waits out. A forked copy has none of the threads, and would find held
// for good every lock the work held at the fork: the sanitizer's allocator, which keeps none of its own across a
// fork, included. Private to this library; every member is used with the thread's mutex held.

#include <pthread.h>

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
  [[nodiscard]] bool may_work() const { return forks_waiting_ == 0; }
  void begin_work() { busy_ = true; }

  // For a fork's prepare handler: returns once the thread is idle, the lock held. Forks are counted: glibc runs
  // the prepare handlers of forks from two threads side by side, and the first one through must leave the thread
  // held for the other.
  void wait_idle(std::unique_lock<std::mutex>& lock) {
    ++forks_waiting_;
    idle_.wait(lock, [&] { return !busy_; });
    --forks_waiting_;
  }

 private:
  bool busy_ = false;
  int forks_waiting_ = 0;
  std::condition_variable idle_;
};

// Registers the handlers that hold a slot's mutex across every fork, and once its thread is idle where
// `WaitIdle`: the copy, which has no thread but the forking one, never finds the slot or a lock of the thread's
// work held for good. The parent's handler wakes the thread for work that came while the fork waited. `Slot`
// returns the slot, whose `mutex`, `wake` and `pause` these are.
template <auto Slot, bool WaitIdle>
void hold_across_forks() {
  ::pthread_atfork(
      [] {
        auto& slot = Slot();
        std::unique_lock lock(slot.mutex);
        if constexpr (WaitIdle) slot.pause.wait_idle(lock);
        (void)lock.release();
      },
      [] {
        Slot().mutex.unlock();
        Slot().wake.notify_one();
      },
      [] { Slot().mutex.unlock(); });
}

}  // namespace vantro::common
