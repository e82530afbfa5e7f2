// The Responses client against a loopback server speaking the Responses event stream: the recorded
// answer whole and one byte per write (events, usage, encrypted reasoning and item ids kept byte for
// byte, stop reasons), the headers, and the handler's edge cases.

#include <gtest/gtest.h>

#include "../memory_body.hpp"
#include "native_support.hpp"
#include "vantro/llm/responses/client.hpp"
#include "vantro/llm/sse_stream.hpp"

namespace vantro::llm::responses {
namespace {

using namespace native_testing;

std::string event(std::string_view name, std::string_view json) {
  return "event: " + std::string(name) + "\n" + sse_data(json);
}

// A recorded answer: a reasoning item with a summary and encrypted content, text, two function
// calls whose argument deltas interleave, and the completion with usage.
const std::string kAnswer =
    event("response.created", R"({"type":"response.created","response":{"id":"resp_1","status":"in_progress"}})") +
    event("response.output_item.added",
          R"({"type":"response.output_item.added","output_index":0,"item":{"id":"rs_1","type":"reasoning"}})") +
    event("response.reasoning_summary_text.delta",
          R"({"type":"response.reasoning_summary_text.delta","item_id":"rs_1","delta":"Plan: "})") +
    event("response.reasoning_summary_text.delta",
          R"({"type":"response.reasoning_summary_text.delta","item_id":"rs_1","delta":"read."})") +
    event("response.output_item.done", R"({"type":"response.output_item.done","item":{"id":"rs_1","type":"reasoning",)"
                                       R"("summary":[],"encrypted_content":"gAAA+/Zz=="}})") +
    event("response.output_text.delta", R"({"type":"response.output_text.delta","delta":"Reading."})") +
    event("response.output_item.added", R"({"type":"response.output_item.added","item":{"id":"fc_1",)"
                                        R"("type":"function_call","call_id":"call_A","name":"read","arguments":""}})") +
    event("response.output_item.added", R"({"type":"response.output_item.added","item":{"id":"fc_2",)"
                                        R"("type":"function_call","call_id":"call_B","name":"list"}})") +
    event("response.function_call_arguments.delta",
          R"({"type":"response.function_call_arguments.delta","item_id":"fc_1","delta":"{\"p\":"})") +
    event("response.function_call_arguments.delta",
          R"({"type":"response.function_call_arguments.delta","item_id":"fc_2","delta":"{}"})") +
    event("response.function_call_arguments.delta",
          R"({"type":"response.function_call_arguments.delta","item_id":"fc_1","delta":"1}"})") +
    event("response.completed", R"({"type":"response.completed","response":{"id":"resp_1","status":"completed",)"
                                R"("usage":{"input_tokens":50,"input_tokens_details":{"cached_tokens":20},)"
                                R"("output_tokens":30,"output_tokens_details":{"reasoning_tokens":10}}}})");

const Lines kAnswerEvents = {
    "start 0 reasoning",
    "delta 0 Plan: ",
    "delta 0 read.",
    R"(end 0 reasoning Plan: read. replay {"id":"rs_1","encrypted_content":"gAAA+/Zz=="})",
    "start 1 text",
    "delta 1 Reading.",
    "end 1 text Reading.",
    "start 2 tool_call",
    "tool 2 #0 call_A read",
    "tool 2 #1 call_B list",
    "usage in=50 out=30 cache=20 reasoning=10",
    R"(end 2 [call_A read {"p":1}] [call_B list {}])",
    "finish ToolCalls",
};

class ResponsesStream : public ::testing::TestWithParam<bool> {};

TEST_P(ResponsesStream, RecordedAnswerThroughTheClient) {
  StreamServer server("/v1/responses", GetParam(), [](const std::string&) { return kAnswer; });
  ClientSettings settings;
  settings.base_url = server.url("/");
  settings.api_key = "sk-1";
  settings.query = {{"api-version", "1"}};
  settings.headers = {{"OpenAI-Beta", "x"}};
  auto recorder = std::make_shared<RecordingTransport>();
  ResponsesClient client(std::make_shared<const ClientSettings>(settings), recorder, std::nullopt);
  ChatRequest request;
  request.model = "m";
  auto stream = client.stream(request);
  VANTRO_ASSERT_OK(stream);
  EXPECT_EQ(drain(**stream), kAnswerEvents);
  EXPECT_EQ(server.target(), "/v1/responses?api-version=1");
  const NameValueList headers = {
      {"content-type", "application/json"}, {"authorization", "Bearer sk-1"}, {"OpenAI-Beta", "x"}};
  EXPECT_EQ(recorder->last.headers, headers);
  EXPECT_EQ(server.bodies().at(0), R"({"input":[],"model":"m","stream":true,"store":false})");
}

INSTANTIATE_TEST_SUITE_P(WholeAndBytewise, ResponsesStream, ::testing::Bool());

TEST(ResponsesStream, OneBytePerReadGivesTheSameEventsAndItemIds) {
  auto stream = responses_event_stream({}, vantro::llm::testing::MemoryBody::bytewise(kAnswer), ToolIdGuard("r1", {}));
  auto parts = answer_parts(*stream);
  ASSERT_EQ(parts.size(), 3u);
  const auto& calls = std::get<transcript::ToolCallPart>(parts[2]).calls;
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(codec::to_json(calls[0].raw.value_or(Json())), R"({"itemId":"fc_1"})");
  EXPECT_EQ(codec::to_json(calls[1].raw.value_or(Json())), R"({"itemId":"fc_2"})");
}

Lines run(const std::string& sse, std::vector<std::string>* warnings = nullptr) {
  auto stream = responses_event_stream({}, vantro::llm::testing::MemoryBody::whole(sse), ToolIdGuard("r2", {}));
  Lines out = drain(*stream);
  if (warnings) *warnings = sse_stream_warnings(*stream);
  return out;
}

std::string completed(std::string_view extra = "") {
  return sse_data(R"({"type":"response.completed","response":{)" + std::string(extra) + "}}");
}
std::string call_added(std::string_view id) {
  return sse_data(R"({"type":"response.output_item.added","item":{"type":"function_call","id":")" + std::string(id) +
                  R"(","call_id":"c_)" + std::string(id) + R"(","name":"f"}})");
}
std::string args(std::string_view item, std::string_view delta) {
  std::string event = R"({"type":"response.function_call_arguments.delta",)";
  if (!item.empty()) event += R"("item_id":")" + std::string(item) + R"(",)";
  return sse_data(event + R"("delta":")" + std::string(delta) + R"("})");
}

TEST(ResponsesStream, ArgumentRoutingByItemId) {
  // Before any announcement a delta goes to call 0; then by item id, else the latest call.
  EXPECT_EQ(run(args("", "[") + call_added("F1") + call_added("F2") + args("F1", "a") + args("nope", "b") +
                args("", "c") + completed()),
            (Lines{"start 0 tool_call", "tool 0 #0 c_F1 f", "tool 0 #1 c_F2 f", "end 0 [c_F1 f [a] [c_F2 f bc]",
                   "finish ToolCalls"}));
}

TEST(ResponsesStream, EndsStopReasonsAndErrors) {
  const std::string text = sse_data(R"({"type":"response.output_text.delta","delta":"x"})");
  EXPECT_EQ(run(text),
            (Lines{"start 0 text", "delta 0 x", "error Network: stream ended before the answer was complete"}));
  EXPECT_EQ(run(text + completed()).back(), "finish Stop");
  EXPECT_EQ(run(call_added("F") + sse_data(R"({"type":"response.incomplete","response":)"
                                           R"({"incomplete_details":{"reason":"max_output_tokens"}}})")),
            (Lines{"start 0 tool_call", "tool 0 #0 c_F f", "notice provider_stream_warning", "finish Length"}));
  EXPECT_EQ(
      run(sse_data(R"({"type":"response.incomplete","response":{"incomplete_details":{"reason":"interrupted"}}})")),
      Lines{"finish Other"});
  // A completion without usage keeps the earlier one.
  EXPECT_EQ(run(completed(R"("usage":{"input_tokens":3,"output_tokens":1})") + completed()),
            (Lines{"usage in=3 out=1", "finish Stop"}));
  EXPECT_EQ(run(sse_data(R"({"type":"error","message":"boom"})")),
            Lines{R"(error Server: {"type":"error","message":"boom"})"});
  EXPECT_EQ(run(sse_data(R"({"type":"response.failed","response":{"error":{"message":"quota exceeded"}}})")),
            Lines{"error Server: quota exceeded"});
  EXPECT_EQ(run(sse_data(R"({"type":"error","error":{"message":"maximum context length is 8k"}})")),
            Lines{"error ContextLengthExceeded: maximum context length is 8k"});
}

TEST(ResponsesStream, LenientDecoding) {
  Lines warnings;
  EXPECT_EQ(run("data: [DONE]\n\ndata: [1]\n\ndata: 5\n\ndata: {\"delta\":\"x\"}\n\n" +
                    sse_data(R"({"type":"response.output_item.done","item":{"type":"reasoning",)"
                             R"("encrypted_content":null}})") +
                    completed(),
                &warnings),
            (Lines{"notice provider_stream_warning", "finish Stop"}));
  EXPECT_EQ(warnings, Lines{"unparseable SSE data chunk (6 bytes)"});
}

}  // namespace
}  // namespace vantro::llm::responses
