#include "thread_reserve.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <iterator>
#include <thread>
#include <vector>

namespace vantro::engine {
namespace {

std::size_t threads_of_this_process() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

TEST(ThreadReserve, HandsOutTheThreadsItMadeBeforeAndMakesNewOnesOnceTheyAreGone) {
  const std::size_t before = threads_of_this_process();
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
  const std::size_t before = threads_of_this_process();
  { const ThreadReserve reserve(3); }
  EXPECT_EQ(threads_of_this_process(), before);
}

}  // namespace
}  // namespace vantro::engine
