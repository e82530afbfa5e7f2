// Kill and cancel requests that a server never answers each hold a thread: their number stays bounded.
#include "detached_request.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace vantro::database {
namespace {

TEST(DbDetachedRequest, OnlyAFewAreOutAtOnceAndAnEndedOneFreesItsPlace) {
  std::promise<void> answer;
  const std::shared_future<void> answered = answer.get_future().share();
  int out = 0;
  while (out < 1000 && send_detached([answered] { answered.wait(); })) ++out;
  EXPECT_GT(out, 0);
  EXPECT_LT(out, 1000) << "every request got a thread of its own";

  answer.set_value();
  bool sent = false;
  for (int i = 0; i < 1000 && !sent; ++i) {
    sent = send_detached([] {});
    if (!sent) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(sent) << "the places of ended requests never came back";
}

}  // namespace
}  // namespace vantro::database
