#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "log_capture.hpp"
#include "test_server.hpp"
#include "vantro/llm/retry.hpp"
#include "vantro/llm/transport.hpp"

namespace vantro::llm {
namespace {

using namespace std::chrono_literals;

struct Script {
  int status;
  std::string retry_after;  // empty: no header
};

// A server answering /call with the scripted statuses in turn, then 200.
class RetryTest : public ::testing::Test {
 protected:
  void serve(std::vector<Script> script) {
    script_ = std::move(script);
    server_.http().Post("/call", [this](const httplib::Request&, httplib::Response& res) {
      const int n = hits_++;
      if (n < static_cast<int>(script_.size())) {
        res.status = script_[n].status;
        if (!script_[n].retry_after.empty()) res.set_header("Retry-After", script_[n].retry_after);
        res.set_content("failure " + std::to_string(n), "text/plain");
      } else {
        res.set_content("data: ok\n\n", "text/event-stream");
      }
    });
    server_.start();
  }

  std::expected<std::string, LlmError> call(const RetryPolicy& policy, std::stop_token stop = {}) {
    std::function<std::expected<std::string, LlmError>()> attempt = [&]() -> std::expected<std::string, LlmError> {
      auto body = transport_->post_stream(json_request(server_.url("/call"), "{}"), stop);
      if (!body) return std::unexpected(body.error());
      std::string all;
      while (auto chunk = (*body)->next()) all += chunk->value();
      return all;
    };
    return retry_with_backoff(attempt, policy, stop);
  }

  RetryPolicy recording_policy(bool really_sleep = false) {
    RetryPolicy policy;
    policy.sleep = [this, really_sleep](std::chrono::milliseconds d, std::stop_token stop) {
      {
        std::lock_guard lock(mutex_);
        waits_.push_back(d);
      }
      return really_sleep ? sleep_unless_stopped(d, stop) : true;
    };
    return policy;
  }

  testing::TestServer server_;
  testing::LogCapture log_;
  std::shared_ptr<Transport> transport_ = make_curl_transport();
  std::vector<Script> script_;
  std::atomic<int> hits_{0};
  std::mutex mutex_;
  std::vector<std::chrono::milliseconds> waits_;
};

TEST_F(RetryTest, RateLimitWithRetryAfterWaitsTheServersDelay) {
  serve({{429, "1"}});
  auto result = call(recording_policy(/*really_sleep=*/true));
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_EQ(*result, "data: ok\n\n");
  EXPECT_EQ(waits_, (std::vector<std::chrono::milliseconds>{1000ms}));
  EXPECT_EQ(hits_, 2);
}

TEST_F(RetryTest, BackOffDoublesAndTheLastErrorIsReturned) {
  serve({{503, ""}, {502, ""}, {500, ""}});
  auto result = call(recording_policy());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "HTTP 500: failure 2");
  EXPECT_EQ(waits_, (std::vector<std::chrono::milliseconds>{500ms, 1000ms}));
  EXPECT_EQ(hits_, 3);
  const auto warnings = log_.containing("vantro::llm::retry");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("第 1 次重试，500ms 后：Server: HTTP 503: failure 0"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[1].find("第 2 次重试，1000ms 后"), std::string::npos);
  EXPECT_NE(warnings[1].find("attempt=2 kind=Server"), std::string::npos);
  EXPECT_EQ(backoff_delay(2), 2000ms);
  EXPECT_EQ(backoff_delay(3), 4000ms);
  EXPECT_EQ(backoff_delay(9), 4000ms);
}

TEST_F(RetryTest, NonRetryableAndOverlongServerDelaysAreNotRetried) {
  serve({{401, ""}, {429, "86400"}});
  auto auth = call(recording_policy());
  ASSERT_FALSE(auth.has_value());
  EXPECT_EQ(auth.error().kind, LlmErrorKind::Auth);
  auto day = call(recording_policy());
  ASSERT_FALSE(day.has_value());
  EXPECT_EQ(day.error().kind, LlmErrorKind::RateLimit);
  EXPECT_TRUE(waits_.empty());
  EXPECT_EQ(hits_, 2);
  EXPECT_TRUE(log_.containing("第 1 次重试").empty());
}

TEST_F(RetryTest, CancellationDuringTheWaitStopsTheCall) {
  serve({{503, "30"}});
  std::stop_source stop;
  // Cancel once the first answer has arrived, i.e. while the call waits out the server's 30 s.
  std::jthread canceller([&](std::stop_token done) {
    while (hits_ == 0 && !done.stop_requested()) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  auto result = call(RetryPolicy{}, stop.get_token());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, LlmErrorKind::Aborted);
  EXPECT_EQ(hits_, 1);
}

}  // namespace
}  // namespace vantro::llm
