// Each kind's recorded stream through the real client and a loopback server, whole and one byte
// per write, and through the event stream one byte per read: events, replay values, stop reasons.

#include <httplib.h>

#include "../memory_body.hpp"
#include "../test_server.hpp"
#include "chat_support.hpp"
#include "vantro/llm/chat/chunk.hpp"
#include "vantro/llm/tool_ids.hpp"

namespace vantro::llm::chat {
namespace {

using namespace testing;
using Lines = std::vector<std::string>;

struct StreamCase {
  ProviderKind kind;
  std::string fixture;
  Lines events;
};

DialectData generic_stream_dialect() {
  DialectData d;
  d.reasoning_carrier = "thoughts";
  d.think_tags = true;
  d.usage_fields.input = "tokens.in";
  d.usage_fields.output = "tokens.out";
  return d;
}

const std::vector<StreamCase>& stream_cases() {
  static const std::vector<StreamCase> cases = {
      {ProviderKind::OpenAiChat,
       "openai_chat.sse",
       {"start 0 text", "delta 0 Let me <think>look</think>", "end 0 text Let me <think>look</think>",
        "start 1 tool_call", "tool 1 #0 call_a read", "usage in=100 out=20 cache=40 reasoning=5",
        R"(end 1 [call_a read {"path":"a.txt"}])", "finish ToolCalls"}},
      {ProviderKind::DeepSeek,
       "deepseek.sse",
       {"start 0 reasoning", "delta 0 Think", "delta 0  more",
        R"(end 0 reasoning Think more replay {"carrier":"reasoning_content","value":"Think more"})", "start 1 text",
        "delta 1 Answer", "usage in=100 out=20 cache=30", "delta 1 !", "end 1 text Answer!", "finish Stop"}},
      {ProviderKind::Glm,
       "glm.sse",
       {"start 0 reasoning", "delta 0 plan",
        R"(end 0 reasoning plan replay {"carrier":"reasoning_content","value":"plan"})", "start 1 tool_call",
        "tool 1 #0 call_1 a", "tool 1 #1 tool_r7_1 b", R"(end 1 [call_1 a {}] [tool_r7_1 b {"x":2}])",
        "finish ToolCalls"}},
      {ProviderKind::DashScope,
       "dashscope.sse",
       {"start 0 reasoning", "delta 0 r", R"(end 0 reasoning r replay {"carrier":"reasoning_content","value":"r"})",
        "start 1 text", "delta 1 Part",
        "error ContextLengthExceeded: This model's maximum context length is 8192 tokens"}},
      {ProviderKind::QwenLocal,
       "qwen_local.sse",
       {"start 0 reasoning", "delta 0 x", "end 0 reasoning x", "start 1 text", "delta 1 y",
        "notice provider_stream_warning", "usage in=5 out=2", "end 1 text y", "finish Stop"}},
      {ProviderKind::OpenRouter,
       "openrouter.sse",
       {"start 0 reasoning", "delta 0 Hm", "delta 0 m",
        R"(end 0 reasoning Hmm replay {"carrier":"reasoning_details","value":[{"type":"reasoning.text",)"
        R"("text":"Hmm","index":0,"signature":"sig"}]})",
        "start 1 text", "delta 1 Hi", "usage in=12 out=4 cost=0.0012 USD", "end 1 text Hi", "finish Stop"}},
      {ProviderKind::Fireworks,
       "fireworks.sse",
       {"start 0 reasoning", "delta 0 r", R"(end 0 reasoning r replay {"carrier":"reasoning_content","value":"r"})",
        "start 1 text", "delta 1 Half an ans", "error Network: stream ended before the answer was complete"}},
      {ProviderKind::OpenAiGeneric,
       "openai_generic.sse",
       {"start 0 reasoning", "delta 0 T", R"(end 0 reasoning T replay {"carrier":"thoughts","value":"T"})",
        "start 1 text", "delta 1 ok ", "end 1 text ok ", "start 2 reasoning", "delta 2 a", "end 2 reasoning a",
        "start 3 text", "delta 3 b", "usage in=7 out=3", "end 3 truncated text b", "finish Length"}},
  };
  return cases;
}

ChatRequest round_request() {
  ChatRequest r;
  r.model = "m";
  r.meta.round_id = "r7";
  r.messages.push_back(user({text("go")}));
  return r;
}

std::shared_ptr<ChatClient> client_for(ProviderKind kind, const std::string& base_url) {
  ClientSettings settings;
  settings.base_url = base_url;
  settings.api_key = "k";
  if (kind == ProviderKind::OpenAiGeneric) {
    return ChatClient::make_generic(generic_stream_dialect(), settings, make_curl_transport());
  }
  auto client = ChatClient::make(kind, settings, make_curl_transport());
  EXPECT_TRUE(client.has_value()) << client.error().display();
  return client ? *client : nullptr;
}

class ChatStreams : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    server_.http().Post(R"(/v1/(\w+)/chat/completions)", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string body = fixture(req.matches[1].str() + ".sse");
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
  vantro::llm::testing::TestServer server_;
};

TEST_P(ChatStreams, EachKindsFixtureGivesItsEventsThroughTheProvider) {
  for (const auto& c : stream_cases()) {
    SCOPED_TRACE(c.fixture);
    const std::string stem = c.fixture.substr(0, c.fixture.find('.'));
    auto client = client_for(c.kind, server_.url("/v1/" + stem));
    ASSERT_TRUE(client);
    ModelProvider& provider = *client;
    auto stream = provider.stream(round_request());
    ASSERT_TRUE(stream.has_value()) << stream.error().display();
    EXPECT_EQ(drain(**stream), c.events);
  }
}

INSTANTIATE_TEST_SUITE_P(WholeAndBytewise, ChatStreams, ::testing::Bool());

TEST(ChatEventStream, OneBytePerReadGivesTheSameEventsAndKeepsWarnings) {
  const auto generic = std::make_shared<const DialectData>(generic_stream_dialect());
  const auto empty = std::make_shared<const DialectData>();
  for (const auto& c : stream_cases()) {
    SCOPED_TRACE(c.fixture);
    auto stream = chat_event_stream(*chat_dialect(c.kind), c.kind == ProviderKind::OpenAiGeneric ? generic : empty,
                                    {"from the body"}, vantro::llm::testing::MemoryBody::bytewise(fixture(c.fixture)),
                                    ToolIdGuard("r7", {}));
    EXPECT_EQ(drain(*stream), c.events);
    Lines expected_warnings = {"from the body"};
    if (c.kind == ProviderKind::QwenLocal) expected_warnings.push_back("unparseable SSE data chunk (8 bytes)");
    EXPECT_EQ(chat_stream_warnings(*stream), expected_warnings);
  }
}

// The ids of the request's history count as taken without being gathered into the guard.
TEST(ToolIdGuard, ForRequestTakesTheHistorysIds) {
  ChatRequest request;
  request.meta.round_id = "r1";
  request.messages =
      MessageList(std::make_shared<const std::vector<transcript::ChatMessage>>(std::vector<transcript::ChatMessage>{
          transcript::ChatMessage{transcript::Speaker::Model,
                                  {transcript::ToolCallPart{{{"old", "f", "{}"}, {"tool_r1_1", "f", "{}"}}}},
                                  std::nullopt}}));
  ToolIdGuard guard = ToolIdGuard::for_request(request);
  EXPECT_EQ(guard.assign(0, "old"), "tool_r1_0");
  EXPECT_EQ(guard.assign(1, ""), "tool_r1_1_2");
  EXPECT_EQ(guard.assign(2, "new"), "new");
  EXPECT_EQ(guard.assign(3, "new"), "tool_r1_3");
}

// The session's record keeps the ids of the revised messages: a changed revision takes its old ids
// away, messages without a revision are still looked through, and a guard still held keeps the ids of
// its own request while the next request changes the record.
TEST(ToolIdGuard, SessionRecordFollowsRevisions) {
  auto model_with = [](std::string id) {
    return transcript::ChatMessage{
        transcript::Speaker::Model, {transcript::ToolCallPart{{{std::move(id), "f", "{}"}}}}, std::nullopt};
  };
  auto request_of = [](std::vector<transcript::ChatMessage> messages, std::vector<std::uint64_t> revisions) {
    ChatRequest request;
    request.meta.session_id = "s";
    request.meta.round_id = "r";
    request.messages = MessageList(std::make_shared<const std::vector<transcript::ChatMessage>>(std::move(messages)),
                                   std::make_shared<const std::vector<std::uint64_t>>(std::move(revisions)));
    return request;
  };
  SessionToolIds record;
  ChatRequest first = request_of({model_with("a"), model_with("b")}, {1, 2});
  ToolIdGuard held = ToolIdGuard::for_request(first, &record);
  EXPECT_EQ(held.assign(0, "b"), "tool_r_0");

  ChatRequest second = request_of({model_with("a"), model_with("c")}, {1, 3});
  second.messages.push_back(model_with("d"));  // no revision: looked through
  ToolIdGuard next = ToolIdGuard::for_request(second, &record);
  const std::pair<std::string, std::string> cases[] = {
      {"a", "tool_r_0"}, {"b", "b"}, {"c", "tool_r_2"}, {"d", "tool_r_3"}};
  std::uint32_t index = 0;
  for (const auto& [vendor, recorded] : cases) EXPECT_EQ(next.assign(index++, vendor), recorded) << vendor;

  EXPECT_EQ(held.assign(1, "a"), "tool_r_1");
  EXPECT_EQ(held.assign(2, "c"), "c");
  // Dropping to fewer messages takes the later ones' ids away.
  ToolIdGuard shorter = ToolIdGuard::for_request(request_of({model_with("a")}, {1}), &record);
  EXPECT_EQ(shorter.assign(0, "c"), "c");
  EXPECT_EQ(shorter.assign(1, "a"), "tool_r_1");
}

// Streams of one kind over data made in the test.
Lines run(ProviderKind kind, const std::string& sse, const DialectData& data = {},
          std::unordered_set<std::string> history = {}) {
  auto stream = chat_event_stream(*chat_dialect(kind), std::make_shared<const DialectData>(data), {},
                                  vantro::llm::testing::MemoryBody::whole(sse), ToolIdGuard("r2", std::move(history)));
  return drain(*stream);
}

std::string chunk(const std::string& delta, const std::string& finish = "null") {
  return R"(data: {"choices":[{"delta":)" + delta + R"(,"finish_reason":)" + finish + "}]}\n\n";
}

TEST(ChatEventStream, EndsAndErrors) {
  const std::string done = "data: [DONE]\n\n";
  // No events at all, with the end marker: only the finish; without it: an error.
  EXPECT_EQ(run(ProviderKind::Glm, done), Lines{"finish Stop"});
  EXPECT_EQ(run(ProviderKind::Glm, ""), Lines{"error Network: stream ended before the answer was complete"});
  // "[done]" is no marker: a warning, and the stream still lacks its end.
  EXPECT_EQ(run(ProviderKind::Glm, "data: [done]\n\n").back(),
            "error Network: stream ended before the answer was complete");
  // A named call then [DONE] without a finish reason: ToolCalls; a length finish stays Length and
  // drops the cut call group.
  const std::string call = chunk(R"({"tool_calls":[{"id":"c","function":{"name":"f"}}]})");
  EXPECT_EQ(run(ProviderKind::Glm, call + done).back(), "finish ToolCalls");
  EXPECT_EQ(run(ProviderKind::Glm, call + chunk("{}", "\"stop\"")).back(), "finish ToolCalls");
  EXPECT_EQ(run(ProviderKind::Glm, call + chunk("{}", "\"length\"")),
            (Lines{"start 0 tool_call", "tool 0 #0 c f", "notice provider_stream_warning", "finish Length"}));
  // Unknown and case-different finish texts are Other; null changes nothing.
  EXPECT_EQ(run(ProviderKind::Glm, chunk("{}", "\"Stop\"")).back(), "finish Other");
  EXPECT_EQ(run(ProviderKind::Glm, chunk("{}", "\"STOP\"") + chunk("{}", "null")).back(), "finish Stop");

  struct ErrorCase {
    std::string payload;
    std::string expected;
  };
  const std::vector<ErrorCase> errors = {
      {R"({"error":null})", R"(error Server: {"error":null})"},
      {R"({"error":{"message":5}})", R"(error Server: {"error":{"message":5}})"},
      {R"({"error":{"message":"x"}})", "error Server: x"},
      {R"({"error":"content policy violation"})", R"(error ContentPolicy: {"error":"content policy violation"})"},
  };
  for (const auto& e : errors) EXPECT_EQ(run(ProviderKind::Glm, "data: " + e.payload + "\n\n"), Lines{e.expected});
  // Usage sent with the error still counts; the other events of that chunk do not.
  EXPECT_EQ(run(ProviderKind::Glm, chunk(R"({"content":"a"})") +
                                       R"(data: {"usage":{"prompt_tokens":3,"completion_tokens":1},)"
                                       R"("choices":[{"delta":{"content":"b"}}],"error":{"message":"x"}})"
                                       "\n\n"),
            (Lines{"start 0 text", "delta 0 a", "usage in=3 out=1", "error Server: x"}));
}

TEST(ChatEventStream, ChunkEdgeCases) {
  const std::string done = "data: [DONE]\n\n";
  // Usage with empty choices gives the usage alone; null usage and arrays or strings give nothing.
  EXPECT_EQ(run(ProviderKind::Glm, R"(data: {"usage":{"prompt_tokens":3,"completion_tokens":1},"choices":[]})"
                                   "\n\ndata: {\"usage\":null}\n\ndata: [1]\n\ndata: \"s\"\n\n" +
                                       done),
            (Lines{"usage in=3 out=1", "finish Stop"}));
  // Only the first choice counts; the "[DONE]" text inside JSON is content.
  EXPECT_EQ(run(ProviderKind::Glm, R"(data: {"choices":[{"delta":{"content":"[DONE]"}},{"delta":{"content":"no"}}]})"
                                   "\n\n" +
                                       done),
            (Lines{"start 0 text", "delta 0 [DONE]", "end 0 text [DONE]", "finish Stop"}));
  // Positions stand in for missing or unusable indexes; an empty id keeps the known one.
  EXPECT_EQ(
      run(ProviderKind::Glm, chunk(R"({"tool_calls":[{"index":-1,"id":"p","function":{"name":"a"}},)"
                                   R"({"index":1.5,"function":{"name":"b","arguments":""}}]})") +
                                 chunk(R"({"tool_calls":[{"index":0,"id":"","function":{"arguments":"{}"}}]})") + done),
      (Lines{"start 0 tool_call", "tool 0 #0 p a", "tool 0 #1 tool_r2_1 b", "end 0 [p a {}] [tool_r2_1 b {}]",
             "finish ToolCalls"}));
  // Details merged last are still stored when the answer ends on its reasoning.
  EXPECT_EQ(run(ProviderKind::OpenRouter,
                chunk(R"({"reasoning":"r","reasoning_details":[{"index":0,"text":"r"}]})", "\"stop\"") + done),
            (Lines{"start 0 reasoning", "delta 0 r",
                   R"(end 0 reasoning r replay {"carrier":"reasoning_details","value":[{"index":0,"text":"r"}]})",
                   "finish Stop"}));
  // A configured usage path that leads nowhere drops that report quietly.
  DialectData odd_usage;
  odd_usage.usage_fields.input = "tokens.missing";
  EXPECT_EQ(run(ProviderKind::OpenAiGeneric,
                R"(data: {"usage":{"prompt_tokens":3}})"
                "\n\n" +
                    done,
                odd_usage),
            Lines{"finish Stop"});
  // A generic endpoint without a carrier reads no reasoning key; without think_tags, tags stay text.
  EXPECT_EQ(run(ProviderKind::OpenAiGeneric, chunk(R"({"reasoning_content":"r","content":"<think>t</think>"})") + done),
            (Lines{"start 0 text", "delta 0 <think>t</think>", "end 0 text <think>t</think>", "finish Stop"}));
}

TEST(ChatEventStream, ReasoningIsReadFromEitherCarrierName) {
  const std::string done = "data: [DONE]\n\n";
  DialectData groq;
  groq.reasoning_carrier = "reasoning";
  DialectData xai;
  xai.reasoning_carrier = "reasoning_content";
  struct Case {
    ProviderKind kind;
    DialectData data;
    std::string delta;
    std::string carrier;
  };
  const std::vector<Case> cases = {
      {ProviderKind::OpenAiGeneric, groq, R"({"reasoning":"r"})", "reasoning"},
      {ProviderKind::OpenAiGeneric, groq, R"({"reasoning_content":"r"})", "reasoning"},
      {ProviderKind::OpenAiGeneric, xai, R"({"reasoning":"r"})", "reasoning_content"},
      {ProviderKind::QwenLocal, {}, R"({"reasoning":"r"})", "reasoning_content"},
      {ProviderKind::DeepSeek, {}, R"({"reasoning_content":"r","reasoning":"x"})", "reasoning_content"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.kind, chunk(c.delta) + done, c.data),
              (Lines{"start 0 reasoning", "delta 0 r",
                     R"(end 0 reasoning r replay {"carrier":")" + c.carrier + R"(","value":"r"})", "finish Stop"}))
        << c.delta;
  }
}

TEST(ChatEventStream, ACharacterSplitBetweenItsSurrogateEscapesIsJoined) {
  const std::string done = "data: [DONE]\n\n";
  const std::string grin = "\U0001F600";
  struct Case {
    std::string sse;
    Lines expected;
  };
  const std::vector<Case> cases = {
      // Alone in its chunk, after text, and in tool arguments; upper-case hex too.
      {chunk(R"({"content":"\ud83d"})") + chunk(R"({"content":"\ude00"})") + done,
       {"start 0 text", "delta 0 " + grin, "end 0 text " + grin, "finish Stop"}},
      {chunk(R"({"content":"a\uD83D"})") + chunk(R"({"content":"\uDE00b"})") + done,
       {"start 0 text", "delta 0 a", "delta 0 " + grin + "b", "end 0 text a" + grin + "b", "finish Stop"}},
      {chunk(R"({"tool_calls":[{"id":"c","function":{"name":"f","arguments":"{\"e\":\"\ud83d"}}]})") +
           chunk(R"({"tool_calls":[{"function":{"arguments":"\ude00\"}"}}]})") + done,
       {"start 0 tool_call", "tool 0 #0 c f", "end 0 [c f {\"e\":\"" + grin + "\"}]", "finish ToolCalls"}},
      // An escaped backslash before "u" is no escape; a whole pair in one chunk is left alone.
      {chunk(R"({"content":"\\ud83d"})") + chunk(R"({"content":"x\ud83d\ude00"})") + done,
       {"start 0 text", "delta 0 \\ud83d", "delta 0 x" + grin, "end 0 text \\ud83dx" + grin, "finish Stop"}},
  };
  for (const auto& c : cases) EXPECT_EQ(run(ProviderKind::Glm, c.sse), c.expected) << c.sse;
}

TEST(ChatEventStream, VendorIdsAlreadyInTheSessionAreReplaced) {
  const std::string sse = chunk(R"({"tool_calls":[{"index":0,"id":"call_0","function":{"name":"a"}},)"
                                R"({"index":1,"id":"call_0","function":{"name":"b"}},)"
                                R"({"index":2,"id":"fresh","function":{"name":"c"}}]})") +
                          "data: [DONE]\n\n";
  EXPECT_EQ(run(ProviderKind::DeepSeek, sse, {}, {"call_0", "tool_r2_0"}),
            (Lines{"start 0 tool_call", "tool 0 #0 tool_r2_0_2 a", "tool 0 #1 tool_r2_1 b", "tool 0 #2 fresh c",
                   "end 0 [tool_r2_0_2 a {}] [tool_r2_1 b {}] [fresh c {}]", "finish ToolCalls"}));
}

TEST(ChatReasoningDetails, MergeTable) {
  struct Case {
    std::vector<std::string> deltas;
    std::string merged;
  };
  const std::vector<Case> cases = {
      {{R"([{"index":0,"text":"Hel"}])", R"([{"index":0,"text":"lo"}])"}, R"([{"index":0,"text":"Hello"}])"},
      {{R"([{"index":0,"summary":"A","data":"x"}])", R"([{"index":0,"summary":"B","data":"y","id":"i"}])"},
       R"([{"index":0,"summary":"B","data":"xy","id":"i"}])"},
      {{R"([{"index":2,"text":"t"}])"}, R"([null,null,{"index":2,"text":"t"}])"},
      {{R"([{"text":"a"},{"text":"b"}])"}, R"([{"text":"a"},{"text":"b"}])"},
      {{R"([{"index":0,"text":"a"}])", R"([{"index":1.0,"text":"b"}])"},
       R"([{"index":0,"text":"a"},{"index":1.0,"text":"b"}])"},
      {{R"([5,{"index":0,"text":7}])"}, R"([{"index":0,"text":7}])"},
      // Far beyond the merged length: appended, nothing allocated up to the index.
      {{R"([{"index":4000000000,"text":"big"}])"}, R"([{"index":4000000000,"text":"big"}])"},
  };
  for (const auto& c : cases) {
    Json accumulator = Json::object();
    std::optional<Json> carrier;
    for (const auto& d : c.deltas)
      carrier = merge_reasoning_details(accumulator, parse(R"({"reasoning_details":)" + d + "}"));
    ASSERT_TRUE(carrier.has_value());
    EXPECT_EQ(codec::to_json(*carrier), R"({"carrier":"reasoning_details","value":)" + c.merged + "}");
  }
  Json accumulator = Json::object();
  EXPECT_FALSE(merge_reasoning_details(accumulator, parse(R"({"reasoning":"x"})")));
  EXPECT_FALSE(merge_reasoning_details(accumulator, parse(R"({"reasoning_details":{"index":0}})")));
  EXPECT_EQ(codec::to_json(accumulator), "{}");
}

TEST(ChatEventStream, LyingServerChunks) {
  const std::string done = "data: [DONE]\n\n";
  struct Case {
    std::string sse;
    Lines expected;
  };
  const std::vector<Case> cases = {
      // An index past 32 bits stays apart from call 0 instead of wrapping onto it.
      {chunk(R"({"tool_calls":[{"index":0,"id":"a","function":{"name":"f","arguments":"{}"}}]})") +
           chunk(R"({"tool_calls":[{"index":4294967296,"id":"b","function":{"name":"g","arguments":"{}"}}]})") + done,
       {"start 0 tool_call", "tool 0 #0 a f", "tool 0 #4294967295 b g", "end 0 [a f {}] [b g {}]", "finish ToolCalls"}},
      // Wrong shapes at every level are skipped, not taken for content.
      {"data: {\"choices\":{\"delta\":{\"content\":\"x\"}}}\n\ndata: {\"choices\":[{\"delta\":[1]}]}\n\n"
       "data: {\"choices\":[{\"delta\":{\"content\":5,\"tool_calls\":{\"0\":1}}}]}\n\n"
       "data: {\"choices\":[{\"delta\":{\"tool_calls\":[null,5,{\"function\":[1]}]}}]}\n\n" +
           done,
       {"finish Stop"}},
      // A finish reason before any content and then repeated: the last one holds.
      {chunk("{}", "\"stop\"") + chunk(R"({"content":"late"})") + chunk("{}", "\"length\"") + done,
       {"start 0 text", "delta 0 late", "end 0 truncated text late", "finish Length"}},
  };
  for (const auto& c : cases) EXPECT_EQ(run(ProviderKind::Glm, c.sse), c.expected) << c.sse;

  // An error object mid-stream: echoed secrets are masked and a huge one is cut.
  EXPECT_EQ(
      run(ProviderKind::Glm, chunk(R"({"content":"a"})") + R"(data: {"error":{"message":7},"api_key":"sk-live-9"})"
                                                           "\n\n"),
      (Lines{"start 0 text", "delta 0 a", R"(error Server: {"error":{"message":7},"api_key":"<redacted>"})"}));
  const std::string flood(3'000'000, 'x');
  const Lines cut = run(ProviderKind::Glm, R"(data: {"error":{"message":")" + flood + "\"}}\n\n");
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_LT(cut[0].size(), 10'000u);
}

}  // namespace
}  // namespace vantro::llm::chat
