// The Anthropic client against a loopback server speaking the Messages stream: the recorded
// answer whole and one byte per write (events, merged usage, the signed thinking block kept byte
// for byte, stop reasons), the headers, and the event handler's edge cases.

#include <gtest/gtest.h>

#include "../memory_body.hpp"
#include "native_support.hpp"
#include "vantro/llm/anthropic/client.hpp"
#include "vantro/llm/sse_stream.hpp"

namespace vantro::llm::anthropic {
namespace {

using namespace native_testing;

std::string event(std::string_view name, std::string_view json) {
  return "event: " + std::string(name) + "\n" + sse_data(json);
}

// A recorded answer: thinking with a two-part signature, text, one tool call, usage in two parts.
const std::string kAnswer =
    event("message_start", R"({"type":"message_start","message":{"id":"msg_1","type":"message","role":"assistant",)"
                           R"("content":[],"usage":{"input_tokens":10,"cache_read_input_tokens":90,)"
                           R"("cache_creation_input_tokens":0,"output_tokens":1}}})") +
    event("content_block_start",
          R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":""}})") +
    event("ping", R"({"type": "ping"})") +
    event("content_block_delta",
          R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"Let me "}})") +
    event("content_block_delta",
          R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"look."}})") +
    event("content_block_delta",
          R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"EqQB+/x"}})") +
    event("content_block_delta",
          R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"Ag=="}})") +
    event("content_block_stop", R"({"type":"content_block_stop","index":0})") +
    event("content_block_start",
          R"({"type":"content_block_start","index":1,"content_block":{"type":"text","text":""}})") +
    event("content_block_delta",
          R"({"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"Reading \u00e9."}})") +
    event("content_block_stop", R"({"type":"content_block_stop","index":1})") +
    event("content_block_start", R"({"type":"content_block_start","index":2,"content_block":{"type":"tool_use",)"
                                 R"("id":"toolu_01","name":"read","input":{}}})") +
    event("content_block_delta", R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta",)"
                                 R"("partial_json":"{\"path\":"}})") +
    event("content_block_delta", R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta",)"
                                 R"("partial_json":"\"a.txt\"}"}})") +
    event("content_block_stop", R"({"type":"content_block_stop","index":2})") +
    event("message_delta",
          R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":25}})") +
    event("message_stop", R"({"type":"message_stop"})");

const Lines kAnswerEvents = {
    "start 0 reasoning",
    "delta 0 Let me ",
    "delta 0 look.",
    R"(end 0 reasoning Let me look. replay {"type":"thinking","thinking":"Let me look.","signature":"EqQB+/xAg=="})",
    "start 1 text",
    "delta 1 Reading é.",
    "end 1 text Reading é.",
    "start 2 tool_call",
    "tool 2 #0 toolu_01 read",
    "usage in=100 out=25 cache=90",
    R"(end 2 [toolu_01 read {"path":"a.txt"}])",
    "finish ToolCalls",
};

class AnthropicStream : public ::testing::TestWithParam<bool> {};

TEST_P(AnthropicStream, RecordedAnswerThroughTheClient) {
  StreamServer server("/api/v1/messages", GetParam(), [](const std::string&) { return kAnswer; });
  ClientSettings settings;
  settings.base_url = server.url("/api/");
  settings.api_key = "sk-ant";
  settings.headers = {{"x-extra", "1"}};
  auto recorder = std::make_shared<RecordingTransport>();
  AnthropicClient client(std::make_shared<const ClientSettings>(settings), recorder, 4096);
  ChatRequest request;
  request.model = "claude";
  request.messages.push_back(user({text("go")}));
  auto stream = client.stream(request);
  VANTRO_ASSERT_OK(stream);
  EXPECT_EQ(drain(**stream), kAnswerEvents);
  EXPECT_TRUE(sse_stream_warnings(**stream).empty());
  const NameValueList headers = {{"content-type", "application/json"},
                                 {"anthropic-version", "2023-06-01"},
                                 {"anthropic-beta", "fine-grained-tool-streaming-2025-05-14"},
                                 {"x-api-key", "sk-ant"},
                                 {"x-extra", "1"}};
  EXPECT_EQ(recorder->last.headers, headers);
  EXPECT_EQ(server.bodies().at(0),
            R"({"max_tokens":4096,"messages":[{"role":"user","content":[{"type":"text","text":"go"}]}],)"
            R"("model":"claude","stream":true})");
}

INSTANTIATE_TEST_SUITE_P(WholeAndBytewise, AnthropicStream, ::testing::Bool());

TEST(AnthropicStream, OneBytePerReadGivesTheSameEvents) {
  auto stream = anthropic_event_stream({"from the body"}, vantro::llm::testing::MemoryBody::bytewise(kAnswer),
                                       ToolIdGuard("r1", {}));
  EXPECT_EQ(drain(*stream), kAnswerEvents);
  EXPECT_EQ(sse_stream_warnings(*stream), Lines{"from the body"});
}

TEST(AnthropicStream, BetaHeaderAndCustomCredential) {
  ClientSettings thinking;
  thinking.thinking.supported = true;
  ChatRequest request;
  request.cache.ttl_seconds = 7200;
  EXPECT_EQ(anthropic_beta(request, ClientSettings{}), "fine-grained-tool-streaming-2025-05-14");
  EXPECT_EQ(anthropic_beta(request, thinking),
            "fine-grained-tool-streaming-2025-05-14,interleaved-thinking-2025-05-14");
  request.cache.ttl_seconds = 3600;
  request.cache.messages = CacheMessages::LatestUser;
  EXPECT_EQ(anthropic_beta(request, ClientSettings{}),
            "fine-grained-tool-streaming-2025-05-14,extended-cache-ttl-2025-04-11");

  StreamServer server("/v1/messages", false, [](const std::string&) { return kAnswer; });
  ClientSettings settings;
  settings.base_url = server.url("");
  settings.api_key = "raw";
  settings.auth_header = "X-Key";
  auto recorder = std::make_shared<RecordingTransport>();
  AnthropicClient client(std::make_shared<const ClientSettings>(settings), recorder, std::nullopt);
  VANTRO_ASSERT_OK(client.stream(ChatRequest{}));
  EXPECT_EQ(recorder->last.headers.at(3), (std::pair<std::string, std::string>{"X-Key", "raw"}));
  EXPECT_EQ(recorder->last.headers.size(), 4u);
}

Lines run(const std::string& sse, std::unordered_set<std::string> history = {}) {
  auto stream =
      anthropic_event_stream({}, vantro::llm::testing::MemoryBody::whole(sse), ToolIdGuard("r2", std::move(history)));
  return drain(*stream);
}

const std::string kStop = sse_data(R"({"type":"message_stop"})");
std::string stop_reason(std::string_view reason) {
  return sse_data(R"({"type":"message_delta","delta":{"stop_reason":")" + std::string(reason) + R"("}})");
}

TEST(AnthropicStream, EndsStopReasonsAndErrors) {
  // No end marker: the answer fails instead of passing for complete.
  EXPECT_EQ(run(stop_reason("end_turn")), Lines{"error Network: stream ended before the answer was complete"});
  EXPECT_EQ(run(""), Lines{"error Network: stream ended before the answer was complete"});
  EXPECT_EQ(run(kStop), Lines{"finish Stop"});
  struct Reason {
    std::string wire;
    std::string finish;
  };
  for (const auto& r : std::vector<Reason>{{"pause_turn", "finish Stop"},
                                           {"stop_sequence", "finish Stop"},
                                           {"max_tokens", "finish Length"},
                                           {"refusal", "finish ContentFilter"},
                                           {"End_turn", "finish Other"}}) {
    EXPECT_EQ(run(stop_reason(r.wire) + kStop), Lines{r.finish}) << r.wire;
  }
  // A tool_use block without a message_delta stop reason stays Stop.
  const std::string tool =
      sse_data(R"({"type":"content_block_start","content_block":{"type":"tool_use","id":"t1","name":"read"}})");
  EXPECT_EQ(run(tool + kStop), (Lines{"start 0 tool_call", "tool 0 #0 t1 read", "end 0 [t1 read {}]", "finish Stop"}));
  // Errors: the error object's message, else the whole payload; classified.
  EXPECT_EQ(run(sse_data(R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})") + kStop),
            Lines{"error Server: Overloaded"});
  EXPECT_EQ(run(sse_data(R"({"type":"error","message":"prompt is too long"})")),
            Lines{R"(error ContextLengthExceeded: {"type":"error","message":"prompt is too long"})"});
  // Usage announced before the error still reaches the caller.
  EXPECT_EQ(run(sse_data(R"({"type":"message_start","message":{"usage":{"input_tokens":7}}})") +
                sse_data(R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})")),
            (Lines{"usage in=7 out=0", "error Server: Overloaded"}));
}

TEST(AnthropicStream, BodyFailureIsTheLastItemAndNothingFollows) {
  const std::string text = sse_data(R"({"type":"content_block_start","content_block":{"type":"text"}})") +
                           sse_data(R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"x"}})");
  auto stream = anthropic_event_stream({},
                                       std::make_unique<vantro::llm::testing::MemoryBody>(
                                           std::deque<std::string>{text}, LlmError::network("connection reset", true)),
                                       ToolIdGuard("r2", {}));
  EXPECT_EQ(drain(*stream), (Lines{"start 0 text", "delta 0 x", "error Network: connection reset"}));
  EXPECT_FALSE(stream->next().has_value());
}

TEST(AnthropicStream, BlocksIdsAndWarnings) {
  const std::string sse =
      "data: not json\n\n" + sse_data("[1]") +
      sse_data(R"({"type":"content_block_start","content_block":{"type":"thinking"}})") +
      sse_data(R"({"type":"content_block_delta","delta":{"type":"thinking_delta","thinking":"hm"}})") +
      sse_data(R"({"type":"content_block_stop"})") +
      // A signed block followed by a redacted one: two reasoning parts, each with its own value.
      sse_data(R"({"type":"content_block_start","content_block":{"type":"thinking"}})") +
      sse_data(R"({"type":"content_block_delta","delta":{"type":"thinking_delta","thinking":"ok"}})") +
      sse_data(R"({"type":"content_block_delta","delta":{"type":"signature_delta","signature":"S"}})") +
      sse_data(R"({"type":"content_block_stop"})") +
      sse_data(R"({"type":"content_block_start","content_block":{"type":"redacted_thinking","data":"ENC"}})") +
      sse_data(R"({"type":"content_block_stop"})") +
      // An empty name sets the id only; an id the session already holds gets a made-up one.
      sse_data(R"({"type":"content_block_start","index":3,"content_block":{"type":"tool_use","id":"old","name":""}})") +
      sse_data(
          R"({"type":"content_block_start","index":5,"content_block":{"type":"tool_use","id":"old","name":"b"}})") +
      sse_data(R"({"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":"{}"}})") + kStop;
  auto stream = anthropic_event_stream({}, vantro::llm::testing::MemoryBody::whole(sse), ToolIdGuard("r2", {"old"}));
  // The unsigned "hm" and the signed "ok" share one block: the signature belongs to the whole.
  EXPECT_EQ(
      drain(*stream),
      (Lines{"notice provider_stream_warning", "start 0 reasoning", "delta 0 hm", "notice provider_stream_warning",
             "delta 0 ok", R"(end 0 reasoning hmok replay {"type":"thinking","thinking":"ok","signature":"S"})",
             "start 1 reasoning", R"(end 1 reasoning  replay {"type":"redacted_thinking","data":"ENC"})",
             "start 2 tool_call", "tool 2 #1 tool_r2_1 b", "end 2 [tool_r2_1 b {}]", "finish Stop"}));
  EXPECT_EQ(sse_stream_warnings(*stream),
            (Lines{"unparseable SSE data chunk (8 bytes)", "thinking block closed without a signature; raw dropped"}));
}

TEST(AnthropicStream, InputFragmentsGoToTheToolUseBlockOfTheirIndex) {
  auto start = [](int index, const std::string& block) {
    return sse_data(R"({"type":"content_block_start","index":)" + std::to_string(index) + R"(,"content_block":)" +
                    block + "}");
  };
  auto input = [](int index, const std::string& fragment) {
    return sse_data(R"({"type":"content_block_delta","index":)" + std::to_string(index) +
                    R"(,"delta":{"type":"input_json_delta","partial_json":)" + fragment + "}}");
  };
  auto stop = [](int index) {
    return sse_data(R"({"type":"content_block_stop","index":)" + std::to_string(index) + "}");
  };
  // A server tool's input is not a client call's; fragments of an earlier call still find it.
  const std::string sse = start(0, R"({"type":"server_tool_use","id":"srv","name":"web_search"})") +
                          input(0, R"("{\"query\":")") + input(0, R"("\"x\"}")") + stop(0) +
                          start(1, R"({"type":"tool_use","id":"t1","name":"read"})") + input(1, R"("{\"a\"")") +
                          start(2, R"({"type":"tool_use","id":"t2","name":"list"})") + input(1, R"(":1}")") +
                          input(2, R"("{}")") + stop(1) + stop(2) + input(7, R"("junk")") + kStop;
  EXPECT_EQ(run(sse), (Lines{"start 0 tool_call", "tool 0 #0 t1 read", "tool 0 #1 t2 list",
                             R"(end 0 [t1 read {"a":1}] [t2 list {}])", "finish Stop"}));
}

}  // namespace
}  // namespace vantro::llm::anthropic
