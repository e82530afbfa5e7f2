#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "log_capture.hpp"
#include "loopback_provider.hpp"
#include "test_server.hpp"
#include "vantro/llm/decorators.hpp"

namespace vantro::llm {
namespace {

using namespace std::chrono_literals;

struct Reply {
  int status = 200;
  std::string body;
  std::string retry_after = {};
};

class DecoratorTest : public ::testing::Test {
 protected:
  // Answers /call with the scripted replies in turn; the last one repeats.
  void serve(std::vector<Reply> replies) {
    replies_ = std::move(replies);
    server_.http().Post("/call", [this](const httplib::Request&, httplib::Response& res) {
      const std::size_t n = std::min<std::size_t>(hits_++, replies_.size() - 1);
      const Reply& r = replies_[n];
      res.status = r.status;
      if (!r.retry_after.empty()) res.set_header("Retry-After", r.retry_after);
      res.set_content(r.body, r.status == 200 ? "text/event-stream" : "application/json");
    });
    server_.start();
  }

  ModelProviderPtr provider() {
    RetryPolicy policy;
    policy.sleep = [this](std::chrono::milliseconds d, std::stop_token) {
      std::lock_guard lock(mutex_);
      waits_.push_back(d);
      return true;
    };
    auto client = std::make_shared<testing::LoopbackProvider>(make_curl_transport(), server_.url("/call"));
    return wrap_provider(client, 2, policy);
  }

  ChatRequest request() {
    ChatRequest r;
    r.model = "m-1";
    r.meta = RequestMeta{"s-1", "t-1", "r-1", {}};
    r.system = {SystemPart{"0123456789", true}, SystemPart{"abcde", false}};
    return r;
  }

  testing::TestServer server_;
  testing::LogCapture log_;
  std::vector<Reply> replies_;
  std::atomic<int> hits_{0};
  std::mutex mutex_;
  std::vector<std::chrono::milliseconds> waits_;
};

std::vector<ProviderEvent> drain_events(ProviderStream& stream, std::optional<LlmError>* error = nullptr) {
  std::vector<ProviderEvent> events;
  while (auto item = stream.next()) {
    if (!*item) {
      if (error) *error = item->error();
      break;
    }
    events.push_back(std::move(**item));
  }
  return events;
}

TEST_F(DecoratorTest, TwoRetryableFailuresThenAStream) {
  serve({{503, "busy"}, {500, "oops"}, {200, "data: hi\n\ndata: [END]\n\n"}});
  auto result = provider()->stream(request());
  ASSERT_TRUE(result.has_value()) << result.error().display();
  const auto events = drain_events(**result);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), ProviderEvent(Finish{StopReason::Stop}));
  EXPECT_EQ(waits_, (std::vector<std::chrono::milliseconds>{500ms, 1000ms}));
  EXPECT_EQ(log_.containing("重试").size(), 2u);
  EXPECT_TRUE(log_.containing("LLM 请求失败").empty());
}

TEST_F(DecoratorTest, ExhaustedRetriesLogOneHandshakeDiagnostic) {
  serve({{429, R"({"error":"slow","api_key":"sk-hidden"})", "7"}});
  auto result = provider()->stream(request());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, LlmErrorKind::RateLimit);
  EXPECT_EQ(hits_, 3);
  EXPECT_EQ(waits_, (std::vector<std::chrono::milliseconds>{7000ms, 7000ms}));
  const auto failures = log_.containing("LLM 请求失败");
  ASSERT_EQ(failures.size(), 1u);
  const std::string& line = failures[0];
  EXPECT_NE(line.find(" ERROR vantro::llm: LLM 请求失败（handshake）：RateLimit: HTTP 429: "), std::string::npos)
      << line;
  EXPECT_NE(line.find("phase=handshake model=m-1 session_id=s-1 turn_id=t-1 round_id=r-1 purpose=main kind=RateLimit"),
            std::string::npos);
  EXPECT_NE(line.find("status=429 request_id=None"), std::string::npos);
  EXPECT_EQ(line.find("sk-hidden"), std::string::npos);
}

// The wait before sending runs once, before anything reaches the server, however often the call is made
// again; a refusal sends nothing and logs nothing, its failure being the caller's to tell.
TEST_F(DecoratorTest, TheGateBeforeSendingIsPassedOnceAndARefusalSendsNothing) {
  serve({{503, "busy"}, {200, "data: hi\n\ndata: [END]\n\n"}});
  int waits = 0;
  int hits_at_wait = -1;
  ChatRequest passing = request();
  passing.send_gate = std::make_shared<SendGate>([&] {
    ++waits;
    hits_at_wait = hits_.load();
    return true;
  });
  auto result = provider()->stream(passing);
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_EQ(waits, 1);
  EXPECT_EQ(hits_at_wait, 0);
  EXPECT_EQ(hits_, 2);

  ChatRequest refused = request();
  refused.send_gate = std::make_shared<SendGate>([] { return false; });
  auto failed = provider()->stream(refused);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, LlmErrorKind::Aborted);
  auto again = provider()->stream(request());
  ASSERT_TRUE(again.has_value()) << again.error().display();
  EXPECT_EQ(hits_, 3);
  EXPECT_TRUE(log_.containing("LLM 请求失败").empty());
}

TEST_F(DecoratorTest, NonRetryableFailureIsReturnedAtOnce) {
  serve({{401, "denied"}});
  auto result = provider()->stream(request());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, LlmErrorKind::Auth);
  EXPECT_EQ(hits_, 1);
  EXPECT_TRUE(waits_.empty());
  EXPECT_TRUE(log_.containing("重试").empty());
  EXPECT_EQ(log_.containing("LLM 请求失败（handshake）").size(), 1u);
}

TEST_F(DecoratorTest, ErrorInsideTheStreamIsPassedOnAndNeverRetried) {
  serve({{200, "data: part\n\ndata: error: prompt is too long\n\ndata: never\n\n"}});
  auto result = provider()->stream(request());
  ASSERT_TRUE(result.has_value());
  std::optional<LlmError> error;
  drain_events(**result, &error);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, LlmErrorKind::ContextLengthExceeded);
  EXPECT_EQ(hits_, 1);
  const auto failures = log_.containing("LLM 请求失败（stream）");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].find("status="), std::string::npos);
}

TEST_F(DecoratorTest, BodyEndingBeforeItsEndMarkerFails) {
  serve({{200, "data: half an answ\n\n"}});
  auto result = provider()->stream(request());
  ASSERT_TRUE(result.has_value());
  std::optional<LlmError> error;
  const auto events = drain_events(**result, &error);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, LlmErrorKind::Network);
  for (const auto& event : events) EXPECT_FALSE(std::holds_alternative<Finish>(event));
}

}  // namespace
}  // namespace vantro::llm
