// The Bedrock client against a loopback endpoint that recomputes the SigV4 signature from the
// request it received and refuses a wrong one, streaming binary event frames whole and one byte per
// write; and the event rules over frame streams made in the test.

#include <httplib.h>

#include "../chat/chat_support.hpp"
#include "../memory_body.hpp"
#include "../test_server.hpp"
#include "frames.hpp"
#include "vantro/llm/bedrock/client.hpp"
#include "vantro/llm/bedrock/sigv4.hpp"
#include "vantro/testing/expected.hpp"

namespace vantro::llm::bedrock {
namespace {

using chat::testing::drain;
using chat::testing::text;
using chat::testing::user;
using testing::answer_frames;
using testing::block_stop;
using testing::delta;
using testing::event;
using testing::message_stop;
using testing::tool_start;
using Lines = std::vector<std::string>;

const Lines kAnswerEvents = {
    "start 0 reasoning",
    "delta 0 Think",
    "delta 0  more",
    R"(end 0 reasoning Think more replay {"reasoningContent":{"reasoningText":{"text":"Think more",)"
    R"("signature":"sig/+1=="}}})",
    "start 1 text",
    "delta 1 Hi",
    "end 1 text Hi",
    "start 2 tool_call",
    "tool 2 #0 tooluse_A read",
    "tool 2 #1 tooluse_B now",
    "usage in=117 out=5 cache=100",
    R"(end 2 [tooluse_A read {"path":"a"}] [tooluse_B now {}])",
    "finish ToolCalls",
};

constexpr std::int64_t kNow = 1440938160;  // 2015-08-30T12:36:00Z
const credential::AwsCredentials kServerKeys{"AKID", "secret", "session", "eu-west-1"};

std::string header(const httplib::Request& req, const std::string& name) { return req.get_header_value(name); }

// What the endpoint recomputes from the request as it arrived: the wiring's header and query are
// covered by the signature.
std::string expected_authorization(const httplib::Request& req) {
  const std::size_t mark = req.target.find('?');
  const std::string path = req.target.substr(0, mark);
  const std::string query = mark == std::string::npos ? "" : req.target.substr(mark + 1);
  const std::string date = header(req, "x-amz-date");
  const NameValueList headers = {{"host", header(req, "host")},
                                 {"content-type", header(req, "content-type")},
                                 {"x-amz-date", date},
                                 {"x-extra", header(req, "x-extra")}};
  const SigV4Request signing{"POST", path, query, headers, req.body, "eu-west-1", "bedrock", date};
  return sigv4_signature(signing, kServerKeys).authorization;
}

class BedrockClientTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    server_.http().Post(R"(/model/(.+)/converse-stream)", [this](const httplib::Request& req, httplib::Response& res) {
      target_ = req.target;
      authorization_ = header(req, "authorization");
      token_ = header(req, "x-amz-security-token");
      extra_ = header(req, "x-extra");
      if (authorization_ != expected_authorization(req)) {
        res.status = 403;
        res.set_content(R"({"message":"The request signature we calculated does not match the signature you )"
                        R"(provided."})",
                        "application/json");
        return;
      }
      const std::string body = answer_frames();
      if (!GetParam()) {
        res.set_content(body, "application/vnd.amazon.eventstream");
        return;
      }
      res.set_chunked_content_provider("application/vnd.amazon.eventstream",
                                       [body](std::size_t offset, httplib::DataSink& sink) {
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

  std::expected<ProviderStreamPtr, LlmError> call(credential::AwsCredentials keys, std::string model) {
    ClientSettings settings;
    settings.base_url = server_.url("//");
    settings.headers = {{"x-extra", "e"}};
    settings.query = {{"a b", "1"}, {"trace", "x/y"}};
    BedrockClient client(std::make_shared<const ClientSettings>(std::move(settings)), make_curl_transport(),
                         "eu-west-1", std::move(keys), 4096, [] { return kNow; });
    ChatRequest request;
    request.model = std::move(model);
    request.meta.round_id = "r1";
    request.messages.push_back(user({text("go")}));
    return client.stream(std::move(request));
  }

  vantro::llm::testing::TestServer server_;
  std::string target_;
  std::string authorization_;
  std::string token_;
  std::string extra_;
};

TEST_P(BedrockClientTest, SignedRequestWithAColonModelStreamsTheFrames) {
  auto stream = call(kServerKeys, "anthropic.claude-v2:0");
  VANTRO_ASSERT_OK(stream);
  EXPECT_EQ(drain(**stream), kAnswerEvents);
  EXPECT_EQ(target_, "/model/anthropic.claude-v2%3A0/converse-stream?a%20b=1&trace=x%2Fy");
  EXPECT_EQ(token_, "session");
  EXPECT_EQ(extra_, "e");
  EXPECT_NE(authorization_.find("Credential=AKID/20150830/eu-west-1/bedrock/aws4_request, "
                                "SignedHeaders=content-type;host;x-amz-date;x-amz-security-token;x-extra, "),
            std::string::npos);
}

// Whatever the model id holds, it stays one path segment that the endpoint verifies the signature of.
TEST_P(BedrockClientTest, HostileModelIdsStayOneSignedSegment) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a/b", "a%2Fb"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"x?y#z", "x%3Fy%23z"},
      {"a b", "a%20b"},
      {"%2F", "%252F"},
      {"m\tx: 1", "m%09x%3A%201"},
      {"模", "%E6%A8%A1"},
  };
  for (const auto& [model, segment] : cases) {
    SCOPED_TRACE(model);
    target_.clear();
    auto stream = call(kServerKeys, model);
    VANTRO_ASSERT_OK(stream);
    EXPECT_EQ(drain(**stream), kAnswerEvents);
    EXPECT_EQ(target_, "/model/" + segment + "/converse-stream?a%20b=1&trace=x%2Fy");
  }
}

TEST_P(BedrockClientTest, AWrongSecretIsRefusedByTheEndpoint) {
  credential::AwsCredentials wrong = kServerKeys;
  wrong.secret_access_key = "other";
  auto stream = call(wrong, "m");
  ASSERT_FALSE(stream.has_value());
  EXPECT_EQ(stream.error().kind, LlmErrorKind::Auth);
  EXPECT_EQ(stream.error().status, 403);
}

INSTANTIATE_TEST_SUITE_P(WholeAndBytewise, BedrockClientTest, ::testing::Bool());

Lines run(std::string frames, std::optional<LlmError> fail = std::nullopt) {
  std::deque<std::string> chunks;
  chunks.push_back(std::move(frames));
  auto stream =
      bedrock_event_stream({}, std::make_unique<vantro::llm::testing::MemoryBody>(chunks, fail), ToolIdGuard("r2", {}));
  return drain(*stream);
}

TEST(BedrockEventStream, EndsAndErrors) {
  const std::string incomplete = "error Network: stream ended before the answer was complete";
  EXPECT_EQ(run(""), Lines{incomplete});
  EXPECT_EQ(run(message_stop("end_turn")), Lines{"finish Stop"});
  EXPECT_EQ(run(delta(0, R"({"text":"cut"})")).back(), incomplete);
  EXPECT_EQ(run(message_stop("guardrail_intervened")).back(), "finish ContentFilter");
  EXPECT_EQ(run(message_stop("max_tokens")).back(), "finish Length");
  EXPECT_EQ(run(message_stop("end-turn")).back(), "finish Other");
  // A corrupted frame ends the stream with an error, after what came before it.
  std::string corrupt = delta(0, R"({"text":"a"})");
  corrupt[corrupt.size() - 6] ^= 1;
  EXPECT_EQ(run(delta(0, R"({"text":"x"})") + corrupt + message_stop("end_turn")),
            (Lines{"error Server: eventstream message checksum mismatch"}));
  // A transport failure mid-body is the last item, with no finish.
  EXPECT_EQ(run(delta(0, R"({"text":"a"})"), LlmError::network("reset", false)),
            (Lines{"start 0 text", "delta 0 a", "error Network: reset"}));
  // Service exceptions, by message type or by exception type alone.
  const std::string throttled = testing::frame(
      {{":message-type", "exception"}, {":exception-type", "throttlingException"}}, R"({"message":"slow down"})");
  EXPECT_EQ(run(throttled), Lines{R"(error Server: throttlingException: {"message":"slow down"})"});
  EXPECT_EQ(run(testing::frame({{":message-type", "event"}, {":exception-type", "validationException"}},
                               "prompt is too long")),
            Lines{"error ContextLengthExceeded: validationException: prompt is too long"});
  // Error frames end the stream even when a stop follows; the payload stands in for a missing message.
  EXPECT_EQ(run(testing::frame(
                    {{":message-type", "error"}, {":error-code", "InternalFailure"}, {":error-message", "boom"}}, "") +
                message_stop("end_turn")),
            Lines{"error Server: InternalFailure: boom"});
  EXPECT_EQ(run(testing::frame({{":message-type", "error"}}, "prompt is too long") + message_stop("end_turn")),
            Lines{"error ContextLengthExceeded: error: prompt is too long"});
}

TEST(BedrockEventStream, ACharacterSplitBetweenItsSurrogateEscapesIsJoined) {
  EXPECT_EQ(run(delta(0, R"({"text":"a\ud83d"})") + delta(0, R"({"text":"\ude00b"})") + message_stop("end_turn")),
            (Lines{"start 0 text", "delta 0 a", "delta 0 \U0001F600b", "end 0 text a\U0001F600b", "finish Stop"}));
}

TEST(BedrockEventStream, BlocksReasoningAndUsage) {
  // Input deltas go by block index; an unknown index goes to the last started tool.
  EXPECT_EQ(run(tool_start(1, "a", "f") + tool_start(2, "b", "g") + delta(2, R"({"toolUse":{"input":"{\"x\""}})") +
                delta(9, R"({"toolUse":{"input":":1}"}})") + delta(1, R"({"toolUse":{"input":"{}"}})") +
                message_stop("tool_use")),
            (Lines{"start 0 tool_call", "tool 0 #0 a f", "tool 0 #1 b g", R"(end 0 [a f {}] [b g {"x":1}])",
                   "finish ToolCalls"}));
  // Redacted reasoning opens a part of its own; two metadata events report the last.
  EXPECT_EQ(run(delta(0, R"({"reasoningContent":{"redactedContent":"AAEC"}})") +
                event("metadata", R"({"usage":{"inputTokens":1,"outputTokens":1}})") +
                event("metadata", R"({"usage":{"inputTokens":2,"outputTokens":3}})") + message_stop("end_turn")),
            (Lines{"start 0 reasoning", "usage in=2 out=3",
                   R"(end 0 reasoning  replay {"reasoningContent":{"redactedContent":"AAEC"}})", "finish Stop"}));
  // A reasoning block without a signature keeps its text but no replay value.
  EXPECT_EQ(
      run(delta(0, R"({"reasoningContent":{"text":"r"}})") + block_stop(0) + message_stop("end_turn")),
      (Lines{"start 0 reasoning", "delta 0 r", "notice provider_stream_warning", "end 0 reasoning r", "finish Stop"}));
}

TEST(BedrockEvent, WarningsOfPayloadsAndCutFrames) {
  BedrockStreamState state(Emitter(), ToolIdGuard("r", {}));
  VANTRO_ASSERT_OK(handle_bedrock_event(EventStreamMessage{{{":event-type", "x"}}, "not json at"}, state));
  VANTRO_ASSERT_OK(handle_bedrock_event(
      EventStreamMessage{{{":event-type", "contentBlockDelta"}}, R"({"delta":{"reasoningContent":{"text":"r"}}})"},
      state));
  VANTRO_ASSERT_OK(handle_bedrock_event(EventStreamMessage{{{":event-type", "contentBlockStop"}}, "{}"}, state));
  EXPECT_EQ(state.emitter.warnings(), (Lines{"unparseable eventstream payload (11 bytes)",
                                             "reasoning block closed without a signature; raw dropped"}));

  // Stray bytes after the answer's end are a warning, not a failure.
  std::deque<std::string> chunks = {message_stop("end_turn") + "12345"};
  auto stream = bedrock_event_stream({"from the body"}, std::make_unique<vantro::llm::testing::MemoryBody>(chunks),
                                     ToolIdGuard("r", {}));
  EXPECT_EQ(drain(*stream), (Lines{"notice provider_stream_warning", "finish Stop"}));

  // An endless run of valid empty frames: each is a warning, but the warnings held stay bounded.
  std::deque<std::string> empties(5000, testing::frame({}, ""));
  empties.push_back(message_stop("end_turn"));
  auto flood =
      bedrock_event_stream({}, std::make_unique<vantro::llm::testing::MemoryBody>(empties), ToolIdGuard("r", {}));
  // Only the first few reach the user as notices.
  const Lines events = drain(*flood);
  EXPECT_EQ(std::count(events.begin(), events.end(), "notice provider_stream_warning"), 10);
  EXPECT_EQ(events.back(), "finish Stop");
  const Lines held = bedrock_stream_warnings(*flood);
  ASSERT_EQ(held.size(), 101U);
  EXPECT_EQ(held.front(), "unparseable eventstream payload (0 bytes)");
  EXPECT_EQ(held.back(), "further warnings dropped");
}

}  // namespace
}  // namespace vantro::llm::bedrock
