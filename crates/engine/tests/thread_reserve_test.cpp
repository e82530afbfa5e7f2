#include "startup/thread_reserve.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vantro::engine {
namespace {

std::set<std::string> thread_ids() {
  std::set<std::string> ids;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    ids.insert(task.path().filename().string());
  }
  return ids;
}

// The threads alive when a test began count as alive throughout: one that an earlier test left behind may
// end at any moment, and only the threads made since are the reserve's.
std::set<std::string>& threads_at_start() {
  static std::set<std::string> ids;
  return ids;
}

std::size_t start_counting_threads() {
  threads_at_start() = thread_ids();
  return threads_at_start().size();
}

std::size_t threads_of_this_process() {
  std::size_t made_since = 0;
  for (const auto& id : thread_ids()) made_since += threads_at_start().contains(id) ? 0 : 1;
  return threads_at_start().size() + made_since;
}

TEST(ThreadReserve, HandsOutTheThreadsItMadeBeforeAndMakesNewOnesOnceTheyAreGone) {
  const std::size_t before = start_counting_threads();
  std::atomic<int> ran{0};
  std::vector<std::thread::id> ran_on;
  std::vector<std::thread> launched;
  {
    ThreadReserve reserve(2);
    EXPECT_EQ(threads_of_this_process(), before + 2);
    for (int i = 0; i < 3; ++i) launched.push_back(reserve.launch([&] { ++ran; }));
    // The third was made on demand; none was made for the first two.
    EXPECT_LE(threads_of_this_process(), before + 3);
  }
  for (auto& thread : launched) {
    EXPECT_NE(thread.get_id(), std::this_thread::get_id());
    thread.join();
  }
  EXPECT_EQ(ran.load(), 3);
  EXPECT_EQ(threads_of_this_process(), before);
}

TEST(ThreadReserve, ThreadsNeverAskedForEndWithTheReserve) {
  const std::size_t before = start_counting_threads();
  { const ThreadReserve reserve(3); }
  EXPECT_EQ(threads_of_this_process(), before);
}

bool pipe_signal_blocked() {
  sigset_t now;
  pthread_sigmask(SIG_BLOCK, nullptr, &now);
  return sigismember(&now, SIGPIPE) == 1;
}

void set_pipe_signal_blocked(bool blocked) {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &pipe, nullptr);
}

// A thread made by the caller would block what the caller blocks (a daemon's request threads hold SIGPIPE
// back), whatever the thread that made the reserve blocked.
TEST(ThreadReserve, AHandedThreadBlocksTheSignalsOfTheThreadThatAskedForIt) {
  const bool was = pipe_signal_blocked();
  for (const bool at_reserve : {false, true}) {
    for (const bool at_launch : {false, true}) {
      set_pipe_signal_blocked(at_reserve);
      ThreadReserve reserve(1);
      set_pipe_signal_blocked(at_launch);
      bool seen = !at_launch;
      reserve.launch([&] { seen = pipe_signal_blocked(); }).join();
      EXPECT_EQ(seen, at_launch) << "reserve made with SIGPIPE " << (at_reserve ? "blocked" : "open");
    }
  }
  set_pipe_signal_blocked(was);
}

}  // namespace
}  // namespace vantro::engine
