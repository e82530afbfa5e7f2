#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

#include "startup/beside_start.hpp"

namespace vantro::engine {
namespace {

TEST(BesideStart, TheWorkIsDoneOnItsThreadBeforeTheScopeEnds) {
  std::atomic<int> runs{0};
  std::thread::id ran_on;
  {
    const BesideStart start([&] {
      ran_on = std::this_thread::get_id();
      ++runs;
    });
  }
  EXPECT_EQ(runs, 1);
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

TEST(BesideStart, WithoutAThreadTheWorkIsDoneInlineAndStartUpGoesOn) {
  const auto refuse = [](const std::function<void()>&) -> std::jthread {
    throw std::system_error(EAGAIN, std::generic_category(), "thread limit");
  };
  int runs = 0;
  std::thread::id ran_on;
  EXPECT_NO_THROW({
    const BesideStart start(
        [&] {
          ran_on = std::this_thread::get_id();
          ++runs;
        },
        refuse);
    EXPECT_EQ(runs, 1);
  });
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace vantro::engine
