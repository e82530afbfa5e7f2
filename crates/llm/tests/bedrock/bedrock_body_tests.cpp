// The Bedrock Converse body: one table of requests and their exact bodies and warnings (inference
// settings and the maxTokens floor under the model's limit, thinking, cache points, merged
// alternating messages with tool results first, sanitised ids, images, replay values).

#include "../chat/chat_support.hpp"
#include "vantro/llm/bedrock/body.hpp"

namespace vantro::llm::bedrock {
namespace {

using chat::testing::model;
using chat::testing::parse;
using chat::testing::reasoning;
using chat::testing::text;
using chat::testing::user;
using config::Effort;
using Lines = std::vector<std::string>;

struct BodyCase {
  std::string name;
  ChatRequest request;
  bool thinks = true;
  std::optional<std::uint64_t> max_output;
  std::string body;
  Lines warnings;
};

ChatRequest thinking(ThinkingMode mode, std::optional<Effort> effort = std::nullopt,
                     std::optional<std::uint32_t> budget = std::nullopt) {
  ChatRequest r;
  r.thinking = {mode, effort, budget};
  return r;
}

transcript::ContentPart call(std::string id, std::string args, std::optional<Json> raw = std::nullopt) {
  return transcript::ToolCallPart{{transcript::ToolCall{std::move(id), "f", std::move(args), std::move(raw)}}};
}

transcript::ContentPart result(std::string id, std::string content, bool is_error = false) {
  return transcript::ToolResultPart{std::move(id), "f", std::move(content), {}, is_error};
}

std::string thinking_body(std::string_view inference, std::string_view thinking) {
  return R"({"inferenceConfig":)" + std::string(inference) + R"(,"additionalModelRequestFields":{"thinking":)" +
         std::string(thinking) + R"(},"messages":[]})";
}

std::vector<BodyCase> body_cases() {
  std::vector<BodyCase> cases;
  cases.push_back(
      {"empty request", {}, true, std::nullopt, R"({"inferenceConfig":{"maxTokens":8192},"messages":[]})", {}});
  ChatRequest params = thinking(ThinkingMode::On, std::nullopt, 4096);
  params.params = {{"temperature", Json(0.2)}, {"maxTokens", Json(100)}};
  cases.push_back(
      {"maxTokens raised in place to budget plus floor",
       params,
       true,
       std::nullopt,
       thinking_body(R"({"maxTokens":5120,"temperature":0.2})", R"({"type":"enabled","budget_tokens":4096})"),
       {}});
  cases.push_back({"a small budget is floored",
                   thinking(ThinkingMode::On, Effort::High, 500),
                   true,
                   std::nullopt,
                   thinking_body(R"({"maxTokens":8192})", R"({"type":"enabled","budget_tokens":1024})"),
                   {}});
  cases.push_back({"effort budget",
                   thinking(ThinkingMode::On, Effort::Medium),
                   true,
                   std::nullopt,
                   thinking_body(R"({"maxTokens":17408})", R"({"type":"enabled","budget_tokens":16384})"),
                   {}});
  cases.push_back({"default budget",
                   thinking(ThinkingMode::On),
                   true,
                   std::nullopt,
                   thinking_body(R"({"maxTokens":9216})", R"({"type":"enabled","budget_tokens":8192})"),
                   {}});
  cases.push_back({"the budget is capped and maxTokens stays at the model's limit",
                   thinking(ThinkingMode::On, Effort::Max),
                   true,
                   64000,
                   thinking_body(R"({"maxTokens":64000})", R"({"type":"enabled","budget_tokens":62976})"),
                   {"thinking budget 65536 capped at 62976 to stay within the model's output limit of 64000"}});
  cases.push_back({"off",
                   thinking(ThinkingMode::Off),
                   true,
                   4096,
                   thinking_body(R"({"maxTokens":4096})", R"({"type":"disabled"})"),
                   {}});
  cases.push_back({"off without support",
                   thinking(ThinkingMode::Off),
                   false,
                   std::nullopt,
                   R"({"inferenceConfig":{"maxTokens":8192},"messages":[]})",
                   {}});
  cases.push_back({"on without support",
                   thinking(ThinkingMode::On),
                   false,
                   std::nullopt,
                   R"({"inferenceConfig":{"maxTokens":8192},"messages":[]})",
                   {"thinking requested but the model does not support it"}});

  ChatRequest cached;
  cached.cache = {true, true, CacheMessages::LatestUser, 3600, std::nullopt};
  cached.system = {{"s1", false}, {"s2", false}};
  cached.tools = {{"read", "", parse(R"({"type":"object"})")}};
  cached.messages = {user({text("a")}), model({text("b")})};
  cases.push_back(
      {"three cache points of one hour",
       cached,
       true,
       std::nullopt,
       R"({"inferenceConfig":{"maxTokens":8192},"system":[{"text":"s1"},{"text":"s2"},)"
       R"({"cachePoint":{"type":"default","ttl":"1h"}}],"messages":[{"role":"user","content":[{"text":"a"},)"
       R"({"cachePoint":{"type":"default","ttl":"1h"}}]},{"role":"assistant","content":[{"text":"b"}]}],)"
       R"("toolConfig":{"tools":[{"toolSpec":{"name":"read","description":"","inputSchema":)"
       R"({"json":{"type":"object"}}}},)"
       R"({"cachePoint":{"type":"default","ttl":"1h"}}]}})",
       {}});
  ChatRequest marked;
  marked.cache = {false, false, CacheMessages::LatestUser, 3599, std::nullopt};
  marked.system = {{"s1", false}, {"s2", true}, {"s3", false}};
  marked.messages = {model({text("only")})};
  cases.push_back({"a marked system block puts one point after the last; no user message, no point",
                   marked,
                   true,
                   std::nullopt,
                   R"({"inferenceConfig":{"maxTokens":8192},"system":[{"text":"s1"},{"text":"s2"},{"text":"s3"},)"
                   R"({"cachePoint":{"type":"default"}}],"messages":[{"role":"assistant","content":[)"
                   R"({"text":"only"}]}]})",
                   {}});

  ChatRequest turns;
  turns.messages = {user({text("q")}),
                    model({text(""), call("call:1/a", ""), call("call/1:a", "[1,2]")}),
                    model({reasoning("no raw", std::nullopt), call("", "not json")}),
                    user({result("call:1/a", "one"), result("call/1:a", "", true)}),
                    user({text("next"), result("", "late")}),
                    model({reasoning("only", std::nullopt)}),
                    user({})};
  cases.push_back(
      {"turns merge, tool results first, ids apart",
       turns,
       true,
       std::nullopt,
       R"({"inferenceConfig":{"maxTokens":8192},"messages":[{"role":"user","content":[{"text":"q"}]},)"
       R"({"role":"assistant","content":[{"toolUse":{"toolUseId":"call_1_a_27e84ccc","name":"f","input":{}}},)"
       R"({"toolUse":{"toolUseId":"call_1_a_17cd7148","name":"f","input":[1,2]}},)"
       R"({"toolUse":{"toolUseId":"tool_use_empty","name":"f","input":{}}}]},)"
       R"({"role":"user","content":[{"toolResult":{"toolUseId":"call_1_a_27e84ccc","content":[{"text":"one"}],)"
       R"("status":"success"}},{"toolResult":{"toolUseId":"call_1_a_17cd7148","content":[{"text":""}],)"
       R"("status":"error"}},{"toolResult":{"toolUseId":"tool_use_empty","content":[{"text":"late"}],)"
       R"("status":"success"}},{"text":"next"}]}]})",
       {"tool call f () has arguments that are not JSON (expected ident at line 1 column 2); replayed as {}"}});

  ChatRequest replay;
  const Json own = parse(R"({"reasoningContent":{"reasoningText":{"text":"r","signature":"s"}}})");
  replay.messages = {
      model({reasoning("r", own), reasoning("x", parse(R"({"carrier":"reasoning_content","value":"x"})")),
             transcript::TextPart{"t", parse(R"({"thoughtSignature":"g"})")},
             call("c", "{}", parse(R"({"thoughtSignature":"g"})"))})};
  cases.push_back(
      {"own reasoning replayed, other dialects' values dropped",
       replay,
       true,
       std::nullopt,
       R"({"inferenceConfig":{"maxTokens":8192},"messages":[{"role":"assistant","content":[)"
       R"({"reasoningContent":{"reasoningText":{"text":"r","signature":"s"}}},{"text":"t"},)"
       R"({"toolUse":{"toolUseId":"c","name":"f","input":{}}}]}]})",
       {"dropped unrecognised reasoning raw", "dropped unrecognised text raw", "dropped unrecognised tool call raw"}});

  ChatRequest images;
  images.messages = {user({transcript::ImagePart{"image/png", transcript::image_source::Base64{"iVBORw0KGgoAAAAN"}}})};
  images.response_format = JsonFormat{};
  cases.push_back({"image block, structured output refused",
                   images,
                   true,
                   std::nullopt,
                   R"({"inferenceConfig":{"maxTokens":8192},"messages":[{"role":"user","content":[{"image":)"
                   R"({"format":"png","source":{"bytes":"iVBORw0KGgoAAAAN"}}}]}]})",
                   {"bedrock converse has no structured-output field; response_format was ignored"}});
  return cases;
}

TEST(BedrockBody, TableOfRequestsGivesExactBodiesAndWarnings) {
  for (const auto& c : body_cases()) {
    SCOPED_TRACE(c.name);
    ClientSettings settings;
    settings.thinking = {c.thinks, true, {}, true};
    settings.vision = true;
    Lines warnings;
    EXPECT_EQ(codec::to_json(build_bedrock_body(c.request, settings, c.max_output, warnings)), c.body);
    EXPECT_EQ(warnings, c.warnings);
  }
}

}  // namespace
}  // namespace vantro::llm::bedrock
