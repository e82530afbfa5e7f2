// The chat client's send against a loopback server: URL, header order, credentials, failures, and
// two tool rounds of a conversation replayed into the next request of every kind.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "../native/native_support.hpp"
#include "../test_server.hpp"
#include "chat_support.hpp"

namespace vantro::llm::chat {
namespace {

using namespace testing;
using Lines = std::vector<std::string>;

class ChatClientSend : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.http().Post(R"(/v1/chat/completions)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      target_ = req.target;
      headers_.clear();
      for (const auto& [name, value] : req.headers) {
        if (name == "Content-Type" || name == "content-type" || name == "authorization" || name == "X-Key" ||
            name == "x-extra")
          headers_.push_back(name + ": " + value);
      }
      body_ = req.body;
      res.set_content(R"(data: {"choices":[{"delta":{"content":"ok"},"finish_reason":"stop"}]})"
                      "\n\n",
                      "text/event-stream");
    });
    server_.http().Post(R"(/down/chat/completions)", [](const httplib::Request&, httplib::Response& res) {
      res.status = 503;
      res.set_content(R"({"error":{"message":"overloaded"}})", "application/json");
    });
    server_.start();
  }

  ClientSettings settings(const std::string& base) {
    ClientSettings s;
    s.base_url = server_.url(base);
    return s;
  }

  vantro::llm::testing::TestServer server_;
  std::mutex mutex_;
  std::string target_;
  Lines headers_;
  std::string body_;
};

using native_testing::RecordingTransport;

TEST_F(ChatClientSend, UrlHeadersAndCredential) {
  ClientSettings s = settings("/v1//");
  s.api_key = "sk-1";
  s.query = {{"api-version", "2024 01"}, {"b", "x"}};
  s.headers = {{"authorization", "extra"}, {"x-extra", "1"}};
  auto recorder = std::make_shared<RecordingTransport>();
  auto client = ChatClient::make(ProviderKind::DeepSeek, s, recorder);
  ASSERT_TRUE(client.has_value()) << client.error().display();
  ChatRequest request;
  request.model = "m";
  request.thinking.mode = ThinkingMode::On;  // the model declares no thinking: one warning
  auto stream = (*client)->stream(request);
  ASSERT_TRUE(stream.has_value()) << stream.error().display();
  EXPECT_EQ(drain(**stream), (Lines{"start 0 text", "delta 0 ok", "end 0 text ok", "finish Stop"}));
  EXPECT_EQ(chat_stream_warnings(**stream), Lines{"thinking requested but the model does not support it"});
  std::lock_guard lock(mutex_);
  EXPECT_EQ(target_, "/v1/chat/completions?api-version=2024%2001&b=x");
  const NameValueList expected_headers = {{"content-type", "application/json"},
                                          {"authorization", "Bearer sk-1"},
                                          {"authorization", "extra"},
                                          {"x-extra", "1"}};
  EXPECT_EQ(recorder->last.headers, expected_headers);
  EXPECT_EQ(headers_.size(), 4u);
  EXPECT_EQ(body_, R"({"model":"m","messages":[],"stream":true,"stream_options":{"include_usage":true}})");
}

TEST_F(ChatClientSend, CustomCredentialHeaderOrNone) {
  ClientSettings custom = settings("/v1");
  custom.api_key = "raw";
  custom.auth_header = "X-Key";
  auto client = ChatClient::make(ProviderKind::Glm, custom, make_curl_transport());
  ASSERT_TRUE(client.has_value());
  ASSERT_TRUE((*client)->stream(ChatRequest{}).has_value());
  {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(headers_, (Lines{"content-type: application/json", "X-Key: raw"}));
  }
  auto keyless = ChatClient::make(ProviderKind::Glm, settings("/v1"), make_curl_transport());
  ASSERT_TRUE(keyless.has_value());
  ASSERT_TRUE((*keyless)->stream(ChatRequest{}).has_value());
  std::lock_guard lock(mutex_);
  EXPECT_EQ(headers_, (Lines{"content-type: application/json"}));
}

TEST_F(ChatClientSend, TransportFailurePassesThroughAndNativeKindsAreRefused) {
  auto client = ChatClient::make(ProviderKind::Fireworks, settings("/down"), make_curl_transport());
  ASSERT_TRUE(client.has_value());
  ChatRequest request;
  request.thinking.mode = ThinkingMode::On;
  auto stream = (*client)->stream(request);
  ASSERT_FALSE(stream.has_value());
  EXPECT_EQ(stream.error().status, 503);
  EXPECT_TRUE(stream.error().retryable);
  EXPECT_EQ(stream.error().kind, LlmErrorKind::Server);

  for (ProviderKind kind : {ProviderKind::OpenAiGeneric, ProviderKind::Anthropic, ProviderKind::Bedrock}) {
    EXPECT_FALSE(ChatClient::make(kind, settings("/v1"), make_curl_transport()).has_value());
  }
}

// --- two tool rounds, replayed -------------------------------------------------------------------

struct ReplayCase {
  ProviderKind kind;
  std::string reasoning_key;  // where the fixture streams reasoning
  std::string replay_key;     // the key the next request carries it in; empty: not replayed
};

const std::vector<ReplayCase> kReplayCases = {
    {ProviderKind::OpenAiGeneric, "thoughts", "thoughts"},
    {ProviderKind::OpenAiChat, "reasoning_content", ""},
    {ProviderKind::DeepSeek, "reasoning_content", "reasoning_content"},
    {ProviderKind::Glm, "reasoning_content", "reasoning_content"},
    {ProviderKind::DashScope, "reasoning_content", "reasoning_content"},
    {ProviderKind::QwenLocal, "reasoning_content", "reasoning_content"},
    {ProviderKind::OpenRouter, "reasoning", "reasoning_details"},
    {ProviderKind::Fireworks, "reasoning_content", "reasoning_content"},
};

// Round n of the answer: reasoning "why<n>" and a call with the vendor's id "call_0" (the same id
// in both rounds), then, in the third, the final text.
std::string round_stream(const ReplayCase& c, int round) {
  std::string delta = R"({")" + c.reasoning_key + R"(":"why)" + std::to_string(round) + "\"";
  if (c.kind == ProviderKind::OpenRouter) {
    delta +=
        R"(,"reasoning_details":[{"type":"reasoning.text","text":"why)" + std::to_string(round) + R"(","index":0}])";
  }
  delta += "}";
  if (round == 3) {
    return R"(data: {"choices":[{"delta":{"content":"done"},"finish_reason":"stop"}]})"
           "\n\ndata: [DONE]\n\n";
  }
  return R"(data: {"choices":[{"delta":)" + delta + "}]}\n\n" +
         R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"id":"call_0","function":{"name":"read",)" +
         R"("arguments":"{\"p\":)" + std::to_string(round) +
         R"(}"}}]},"finish_reason":"tool_calls"}]})"
         "\n\n";
}

std::string expected_messages(const ReplayCase& c) {
  auto replay = [&](int round) -> std::string {
    if (c.replay_key.empty()) return "";
    const std::string why = "why" + std::to_string(round);
    if (c.kind == ProviderKind::OpenRouter) {
      return R"(,"reasoning_details":[{"type":"reasoning.text","text":")" + why + R"(","index":0}])";
    }
    return ",\"" + c.replay_key + "\":\"" + why + "\"";
  };
  auto call = [](const std::string& id, int round) {
    return R"({"role":"assistant","content":"")" + std::string("%R%") + R"(,"tool_calls":[{"id":")" + id +
           R"(","type":"function","function":{"name":"read","arguments":"{\"p\":)" + std::to_string(round) +
           R"(}"}}]})";
  };
  std::string first = call("call_0", 1);
  first.replace(first.find("%R%"), 3, replay(1));
  std::string second = call("tool_r2_0", 2);
  second.replace(second.find("%R%"), 3, replay(2));
  const std::string final_empty = c.kind == ProviderKind::DeepSeek ? R"(,"reasoning_content":"")" : "";
  return R"([{"role":"user","content":"go"},)" + first +
         R"(,{"role":"tool","tool_call_id":"call_0","content":"one"},)" + second +
         R"(,{"role":"tool","tool_call_id":"tool_r2_0","content":"two"},)" + R"({"role":"assistant","content":"done")" +
         final_empty + R"(},{"role":"user","content":"thanks"}])";
}

// `at_hand` says true only when the next item needs nothing more from the server: after the usage of an
// answer that has arrived whole, up to the end; never while the server holds the rest back.
TEST(ChatClientAtHand, OnlyWhatHasArrivedIsAtHand) {
  const std::string answer =
      "data: {\"choices\":[{\"delta\":{\"content\":\"ok\"},\"finish_reason\":\"stop\"}]}\n\n"
      "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":3,\"completion_tokens\":1}}\n\n";
  const std::string done = "data: [DONE]\n\n";
  std::atomic<bool> release{false};
  vantro::llm::testing::TestServer server;
  server.http().Post("/whole/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(answer + done, "text/event-stream");
  });
  server.http().Post("/held/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream", [&](std::size_t, httplib::DataSink& sink) {
      sink.write(answer.data(), answer.size());
      while (!release.load() && sink.is_writable()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      sink.write(done.data(), done.size());
      sink.done();
      return true;
    });
  });
  server.start();
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "held" : "whole");
    ClientSettings s;
    s.base_url = server.url(held ? "/held" : "/whole");
    auto client = ChatClient::make(ProviderKind::OpenAiChat, s, make_curl_transport());
    ASSERT_TRUE(client.has_value());
    ChatRequest request;
    request.model = "m";
    auto stream = (*client)->stream(request);
    ASSERT_TRUE(stream.has_value()) << stream.error().display();
    Lines seen;
    while (seen.empty() || !seen.back().starts_with("usage")) {
      auto item = (*stream)->next();
      ASSERT_TRUE(item && *item);
      seen.push_back(render(**item));
    }
    if (held) {
      EXPECT_FALSE((*stream)->at_hand());
      release.store(true);
    } else {
      // Every item after the usage, and the end, are at hand.
      for (;;) {
        ASSERT_TRUE((*stream)->at_hand());
        auto item = (*stream)->next();
        if (!item) break;
        ASSERT_TRUE(*item);
        seen.push_back(render(**item));
      }
    }
    for (const std::string& rest : drain(**stream)) seen.push_back(rest);
    EXPECT_EQ(seen, (Lines{"start 0 text", "delta 0 ok", "usage in=3 out=1", "end 0 text ok", "finish Stop"}));
  }
}

TEST(ChatClientReplay, TwoToolRoundsReplayIntoTheNextRequestForEachKind) {
  for (const auto& c : kReplayCases) {
    SCOPED_TRACE(std::string(provider_kind_name(c.kind)));
    std::mutex mutex;
    std::vector<std::string> bodies;
    vantro::llm::testing::TestServer server;
    server.http().Post("/v1/chat/completions", [&](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      bodies.push_back(req.body);
      res.set_content(round_stream(c, static_cast<int>(bodies.size())), "text/event-stream");
    });
    server.start();

    ClientSettings s;
    s.base_url = server.url("/v1");
    std::shared_ptr<ChatClient> client;
    if (c.kind == ProviderKind::OpenAiGeneric) {
      config::GenericOpenAiDialect dialect;
      dialect.reasoning_carrier = "thoughts";
      client = ChatClient::make_generic(dialect, s, make_curl_transport());
    } else {
      client = ChatClient::make(c.kind, s, make_curl_transport()).value_or(nullptr);
    }
    ASSERT_TRUE(client);

    ChatRequest request;
    request.model = "m";
    request.messages.push_back(user({text("go")}));
    const std::vector<std::string> results = {"one", "two"};
    for (int round = 1; round <= 3; ++round) {
      request.meta.round_id = 'r' + std::to_string(round);
      auto stream = client->stream(request);
      ASSERT_TRUE(stream.has_value()) << stream.error().display();
      auto parts = answer_parts(**stream);
      request.messages.push_back(model(parts));
      if (round == 3) break;
      const auto* calls = std::get_if<transcript::ToolCallPart>(&parts.back());
      ASSERT_TRUE(calls && calls->calls.size() == 1);
      request.messages.push_back(
          user({transcript::ToolResultPart{calls->calls[0].id, "read", results[static_cast<std::size_t>(round - 1)]}}));
    }
    request.messages.push_back(user({text("thanks")}));
    auto last = client->stream(request);
    ASSERT_TRUE(last.has_value()) << last.error().display();
    drain(**last);

    std::lock_guard lock(mutex);
    ASSERT_EQ(bodies.size(), 4u);
    const Json body = parse(bodies[3]);
    EXPECT_EQ(codec::to_json(*body.find("messages")), expected_messages(c));
  }
}

}  // namespace
}  // namespace vantro::llm::chat
