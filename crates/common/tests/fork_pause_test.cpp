// A fork's wait for a library thread to be idle.
#include "../src/fork_pause.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// glibc runs the prepare handlers of forks from two threads side by side. The first fork let through still finds
// the thread held for the other: were it free to begin work, work that keeps coming could starve the second fork.
TEST(ForkPause, TheFirstOfTwoWaitingForksLeavesTheThreadHeldForTheOther) {
  std::mutex mutex;
  std::condition_variable entered_one;
  vantro::common::ForkPause pause;
  int entered = 0;
  int through = 0;
  bool first_found_held = false;
  {
    const std::lock_guard lock(mutex);
    pause.begin_work();
  }
  auto fork_waits = [&] {
    std::unique_lock lock(mutex);
    ++entered;
    entered_one.notify_all();
    pause.wait_idle(lock);
    // The lock is held from here to the fork's end: the other fork is still waiting.
    if (++through == 1) first_found_held = !pause.may_work();
  };
  std::jthread one(fork_waits);
  std::jthread two(fork_waits);
  {
    // Each fork counts itself and waits without letting go of the lock in between: both wait once both counted.
    std::unique_lock lock(mutex);
    entered_one.wait(lock, [&] { return entered == 2; });
    pause.end_work();
  }
  one.join();
  two.join();
  EXPECT_TRUE(first_found_held);
  const std::lock_guard lock(mutex);
  EXPECT_TRUE(pause.may_work());
}

}  // namespace
