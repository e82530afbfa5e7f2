#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "startup/start_worker.hpp"

namespace vantro::engine {
namespace {

TEST(StartWorker, WorkRunsInOrderOnItsThreadAndWhatIsLeftIsDoneBeforeItEnds) {
  std::promise<void> gate;
  std::vector<int> order;
  std::vector<std::thread::id> ran_on;
  std::jthread thread;
  std::future<void> first;
  std::future<void> second;
  {
    StartWorker worker;
    first = worker.post([&, opened = gate.get_future().share()] {
      opened.wait();
      order.push_back(1);
      ran_on.push_back(std::this_thread::get_id());
    });
    second = worker.post([&] {
      order.push_back(2);
      ran_on.push_back(std::this_thread::get_id());
    });
    thread = worker.release();
  }
  // Stopped while the second piece still waits: it is done all the same.
  thread.request_stop();
  gate.set_value();
  thread.join();
  EXPECT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(second.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  ASSERT_EQ(ran_on.size(), 2U);
  EXPECT_EQ(ran_on[0], ran_on[1]);
  EXPECT_NE(ran_on[0], std::this_thread::get_id());
}

TEST(StartWorker, WithoutAThreadWorkIsDoneInlineAndAFailureComesOutOfItsFuture) {
  const auto refuse = [](const std::function<void(std::stop_token)>&) -> std::jthread {
    throw std::system_error(EAGAIN, std::generic_category(), "thread limit");
  };
  StartWorker worker(refuse);
  std::thread::id ran_on;
  auto done = worker.post([&] { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  auto failed = worker.post([] { throw std::runtime_error("refused"); });
  EXPECT_THROW(failed.get(), std::runtime_error);
}

}  // namespace
}  // namespace vantro::engine
