// Verifying a key: one small chat call to a loopback server speaking the chat-completions stream (or the
// Responses one, refusing fields it does not know), with the answer's completeness, its first 240 characters
// and the time limit.

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include <vantro/testing/http_server.hpp>
#include <vantro/testing/log_capture.hpp>
#include "fake_credentials.hpp"
#include "vantro/engine/bootstrap.hpp"
#include "vantro/engine/credential_service.hpp"
#include "vantro/llm/transport.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace vantro::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string chunk(const std::string& content, bool finish) {
  return R"(data: {"choices":[{"delta":{"content":")" + content + R"("},"finish_reason":)" +
         (finish ? R"("stop")" : "null") + "}]}\n\n";
}

class CredentialVerifyTest : public ::testing::Test {
 protected:
  CredentialVerifyTest() {
    server.http().Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
      last_body = req.body;
      last_auth = req.get_header_value("Authorization");
      if (answer == "slow") std::this_thread::sleep_for(2s);
      if (answer == "flood") {
        // Text without end, until the client goes away.
        res.set_chunked_content_provider("text/event-stream", [](std::size_t, httplib::DataSink& sink) {
          const std::string more = chunk(std::string(1024, 'x'), false);
          while (sink.write(more.data(), more.size())) {
          }
          return false;
        });
        return;
      }
      if (answer == "stall") {
        // One chunk, then nothing until the test lets go.
        res.set_chunked_content_provider("text/event-stream", [this](std::size_t, httplib::DataSink& sink) {
          const std::string first = chunk("O", false);
          sink.write(first.data(), first.size());
          std::unique_lock lock(stall_mutex);
          stall_release.wait(lock, [this] { return stall_released; });
          sink.done();
          return true;
        });
        return;
      }
      res.status = status;
      res.set_content(answer, status == 200 ? "text/event-stream" : "application/json");
    });
    // Like the vendor's: a field it does not know fails the whole request.
    server.http().Post("/v1/responses", [this](const httplib::Request& req, httplib::Response& res) {
      last_body = req.body;
      if (req.body.find(R"("max_tokens")") != std::string::npos) {
        res.status = 400;
        res.set_content(
            R"({"error":{"message":"Unsupported parameter: 'max_tokens'.","type":"invalid_request_error"}})",
            "application/json");
        return;
      }
      res.set_content(R"(data: {"type":"response.output_text.delta","delta":"OK"})"
                      "\n\n"
                      R"(data: {"type":"response.completed","response":{}})"
                      "\n\n",
                      "text/event-stream");
    });
    server.start();
    fs::create_directories(home.path() / "config");
    std::ofstream(home.path() / "config" / "models.yaml")
        << "providers:\n  fake:\n    sdk: openai_generic\n    base_url: " << server.url("/v1")
        << "\n    models:\n      m1: {wire_model: wire-m1}\n"
        << "  strict:\n    sdk: openai_responses\n    base_url: " << server.url("/")
        << "\n    models:\n      r1: {max_output_tokens: 128000}\n";
    BootstrapOptions options;
    options.dirs = config::AppDirs{home / "config", home / "data", home / "state", home / "cache"};
    options.object_gc = false;
    auto started = engine_bootstrap(std::move(options));
    if (!started) ADD_FAILURE() << started.error().message();
    else assembly.emplace(std::move(*started));
  }

  CredentialService service(std::chrono::milliseconds limit = 30s, std::string key = "fake-key") {
    auto keys = std::make_shared<test_support::FakeCredentials>(
        std::map<std::string, std::string>{{"keyring:fake", key}, {"keyring:strict", key}});
    return CredentialService(assembly->config_service, keys, llm::make_curl_transport(), limit);
  }

  ~CredentialVerifyTest() override {
    {
      std::lock_guard lock(stall_mutex);
      stall_released = true;
    }
    stall_release.notify_all();
  }

  std::string answer;
  int status = 200;
  std::mutex stall_mutex;
  std::condition_variable stall_release;
  bool stall_released = false;
  std::string last_body, last_auth;
  vantro::testing::TempDir home;
  std::optional<EngineAssembly> assembly;
  // Last, so that it stops (and its handlers end) before what they touch goes away.
  vantro::testing::TestServer server;
};

TEST_F(CredentialVerifyTest, ACompleteAnswerVerifiesWithItsTrimmedText) {
  ASSERT_TRUE(assembly);
  answer = chunk("  O", false) + chunk("K  ", true) + "data: [DONE]\n\n";
  auto result = service().credential_verify({.provider_id = " Fake ", .model_id = " m1 "});
  VANTRO_ASSERT_OK(result);
  EXPECT_EQ(result->provider_id, "fake");
  EXPECT_EQ(result->model_id, "m1");
  EXPECT_EQ(result->reply, "OK");
  EXPECT_EQ(last_auth, "Bearer fake-key");
  EXPECT_NE(last_body.find(R"("model":"wire-m1")"), std::string::npos) << last_body;
  EXPECT_NE(last_body.find("Reply with exactly: OK"), std::string::npos) << last_body;
  EXPECT_NE(last_body.find(R"("max_tokens":32)"), std::string::npos) << last_body;

  answer = chunk(std::string(300, 'x'), true) + "data: [DONE]\n\n";
  result = service().credential_verify({.provider_id = "fake", .model_id = "m1"});
  VANTRO_ASSERT_OK(result);
  EXPECT_EQ(result->reply, std::string(240, 'x'));
}

// The check's small cap goes out in the Responses dialect's own field, in place of the model's limit.
TEST_F(CredentialVerifyTest, AResponsesProviderGetsTheCapInItsOwnField) {
  ASSERT_TRUE(assembly);
  auto result = service().credential_verify({.provider_id = "strict", .model_id = "r1"});
  ASSERT_TRUE(result) << result.error().message.fallback;
  EXPECT_EQ(result->reply, "OK");
  EXPECT_NE(last_body.find(R"("max_output_tokens":32)"), std::string::npos) << last_body;
  EXPECT_EQ(last_body.find("128000"), std::string::npos) << last_body;
}

TEST_F(CredentialVerifyTest, IncompleteSlowAndUnknownAnswersFailWithTheirTexts) {
  ASSERT_TRUE(assembly);
  answer = chunk("OK", false);
  auto cut = service().credential_verify({.provider_id = "fake", .model_id = "m1"});
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().code, "engine_invalid_argument");
  // The provider layer reports a stream cut short as an error item of its own.
  EXPECT_EQ(cut.error().message.fallback.rfind("fake:m1 响应流验证失败：", 0), 0u) << cut.error().message.fallback;

  // Silent before the head, and silent after the first chunk: the limit covers both.
  for (const char* silent : {"slow", "stall"}) {
    answer = silent;
    auto slow = service(100ms).credential_verify({.provider_id = "fake", .model_id = "m1"});
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().message.fallback, "fake:m1 连接验证超时（30 秒）");
  }

  auto unknown = service().credential_verify({.provider_id = "fake", .model_id = "m9"});
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().code, "engine_invalid_argument");
}

TEST_F(CredentialVerifyTest, AnAnswerThatFloodsIsCutOffOnceItIsSeenToFlow) {
  ASSERT_TRUE(assembly);
  answer = "flood";
  auto result = service(3s).credential_verify({.provider_id = "fake", .model_id = "m1"});
  VANTRO_ASSERT_OK(result);
  EXPECT_EQ(result->reply, std::string(240, 'x'));
}

// A server that echoes the key back, in a refusal, in a stream error or in a flood of bytes: the key
// appears neither in the reply nor in any log line.
TEST_F(CredentialVerifyTest, AServerEchoingTheKeyNeverGetsItIntoRepliesOrLogs) {
  ASSERT_TRUE(assembly);
  const std::string key = "sk-test-0123456789abcdef";
  struct Case {
    int status;
    std::string body;
  } cases[] = {
      {401, R"({"error":{"message":"Incorrect API key provided: )" + key + R"("}})"},
      {200, R"(data: {"error":{"message":"bad key )" + key + "\"}}\n\n"},
      {500, std::string(4 << 20, 'x') + key},
      {200, "data: {\"choices\":[{\"delta\":{\"content\":\"" + key + "\xff\xfe\"}}]}\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 60));
    vantro::testing::LogCapture logs;
    status = c.status;
    answer = c.body;
    auto result = service(30s, key).credential_verify({.provider_id = "fake", .model_id = "m1"});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "engine_invalid_argument");
    EXPECT_EQ(result.error().message.fallback.find(key), std::string::npos) << result.error().message.fallback;
    EXPECT_LT(result.error().message.fallback.size(), 8192u);
    EXPECT_TRUE(logs.containing(key).empty());
  }
}

}  // namespace
}  // namespace vantro::engine
