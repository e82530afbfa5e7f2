// The chat request body: the golden table of every kind x thinking mode x effort, key order and
// precedence, and the message rules (assistant replay, tool results, images, tool-call items).

#include "../log_capture.hpp"
#include "chat_support.hpp"
#include "vantro/llm/chat/body.hpp"
#include "vantro/llm/chat/written_messages.hpp"

#include <thread>

namespace vantro::llm::chat {
namespace {

using config::Effort;
using namespace testing;

struct KindName {
  ProviderKind kind;
  std::string_view name;
};
constexpr KindName kKinds[] = {
    {ProviderKind::OpenAiGeneric, "openai_generic"},
    {ProviderKind::OpenAiChat, "openai_chat"},
    {ProviderKind::DeepSeek, "deepseek"},
    {ProviderKind::Glm, "glm"},
    {ProviderKind::DashScope, "dashscope"},
    {ProviderKind::QwenLocal, "qwen_local"},
    {ProviderKind::OpenRouter, "openrouter"},
    {ProviderKind::Fireworks, "fireworks"},
};

DialectData generic_dialect() {
  DialectData d;
  d.thinking_on = parse(R"({"enable_thinking":true})");
  d.thinking_off = parse(R"({"enable_thinking":false})");
  d.effort_field = "reasoning_effort";
  d.effort_map[Effort::High] = parse(R"({"thinking_budget":32768})");
  d.extra_body["temperature"] = Json(0.2);
  return d;
}

const DialectData& data_for(ProviderKind kind) {
  static const DialectData generic = generic_dialect();
  static const DialectData empty;
  return kind == ProviderKind::OpenAiGeneric ? generic : empty;
}

struct Built {
  std::string body;
  std::vector<std::string> warnings;
};

Built build(ProviderKind kind, const ChatRequest& request, const ClientSettings& settings = thinking_settings()) {
  Built out;
  out.body = write_chat_body(request, *chat_dialect(kind), data_for(kind), settings, out.warnings);
  return out;
}

ChatRequest hello() {
  ChatRequest r;
  r.model = "m";
  r.messages.push_back(user({text("hi")}));
  return r;
}

// Line form: "<kind> <mode> <effort> | <body> | <warnings joined by "; ">". Modes: default, on,
// off (the model can switch thinking off), floor (off on a model that cannot), unsupported (on,
// for a model that cannot think). The model lists efforts low and high and takes a budget.
std::string golden_line(const KindName& kind, std::string_view mode, std::optional<Effort> effort) {
  ClientSettings settings = thinking_settings();
  ChatRequest request = hello();
  request.thinking.effort = effort;
  if (mode == "default") request.thinking.mode = ThinkingMode::Default;
  if (mode == "on") request.thinking.mode = ThinkingMode::On;
  if (mode == "off") request.thinking.mode = ThinkingMode::Off;
  if (mode == "floor") {
    request.thinking.mode = ThinkingMode::Off;
    settings.thinking.can_disable = false;
  }
  if (mode == "unsupported") {
    request.thinking.mode = ThinkingMode::On;
    settings.thinking.supported = false;
  }
  const Built built = build(kind.kind, request, settings);
  std::string warnings;
  for (const auto& w : built.warnings) warnings += (warnings.empty() ? "" : "; ") + w;
  return std::string(kind.name) + " " + std::string(mode) + " " +
         (effort ? std::string(config::to_string(*effort)) : "-") + " | " + built.body + " | " + warnings;
}

TEST(ChatBody, GoldenTableOfKindsModesAndEfforts) {
  std::istringstream golden(fixture("golden_bodies.txt"));
  std::vector<std::string> expected;
  for (std::string line; std::getline(golden, line);)
    if (!line.empty()) expected.push_back(line);
  std::vector<std::string> actual;
  for (const auto& kind : kKinds)
    for (std::string_view mode : {"default", "on", "off", "floor", "unsupported"})
      for (std::optional<Effort> effort :
           {std::optional<Effort>(), std::optional(Effort::Medium), std::optional(Effort::Max)})
        actual.push_back(golden_line(kind, mode, effort));
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_EQ(actual[i], expected[i]);
}

TEST(ChatBody, ParamsComeFirstAndLaterStepsReplaceInPlace) {
  ChatRequest request = hello();
  request.params["stream"] = Json(false);
  request.params["max_tokens"] = Json(4096);
  request.params["thinking"] = parse(R"({"type":"disabled"})");
  request.thinking.mode = ThinkingMode::On;
  EXPECT_EQ(build(ProviderKind::Glm, request).body,
            R"({"max_tokens":4096,"stream":true,"thinking":{"type":"enabled"},"model":"m",)"
            R"("messages":[{"role":"user","content":"hi"}],"stream_options":{"include_usage":true}})");

  ChatRequest bare;
  bare.model = "m";
  const std::string tail = R"("model":"m","messages":[],"stream":true,"stream_options":{"include_usage":true}})";
  EXPECT_EQ(build(ProviderKind::Fireworks, bare).body, "{" + tail);
  EXPECT_EQ(build(ProviderKind::OpenAiChat, bare).body, R"({"store":false,)" + tail);
  bare.cache.prompt_key = "";
  bare.params["store"] = Json(true);
  EXPECT_EQ(build(ProviderKind::OpenAiChat, bare).body, R"({"store":true,"prompt_cache_key":"",)" + tail);
  EXPECT_EQ(build(ProviderKind::DashScope, bare).body, R"({"store":true,)" + tail);

  // extra_body beats params; the builder's own "stream" beats extra_body.
  ChatRequest generic = bare;
  generic.params = {{"temperature", Json(1)}};
  generic.cache.prompt_key.reset();
  EXPECT_EQ(build(ProviderKind::OpenAiGeneric, generic).body, R"({"temperature":0.2,)" + tail);

  // qwen_local's writer replaces a chat_template_kwargs of the params whole; default leaves it.
  ChatRequest qwen = bare;
  qwen.params = {{"chat_template_kwargs", parse(R"({"other":1})")}};
  EXPECT_EQ(build(ProviderKind::QwenLocal, qwen).body, R"({"chat_template_kwargs":{"other":1},)" + tail);
  qwen.thinking.mode = ThinkingMode::Off;
  EXPECT_EQ(build(ProviderKind::QwenLocal, qwen).body, R"({"chat_template_kwargs":{"enable_thinking":false},)" + tail);
}

TEST(ChatBody, ToolsAndResponseFormat) {
  ChatRequest request;
  request.model = "m";
  request.tools.push_back({"read", "", parse(R"({"type":"object","properties":{"p":{"type":"string"}}})")});
  request.response_format = JsonSchemaFormat{"out", parse(R"({"type":"object"})"), false};
  const std::string head = R"({"model":"m","messages":[],"stream":true,"stream_options":{"include_usage":true},)"
                           R"("tools":[{"type":"function","function":{"name":"read","description":"",)"
                           R"("parameters":{"type":"object","properties":{"p":{"type":"string"}}}}}],)";
  EXPECT_EQ(build(ProviderKind::Glm, request).body,
            head + R"("response_format":{"type":"json_schema","json_schema":{"name":"out",)"
                   R"("schema":{"type":"object"},"strict":false}}})");
  const Built deepseek = build(ProviderKind::DeepSeek, request);
  EXPECT_EQ(deepseek.body, head + R"("response_format":{"type":"json_object"}})");
  EXPECT_EQ(deepseek.warnings, std::vector<std::string>{"deepseek only accepts {\"type\":\"json_object\"}; the "
                                                        "json_schema was dropped, put the expected field shape into "
                                                        "the prompt"});
  request.response_format = JsonFormat{};
  EXPECT_TRUE(build(ProviderKind::DeepSeek, request).warnings.empty());
}

// The messages array of a body, as compact text.
std::string messages_of(ProviderKind kind, const ChatRequest& request, std::vector<std::string>* warnings = nullptr,
                        const ClientSettings& settings = thinking_settings()) {
  std::vector<std::string> sink;
  const Json body =
      parse(write_chat_body(request, *chat_dialect(kind), data_for(kind), settings, warnings ? *warnings : sink));
  return codec::to_json(*body.find("messages"));
}

TEST(ChatBody, AssistantReasoningReplayByKind) {
  ChatRequest request;
  request.messages.push_back(model({reasoning("a", parse(R"({"carrier":"reasoning_content","value":"first"})")),
                                    text("x"), reasoning("b", parse(R"({"carrier":"reasoning_content","value":2})")),
                                    transcript::ToolCallPart{{{"c1", "f", "{}", std::nullopt}}}}));
  const std::string calls = R"("tool_calls":[{"id":"c1","type":"function","function":{"name":"f","arguments":"{}"}}])";
  EXPECT_EQ(messages_of(ProviderKind::Glm, request),
            R"([{"role":"assistant","content":"x","reasoning_content":2,)" + calls + "}]");
  EXPECT_EQ(messages_of(ProviderKind::OpenAiChat, request), R"([{"role":"assistant","content":"x",)" + calls + "}]");

  // Values that replay nothing; DeepSeek then sends its empty field.
  struct Case {
    std::string raw;
    std::string deepseek;
  };
  const std::vector<Case> cases = {
      {R"({"carrier":"reasoning_content"})", R"("reasoning_content":"")"},
      {R"({"carrier":5,"value":"x"})", R"("reasoning_content":"")"},
      {R"("signature")", R"("reasoning_content":"")"},
      {R"([1])", R"("reasoning_content":"")"},
      {R"({"carrier":"reasoning_details","value":[{"type":"t"}]})", R"("reasoning_details":[{"type":"t"}])"},
      {R"({"carrier":"reasoning_content","value":null})", R"("reasoning_content":null)"},
      {R"({"carrier":"content","value":"over"})", R"("reasoning_content":"")"},
  };
  for (const auto& c : cases) {
    ChatRequest r;
    r.messages.push_back(model({reasoning("t", parse(c.raw))}));
    const std::string content = c.raw.find(R"("content","value":"over")") != std::string::npos ? "over" : "";
    EXPECT_EQ(messages_of(ProviderKind::DeepSeek, r),
              R"([{"role":"assistant","content":")" + content + "\"," + c.deepseek + "}]")
        << c.raw;
  }
}

TEST(ChatBody, SystemUserToolAndCallItems) {
  ChatRequest request;
  request.system = {{"one", true}, {"two", false}};
  request.messages.push_back(user({}));
  request.messages.push_back(user({text("a"), text("b")}));
  request.messages.push_back(model({transcript::ToolCallPart{
      {{"c1", "f", R"({"p":1})", parse(R"({"id":"X","extra":1})")}, {"c2", "g", "", parse(R"("ignored")")}}}}));
  request.messages.push_back(user({transcript::ToolResultPart{"c1", "f", "r1", {}, true}, text("and"),
                                   transcript::ToolResultPart{"c2", "g", "r2"}}));
  request.messages.push_back(user({transcript::ToolResultPart{"c3", "h", "r3"}}));
  request.messages.push_back(user({text("t"), reasoning("hidden", std::nullopt)}));
  EXPECT_EQ(messages_of(ProviderKind::Fireworks, request),
            R"([{"role":"system","content":"one\n\ntwo"},{"role":"user","content":""},)"
            R"({"role":"user","content":"a\n\nb"},{"role":"assistant","content":"","tool_calls":[)"
            R"({"id":"X","type":"function","function":{"name":"f","arguments":"{\"p\":1}"},"extra":1},)"
            R"({"id":"c2","type":"function","function":{"name":"g","arguments":"{}"}}]},)"
            R"({"role":"tool","tool_call_id":"c1","content":"r1"},{"role":"tool","tool_call_id":"c2","content":"r2"},)"
            R"({"role":"user","content":"and"},{"role":"tool","tool_call_id":"c3","content":"r3"},)"
            R"({"role":"user","content":[{"type":"text","text":"t"}]}])");
}

// Keys a recorded value shares with the builder's own take their place; escapes stay on the wire.
TEST(ChatBody, RecordedKeysReplaceBuiltOnesInPlace) {
  struct Case {
    std::string name;
    ProviderKind kind;
    transcript::ChatMessage message;
    std::string messages;
  };
  const transcript::ToolCallPart call{{{"c1", "f", "{}", std::nullopt}}};
  const std::string call_item = R"({"id":"c1","type":"function","function":{"name":"f","arguments":"{}"}})";
  const std::vector<Case> cases = {
      {"escapes", ProviderKind::Glm, user({text("q\"b\\c\n\t\x01\x7f é中 \u2028")}),
       "[{\"role\":\"user\",\"content\":\"q\\\"b\\\\c\\n\\t\\u0001\x7f é中 \u2028\"}]"},
      {"empty text item", ProviderKind::Glm, user({text(""), reasoning("r", std::nullopt)}),
       R"([{"role":"user","content":[{"type":"text","text":""}]}])"},
      {"call keys from raw", ProviderKind::Glm,
       model({transcript::ToolCallPart{
           {{"c1", "f", "{}", parse(R"({"z":0,"function":{"name":"g"},"type":"custom"})")}}}}),
       R"([{"role":"assistant","content":"","tool_calls":[)"
       R"({"id":"c1","type":"custom","function":{"name":"g"},"z":0}]}])"},
      {"carrier named role", ProviderKind::DeepSeek,
       model({reasoning("r", parse(R"({"carrier":"role","value":"r"})"))}),
       R"([{"role":"r","content":"","reasoning_content":""}])"},
      {"carrier named tool_calls, calls win", ProviderKind::Glm,
       model({reasoning("r", parse(R"({"carrier":"tool_calls","value":1})")), text("x"), call}),
       R"([{"role":"assistant","content":"x","tool_calls":[)" + call_item + "]}]"},
      {"carrier named tool_calls, no calls", ProviderKind::Glm,
       model({reasoning("r", parse(R"({"carrier":"tool_calls","value":1})"))}),
       R"([{"role":"assistant","content":"","tool_calls":1}])"},
      {"carriers keep the first place", ProviderKind::Glm,
       model({reasoning("a", parse(R"({"carrier":"k1","value":1})")),
              reasoning("b", parse(R"({"carrier":"k2","value":2})")),
              reasoning("c", parse(R"({"carrier":"k1","value":3})"))}),
       R"([{"role":"assistant","content":"","k1":3,"k2":2}])"},
  };
  for (const auto& c : cases) {
    ChatRequest request;
    request.messages.push_back(c.message);
    EXPECT_EQ(messages_of(c.kind, request), c.messages) << c.name;
  }

  // Params naming a written key keep its place; "tools" is the params' own while no tool is declared.
  ChatRequest request = hello();
  request.params = {{"messages", Json(1)}, {"a", Json(2)}, {"tools", Json(3)}};
  const std::string tail = R"("stream":true,"stream_options":{"include_usage":true}})";
  EXPECT_EQ(build(ProviderKind::Fireworks, request).body,
            R"({"a":2,"messages":[{"role":"user","content":"hi"}],"tools":3,"model":"m",)" + tail);
  request.tools.push_back({"read", "d", parse("{}")});
  EXPECT_EQ(build(ProviderKind::Fireworks, request).body,
            R"({"a":2,"messages":[{"role":"user","content":"hi"}],"tools":[{"type":"function","function":)"
            R"({"name":"read","description":"d","parameters":{}}}],"model":"m",)" +
                tail);
}

TEST(ChatBody, ArgumentsThatAreNotJsonReplayAsEmptyObjectWithAWarning) {
  vantro::llm::testing::LogCapture log;
  ChatRequest request;
  request.messages.push_back(model({transcript::ToolCallPart{{{"c1", "f", R"({"p":)", std::nullopt}}}}));
  std::vector<std::string> warnings;
  EXPECT_EQ(messages_of(ProviderKind::DeepSeek, request, &warnings),
            R"([{"role":"assistant","content":"","reasoning_content":"","tool_calls":[{"id":"c1","type":"function",)"
            R"("function":{"name":"f","arguments":"{}"}}]}])");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("tool call f (c1) has arguments that are not JSON")) << warnings[0];
  EXPECT_EQ(log.containing("has arguments that are not JSON").size(), 1u);
}

TEST(ChatBody, UserImagesAsDataUrlsOrPlaceholders) {
  const std::string png = "iVBORw0KGgoAAAAN";  // the PNG signature and a little more
  ChatRequest request;
  request.messages.push_back(user(
      {text("see"), transcript::ImagePart{" Image/PNG ", transcript::image_source::Base64{png}}, text(""),
       transcript::ImagePart{"image/png", transcript::image_source::Base64{"data:image/png;base64,R0lGODlhAQ=="}}}));
  std::vector<std::string> warnings;
  EXPECT_EQ(
      messages_of(ProviderKind::Glm, request, &warnings),
      R"([{"role":"user","content":[{"type":"text","text":"see"},)"
      R"({"type":"image_url","image_url":{"url":"data:image/png;base64,)" +
          png +
          R"("}},)"
          R"({"type":"text","text":""},{"type":"text","text":"[image omitted: inconsistent image metadata]"}]}])");
  EXPECT_EQ(warnings, std::vector<std::string>{"image dropped: payload is image/gif, metadata declares image/png"});

  ClientSettings blind = thinking_settings();
  blind.vision = false;
  warnings.clear();
  const Json message = parse(messages_of(ProviderKind::Glm, request, &warnings, blind)).as_array()[0];
  EXPECT_EQ(codec::to_json(*message.find("content")->as_array()[1].find("text")),
            R"("[image omitted: this model cannot read images — tell the user to switch models]")");
  EXPECT_EQ(warnings.size(), 2u);
}

// One record through a session's requests: each body is the one written without it. A revision that
// changed (or went missing) is written again from there on; a request without revisions leaves the record
// alone; under an unchanged revision the kept text is taken as it is.
TEST(ChatBody, WrittenRecordGivesTheBodiesWrittenWithoutIt) {
  const std::string png = "iVBORw0KGgoAAAAN";
  const auto call = [](std::string id) {
    return model(
        {transcript::ToolCallPart{{transcript::ToolCall{std::move(id), "read", "{}", parse(R"({"itemId":"x"})")}}}});
  };
  const auto a = user({text("a")});
  const auto picture = user({text("see"), transcript::ImagePart{"image/gif", transcript::image_source::Base64{png}}});
  struct Step {
    std::string_view name;
    std::vector<transcript::ChatMessage> messages;
    std::vector<std::uint64_t> revisions;
    std::size_t added = 0;  // messages pushed after the revised ones
  };
  const std::vector<Step> steps = {
      {"first", {a, call("c1"), picture}, {1, 2, 3}},
      {"the last message changed", {a, call("c1"), user({text("other")})}, {1, 2, 4}},
      {"a middle message changed", {a, call("c2"), user({text("other")})}, {1, 5, 4}},
      {"an added message without a revision", {a, call("c2"), user({text("other")}), call("c3")}, {1, 5, 4}, 1},
      {"no revisions at all", {user({text("x")})}, {}},
      {"back to the revised list", {a, call("c2"), user({text("other")})}, {1, 5, 4}},
      {"fewer messages", {a}, {1}},
  };
  WrittenMessages written;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    ChatRequest request;
    request.meta.session_id = "s";
    request.system = {SystemPart{"sys"}};
    const std::size_t revised = step.messages.size() - step.added;
    auto shared = std::make_shared<const std::vector<transcript::ChatMessage>>(step.messages.begin(),
                                                                               step.messages.begin() + revised);
    request.messages = step.revisions.empty()
                           ? MessageList(shared)
                           : MessageList(shared, std::make_shared<const std::vector<std::uint64_t>>(step.revisions));
    for (std::size_t i = revised; i < step.messages.size(); ++i) request.messages.push_back(step.messages[i]);
    const Built plain = build(ProviderKind::Glm, request);
    Built kept;
    kept.body = write_chat_body(request, *chat_dialect(ProviderKind::Glm), data_for(ProviderKind::Glm),
                                thinking_settings(), kept.warnings, &written);
    EXPECT_EQ(kept.body, plain.body);
    EXPECT_EQ(kept.warnings, plain.warnings);
  }

  ChatRequest same_revision;
  same_revision.meta.session_id = "s";
  same_revision.messages = MessageList(std::make_shared<const std::vector<transcript::ChatMessage>>(
                                           std::vector<transcript::ChatMessage>{user({text("changed")})}),
                                       std::make_shared<const std::vector<std::uint64_t>>(1, 1));
  // Under revision 1 the record's text stands for whatever the message holds now.
  std::vector<std::string> warnings;
  const Json body = parse(write_chat_body(same_revision, *chat_dialect(ProviderKind::Glm), data_for(ProviderKind::Glm),
                                          thinking_settings(), warnings, &written));
  EXPECT_EQ(codec::to_json(*body.find("messages")), R"([{"role":"user","content":"a"}])");
}

// The tools array kept for a shared list stands only for that list: another list, a list changed in the
// request, or a new list where a dropped one lived is written afresh.
TEST(ChatBody, KeptToolsArrayFollowsTheListTheRequestBrings) {
  const auto list_of = [](std::string name) {
    return std::make_shared<const std::vector<ProviderTool>>(
        std::vector<ProviderTool>{{std::move(name), "d", parse(R"({"type":"object"})")}});
  };
  WrittenMessages written;
  const auto expect_plain = [&](const ChatRequest& request) {
    std::vector<std::string> warnings;
    EXPECT_EQ(write_chat_body(request, *chat_dialect(ProviderKind::Glm), data_for(ProviderKind::Glm),
                              thinking_settings(), warnings, &written),
              build(ProviderKind::Glm, request).body);
  };
  ChatRequest request = hello();
  request.tools = ToolList(list_of("read"));
  expect_plain(request);
  expect_plain(request);
  ChatRequest changed = request;
  changed.tools[0].name = "write";
  expect_plain(changed);
  EXPECT_EQ(request.tools[0].name, "read");
  request.tools = ToolList(list_of("grep"));
  expect_plain(request);
  for (int i = 0; i < 4; ++i) {
    request.tools = ToolList(list_of("tool" + std::to_string(i)));
    expect_plain(request);
  }
  request.tools = ToolList();
  expect_plain(request);
}

// Two lists kept by one owner are two lists: the array written for one is not taken for the other.
TEST(ChatBody, KeptToolsArrayIsNotTakenForAnotherListOfTheSameOwner) {
  struct Both {
    std::vector<ProviderTool> read{{"read", "d", parse(R"({"type":"object"})")}};
    std::vector<ProviderTool> write{{"write", "d", parse(R"({"type":"object"})")}};
  };
  const auto both = std::make_shared<const Both>();
  WrittenMessages written;
  for (const auto* list : {&both->read, &both->write, &both->read}) {
    ChatRequest request = hello();
    request.tools = ToolList(std::shared_ptr<const std::vector<ProviderTool>>(both, list));
    std::vector<std::string> warnings;
    EXPECT_EQ(write_chat_body(request, *chat_dialect(ProviderKind::Glm), data_for(ProviderKind::Glm),
                              thinking_settings(), warnings, &written),
              build(ProviderKind::Glm, request).body);
  }
}

// Threads writing rounds of two sessions through one record (one with room for a single session, so
// each put may evict the other's): every body is the one written without the record.
TEST(ChatBody, WrittenRecordSharedByThreadsGivesTheSameBodies) {
  WrittenMessages written(1);
  const auto request_of = [](std::string session, std::size_t length) {
    std::vector<transcript::ChatMessage> messages;
    std::vector<std::uint64_t> revisions;
    for (std::size_t i = 0; i < length; ++i) {
      messages.push_back(i % 2 == 0 ? user({text(session + std::to_string(i))}) : model({text("ok")}));
      revisions.push_back((session == "a" ? 1000 : 2000) + i);
    }
    ChatRequest request;
    request.meta.session_id = std::move(session);
    request.messages = MessageList(std::make_shared<const std::vector<transcript::ChatMessage>>(std::move(messages)),
                                   std::make_shared<const std::vector<std::uint64_t>>(std::move(revisions)));
    return request;
  };
  const auto run = [&](std::string session, std::vector<std::string>& faults) {
    for (std::size_t length = 1; length < 60; ++length) {
      const ChatRequest request = request_of(session, length);
      std::vector<std::string> warnings;
      const std::string kept = write_chat_body(request, *chat_dialect(ProviderKind::Glm), data_for(ProviderKind::Glm),
                                               thinking_settings(), warnings, &written);
      if (kept != build(ProviderKind::Glm, request).body) faults.push_back(session + std::to_string(length));
    }
  };
  std::vector<std::string> faults_a, faults_a2, faults_b;
  {
    std::jthread a([&] { run("a", faults_a); });
    std::jthread a2([&] { run("a", faults_a2); });
    std::jthread b([&] { run("b", faults_b); });
  }
  EXPECT_TRUE(faults_a.empty() && faults_a2.empty() && faults_b.empty());
}

}  // namespace
}  // namespace vantro::llm::chat
