// The Gemini client against a loopback server (endpoint, headers, the recorded stream whole and one
// byte per write) and the chunk rules over streams made in the test.

#include <httplib.h>

#include <fstream>
#include <sstream>

#include "../chat/chat_support.hpp"
#include "../memory_body.hpp"
#include "../test_server.hpp"
#include "vantro/llm/gemini/client.hpp"
#include "vantro/testing/expected.hpp"

namespace vantro::llm::gemini {
namespace {

using chat::testing::drain;
using chat::testing::text;
using chat::testing::user;
using Lines = std::vector<std::string>;

std::string gemini_fixture(const std::string& name) {
  std::ifstream in(std::string(VANTRO_GEMINI_FIXTURES) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

const Lines kFixtureEvents = {
    "start 0 reasoning",
    "delta 0 Plan",
    "delta 0  more",
    R"(end 0 reasoning Plan more replay {"thoughtSignature":"c2lnLzE+Kw=="})",
    "start 1 text",
    "delta 1 Answer",
    R"(end 1 text Answer replay {"thoughtSignature":"dHh0"})",
    "start 2 tool_call",
    "tool 2 #0 tool_r7_0 read",
    "tool 2 #1 tool_r7_1 now",
    "usage in=100 out=50 cache=40 reasoning=30",
    R"(end 2 [tool_r7_0 read {"path":"a.txt","n":1}] [tool_r7_1 now {}])",
    "finish ToolCalls",
};

ChatRequest round_request(std::string model) {
  ChatRequest r;
  r.model = std::move(model);
  r.meta.round_id = "r7";
  r.messages.push_back(user({text("go")}));
  return r;
}

struct Seen {
  std::string target;
  httplib::Headers headers;
  std::string body;
};

class GeminiClientTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    server_.http().Post(R"(/base/v1beta/models/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      seen_ = {req.target, req.headers, req.body};
      const std::string body = gemini_fixture("gemini.sse");
      if (!GetParam()) {
        res.set_content(body, "text/event-stream");
        return;
      }
      res.set_chunked_content_provider("text/event-stream", [body](std::size_t offset, httplib::DataSink& sink) {
        if (offset < body.size()) {
          sink.write(body.data() + offset, 1);
        } else {
          sink.done();
        }
        return true;
      });
    });
    server_.start();
  }

  std::shared_ptr<GeminiClient> client(ClientSettings settings) {
    settings.base_url = server_.url("/base/");
    return std::make_shared<GeminiClient>(std::make_shared<const ClientSettings>(std::move(settings)),
                                          make_curl_transport(), 4096);
  }

  vantro::llm::testing::TestServer server_;
  Seen seen_;
};

TEST_P(GeminiClientTest, PostsToTheEncodedModelPathAndStreamsTheFixture) {
  ClientSettings settings;
  settings.api_key = "gk";
  settings.query = {{"project", "p 1"}};
  settings.headers = {{"x-extra", "1"}};
  auto stream = client(settings)->stream(round_request("gemini/2.5:pro?x#y"));
  VANTRO_ASSERT_OK(stream);
  EXPECT_EQ(drain(**stream), kFixtureEvents);
  EXPECT_EQ(seen_.target, "/base/v1beta/models/gemini%2F2.5%3Apro%3Fx%23y:streamGenerateContent?alt=sse&project=p%201");
  EXPECT_EQ(seen_.headers.find("x-goog-api-key")->second, "gk");
  EXPECT_EQ(seen_.headers.find("x-extra")->second, "1");
  EXPECT_EQ(seen_.headers.find("content-type")->second, "application/json");
  EXPECT_EQ(seen_.body, R"({"generationConfig":{"maxOutputTokens":4096},"contents":[{"role":"user","parts":[)"
                        R"({"text":"go"}]}]})");
}

TEST_P(GeminiClientTest, WiringHeaderCarriesTheRawKeyAndNoKeyMeansNoHeader) {
  ClientSettings settings;
  settings.api_key = "gk";
  settings.auth_header = "authorization";
  VANTRO_ASSERT_OK(client(settings)->stream(round_request("m")));
  EXPECT_EQ(seen_.headers.find("authorization")->second, "gk");
  EXPECT_EQ(seen_.headers.count("x-goog-api-key"), 0U);
  VANTRO_ASSERT_OK(client(ClientSettings{})->stream(round_request("m")));
  EXPECT_EQ(seen_.headers.count("x-goog-api-key") + seen_.headers.count("authorization"), 0U);
}

INSTANTIATE_TEST_SUITE_P(WholeAndBytewise, GeminiClientTest, ::testing::Bool());

TEST(GeminiEventStream, OneBytePerReadGivesTheFixtureEvents) {
  auto stream = gemini_event_stream({}, vantro::llm::testing::MemoryBody::bytewise(gemini_fixture("gemini.sse")),
                                    ToolIdGuard("r7", {}));
  EXPECT_EQ(drain(*stream), kFixtureEvents);
}

std::string event(std::string_view payload) { return "data: " + std::string(payload) + "\n\n"; }
std::string candidate(std::string_view parts, std::string_view finish = "") {
  std::string out = R"({"candidates":[{"content":{"parts":)" + std::string(parts) + "}";
  if (!finish.empty()) out += R"(,"finishReason":")" + std::string(finish) + "\"";
  return out + "}]}";
}

Lines run(const std::string& sse, std::unordered_set<std::string> history = {}) {
  auto stream =
      gemini_event_stream({}, vantro::llm::testing::MemoryBody::whole(sse), ToolIdGuard("r2", std::move(history)));
  return drain(*stream);
}

TEST(GeminiEventStream, EndsStopsAndErrors) {
  const std::string stop = event(candidate("[]", "STOP"));
  const std::string incomplete = "error Network: stream ended before the answer was complete";
  EXPECT_EQ(run(stop), Lines{"finish Stop"});
  // Without a finish reason the answer is cut, also after text and usage.
  EXPECT_EQ(run(event(candidate(R"([{"text":"hal"}])"))).back(), incomplete);
  EXPECT_EQ(run(""), Lines{incomplete});
  // A blocked prompt has no candidate but ends the answer as filtered, also after streamed text.
  const std::string blocked = event(R"({"promptFeedback":{"blockReason":"SAFETY"}})");
  EXPECT_EQ(run(blocked), Lines{"finish ContentFilter"});
  EXPECT_EQ(run(event(candidate(R"([{"text":"hal"}])")) + blocked).back(), "finish ContentFilter");
  // A cut call group is dropped on MAX_TOKENS; Stop after a call is promoted.
  const std::string calls = R"([{"functionCall":{"name":"f"}}])";
  EXPECT_EQ(run(event(candidate(calls, "MAX_TOKENS"))),
            (Lines{"start 0 tool_call", "tool 0 #0 tool_r2_0 f", "notice provider_stream_warning", "finish Length"}));
  EXPECT_EQ(run(event(candidate(calls)) + stop).back(), "finish ToolCalls");
  // A made-up id the session already holds is not reused.
  EXPECT_EQ(run(event(candidate(calls, "STOP")), {"tool_r2_0"})[1], "tool 0 #0 tool_r2_0_2 f");

  struct ErrorCase {
    std::string payload;
    std::string expected;
  };
  const std::vector<ErrorCase> errors = {
      {R"({"error":{"code":400,"message":"x"}})", "error Server: x"},
      {R"({"error":"boom"})", R"(error Server: {"error":"boom"})"},
      {R"({"error":{"message":7}})", R"(error Server: {"error":{"message":7}})"},
      {R"({"error":{"message":"The input is too long for the model"}})",
       "error ContextLengthExceeded: The input is too long for the model"},
  };
  for (const auto& e : errors) {
    SCOPED_TRACE(e.payload);
    // Events queued before the error were handed out; the error is the last item.
    EXPECT_EQ(run(event(candidate(R"([{"text":"a"}])")) + event(e.payload) + stop),
              (Lines{"start 0 text", "delta 0 a", e.expected}));
  }
  // Usage reported with the error, or before it, still counts.
  EXPECT_EQ(run(event(R"({"usageMetadata":{"promptTokenCount":4},"error":{"message":"x"}})")),
            (Lines{"usage in=4 out=0", "error Server: x"}));
  EXPECT_EQ(run(event(R"({"usageMetadata":{"promptTokenCount":5}})") + event(R"({"error":{"message":"x"}})")),
            (Lines{"usage in=5 out=0", "error Server: x"}));
}

TEST(GeminiEventStream, PartRules) {
  const std::string stop = event(candidate("[]", "STOP"));
  // Arguments arrive whole: absent gives {}, null gives null; a call that is not an object still
  // takes an index but has no name.
  EXPECT_EQ(run(event(candidate(R"([{"functionCall":{"name":"a"}},{"functionCall":5},)"
                                R"({"functionCall":{"name":"b","args":null}}])")) +
                stop),
            (Lines{"start 0 tool_call", "tool 0 #0 tool_r2_0 a", "tool 0 #2 tool_r2_2 b",
                   "end 0 [tool_r2_0 a {}] [tool_r2_2 b null]", "finish ToolCalls"}));
  // "thought" must be the value true; a signature on an empty text goes to a new text block.
  EXPECT_EQ(run(event(candidate(R"([{"text":"r","thought":true},{"text":"s","thought":"true"},)"
                                R"({"text":"t","thought":false},{"text":"","thoughtSignature":"q"}])")) +
                stop),
            (Lines{"start 0 reasoning", "delta 0 r", "end 0 reasoning r", "start 1 text", "delta 1 s", "delta 1 t",
                   R"(end 1 text st replay {"thoughtSignature":"q"})", "finish Stop"}));
  // Two usage reports give one event, the last.
  EXPECT_EQ(run(event(R"({"usageMetadata":{"promptTokenCount":1}})") +
                event(R"({"usageMetadata":{"promptTokenCount":2,"candidatesTokenCount":3}})") + stop),
            (Lines{"usage in=2 out=3", "finish Stop"}));
}

TEST(GeminiChunk, WarningsAndFinishReasonTable) {
  GeminiStreamState state{ToolIdGuard("r", {}), 0, StopReason::Stop, std::nullopt};
  Emitter emitter;
  VANTRO_ASSERT_OK(handle_gemini_chunk("[DONE]", emitter, state));
  VANTRO_ASSERT_OK(handle_gemini_chunk(candidate("[]", "MALFORMED_FUNCTION_CALL"), emitter, state));
  EXPECT_EQ(state.stop, StopReason::Other);
  EXPECT_EQ(emitter.warnings(),
            (Lines{"unparseable SSE data chunk (6 bytes)", "gemini returned MALFORMED_FUNCTION_CALL"}));

  const std::pair<std::string_view, StopReason> table[] = {
      {"STOP", StopReason::Stop},
      {"MAX_TOKENS", StopReason::Length},
      {"SAFETY", StopReason::ContentFilter},
      {"RECITATION", StopReason::ContentFilter},
      {"BLOCKLIST", StopReason::ContentFilter},
      {"PROHIBITED_CONTENT", StopReason::ContentFilter},
      {"SPII", StopReason::ContentFilter},
      {"IMAGE_SAFETY", StopReason::ContentFilter},
      {"stop", StopReason::Other},
      {"LANGUAGE", StopReason::Other},
  };
  Emitter quiet;
  for (const auto& [text, reason] : table) EXPECT_EQ(gemini_stop_reason(text, quiet), reason) << text;
  EXPECT_TRUE(quiet.warnings().empty());
}

}  // namespace
}  // namespace vantro::llm::gemini
