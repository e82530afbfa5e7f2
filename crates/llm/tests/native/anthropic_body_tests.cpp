// The Anthropic body as exact JSON text: thinking styles and budgets, the output limit, turn
// merging with tool results first, cache breakpoints and their budget, images, tool-use ids.

#include <gtest/gtest.h>

#include "native_support.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/llm/anthropic/body.hpp"

namespace vantro::llm::anthropic {
namespace {

using namespace native_testing;
using config::Effort;

struct BodyCase {
  std::string name;
  std::function<void(ChatRequest&, ClientSettings&)> setup;
  std::optional<std::uint64_t> max_output;
  std::string body;
  Lines warnings;
};

ClientSettings budget_model() {
  ClientSettings s;
  s.thinking = config::ThinkingCapability{true, true, {}, true};
  return s;
}
ClientSettings adaptive_model(std::vector<Effort> efforts, bool can_disable = true) {
  ClientSettings s;
  s.thinking = config::ThinkingCapability{true, can_disable, std::move(efforts), false};
  return s;
}

const std::string kPng = "iVBORw0KGgoAAAAASUVORK5CYII=";  // the PNG signature and a few bytes

const std::vector<BodyCase>& body_cases() {
  static const std::vector<BodyCase> cases = {
      {"params max_tokens raised to the floor in place",
       [](ChatRequest& r, ClientSettings&) {
         r.params["max_tokens"] = Json(500);
         r.params["top_k"] = Json(3);
       },
       std::nullopt,
       R"({"max_tokens":1024,"top_k":3,"messages":[],"model":"m","stream":true})",
       {}},
      {"budget from effort high raises max_tokens",
       [](ChatRequest& r, ClientSettings& s) {
         s = budget_model();
         r.params["max_tokens"] = Json(20000);
         r.thinking = {ThinkingMode::On, Effort::High, std::nullopt};
       },
       std::nullopt,
       R"({"max_tokens":33792,"thinking":{"type":"enabled","budget_tokens":32768},"messages":[],"model":"m",)"
       R"("stream":true})",
       {}},
      {"explicit small budget floored, no effort 8192",
       [](ChatRequest& r, ClientSettings& s) {
         s = budget_model();
         r.thinking = {ThinkingMode::On, std::nullopt, 500};
       },
       std::nullopt,
       R"({"thinking":{"type":"enabled","budget_tokens":1024},"max_tokens":8192,"messages":[],"model":"m",)"
       R"("stream":true})",
       {}},
      {"budget capped below the model's output limit",
       [](ChatRequest& r, ClientSettings& s) {
         s = budget_model();
         r.thinking = {ThinkingMode::On, Effort::Max, std::nullopt};
       },
       64000,
       R"({"thinking":{"type":"enabled","budget_tokens":62976},"max_tokens":64000,"messages":[],"model":"m",)"
       R"("stream":true})",
       {"thinking budget 65536 capped at 62976 to stay within the model's output limit of 64000"}},
      {"adaptive effort floored to a listed level",
       [](ChatRequest& r, ClientSettings& s) {
         s = adaptive_model({Effort::Low, Effort::Medium, Effort::Max});
         r.thinking = {ThinkingMode::On, Effort::High, std::nullopt};
       },
       128000,
       R"({"thinking":{"type":"adaptive","display":"summarized"},"max_tokens":128000,"messages":[],"model":"m",)"
       R"("stream":true,"output_config":{"effort":"medium"}})",
       {}},
      {"adaptive effort below every listed level takes the lowest",
       [](ChatRequest& r, ClientSettings& s) {
         s = adaptive_model({Effort::Low, Effort::Medium, Effort::Max});
         r.thinking = {ThinkingMode::On, Effort::Minimal, std::nullopt};
       },
       std::nullopt,
       R"({"thinking":{"type":"adaptive","display":"summarized"},"max_tokens":8192,"messages":[],"model":"m",)"
       R"("stream":true,"output_config":{"effort":"low"}})",
       {}},
      {"off on a model that cannot disable: lowest tier",
       [](ChatRequest& r, ClientSettings& s) {
         s = adaptive_model({Effort::High, Effort::Medium}, false);
         r.thinking.mode = ThinkingMode::Off;
       },
       std::nullopt,
       R"({"thinking":{"type":"adaptive","display":"summarized"},"max_tokens":8192,"messages":[],"model":"m",)"
       R"("stream":true,"output_config":{"effort":"medium"}})",
       {"thinking cannot be fully disabled on this model; floored to the lowest tier"}},
      {"off, budget style, cannot disable",
       [](ChatRequest& r, ClientSettings& s) {
         s = budget_model();
         s.thinking.can_disable = false;
         r.thinking.mode = ThinkingMode::Off;
       },
       std::nullopt,
       R"({"thinking":{"type":"enabled","budget_tokens":1024},"max_tokens":8192,"messages":[],"model":"m",)"
       R"("stream":true})",
       {"thinking cannot be fully disabled on this model; floored to the lowest tier"}},
      {"off with can_disable; on without support warns",
       [](ChatRequest& r, ClientSettings& s) {
         s = adaptive_model({});
         r.thinking.mode = ThinkingMode::Off;
       },
       std::nullopt,
       R"({"thinking":{"type":"disabled"},"max_tokens":8192,"messages":[],"model":"m","stream":true})",
       {}},
      {"thinking in params passes through when the mode is default",
       [](ChatRequest& r, ClientSettings& s) {
         s = budget_model();
         r.params["thinking"] = Json::object({{"type", Json("enabled")}, {"budget_tokens", Json(9000)}});
       },
       std::nullopt,
       R"({"thinking":{"type":"enabled","budget_tokens":9000},"max_tokens":8192,"messages":[],"model":"m",)"
       R"("stream":true})",
       {}},
      {"six marked system blocks and cached tools: four marks, three dropped",
       [](ChatRequest& r, ClientSettings&) {
         for (int i = 0; i < 6; ++i) r.system.push_back({"s" + std::to_string(i), true});
         r.tools.push_back({"read", "reads", Json::object({{"type", Json("object")}})});
         r.cache.tools = true;
         r.cache.ttl_seconds = 3600;
       },
       std::nullopt,
       R"({"max_tokens":8192,"system":[)"
       R"({"type":"text","text":"s0","cache_control":{"type":"ephemeral","ttl":"1h"}},)"
       R"({"type":"text","text":"s1","cache_control":{"type":"ephemeral","ttl":"1h"}},)"
       R"({"type":"text","text":"s2","cache_control":{"type":"ephemeral","ttl":"1h"}},)"
       R"({"type":"text","text":"s3"},{"type":"text","text":"s4"},{"type":"text","text":"s5"}],)"
       R"("messages":[],"model":"m","stream":true,"tools":[{"name":"read","description":"reads",)"
       R"("input_schema":{"type":"object"},"cache_control":{"type":"ephemeral","ttl":"1h"}}]})",
       {"dropped 3 cache breakpoint(s); anthropic allows at most 4"}},
      {"automatic system mark only without explicit ones; latest user marked",
       [](ChatRequest& r, ClientSettings&) {
         r.system = {{"a", false}, {"b", true}, {"c", false}};
         r.cache.system = true;
         r.cache.ttl_seconds = 3599;
         r.cache.messages = CacheMessages::LatestUser;
         r.messages.push_back(user({text("q1"), text("q2")}));
         r.messages.push_back(model({text("a")}));
       },
       std::nullopt,
       R"({"max_tokens":8192,"system":[{"type":"text","text":"a"},)"
       R"({"type":"text","text":"b","cache_control":{"type":"ephemeral"}},{"type":"text","text":"c"}],)"
       R"("messages":[{"role":"user","content":[{"type":"text","text":"q1"},)"
       R"({"type":"text","text":"q2","cache_control":{"type":"ephemeral"}}]},)"
       R"({"role":"assistant","content":[{"type":"text","text":"a"}]}],"model":"m","stream":true})",
       {}},
      {"turns merged, tool results first, ids made acceptable",
       [](ChatRequest& r, ClientSettings&) {
         r.messages.push_back(user({text("go")}));
         r.messages.push_back(model({text("look")}));
         r.messages.push_back(model({call_part({{"c:1", "read", R"({"p":1})"}, {"c2", "read", R"({"p":)"}})}));
         r.messages.push_back(user({text("and"), result("c:1", "one"), result("c2", "two")}));
         r.messages.push_back(user({text("then")}));
       },
       std::nullopt,
       R"({"max_tokens":8192,"messages":[{"role":"user","content":[{"type":"text","text":"go"}]},)"
       R"({"role":"assistant","content":[{"type":"text","text":"look"},)"
       R"({"type":"tool_use","id":"c_1_c1f77cab","name":"read","input":{"p":1}},)"
       R"({"type":"tool_use","id":"c2","name":"read","input":{}}]},)"
       R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"c_1_c1f77cab","content":"one",)"
       R"("is_error":false},{"type":"tool_result","tool_use_id":"c2","content":"two","is_error":false},)"
       R"({"type":"text","text":"and"},{"type":"text","text":"then"}]}],"model":"m","stream":true})",
       {"tool call read (c2) has arguments that are not JSON (EOF while parsing a value at line 1 column 5); "
        "replayed as {}"}},
      {"replay values: thinking blocks kept, foreign ones dropped; images",
       [](ChatRequest& r, ClientSettings& s) {
         s.vision = true;
         r.messages.push_back(user({transcript::ImagePart{"image/png", transcript::image_source::Base64{kPng}},
                                    transcript::ImagePart{"image/jpg", transcript::image_source::Base64{kPng}}}));
         r.messages.push_back(model(
             {reasoning("t",
                        Json::object({{"type", Json("thinking")}, {"thinking", Json("t")}, {"signature", Json("S")}})),
              reasoning("x", Json::object({{"carrier", Json("reasoning_content")}, {"value", Json("x")}})),
              reasoning("y", std::nullopt), text("")}));
       },
       std::nullopt,
       R"({"max_tokens":8192,"messages":[{"role":"user","content":[{"type":"image","source":{"type":"base64",)"
       R"("media_type":"image/png","data":"iVBORw0KGgoAAAAASUVORK5CYII="}},)"
       R"({"type":"text","text":"[image omitted: image/jpg is not a supported image format]"}]},)"
       R"({"role":"assistant","content":[{"type":"thinking","thinking":"t","signature":"S"}]}],"model":"m",)"
       R"("stream":true})",
       {"image dropped: unsupported media type image/jpg", "dropped unrecognised reasoning raw"}},
      {"structured output: schema closed; schemaless refused",
       [](ChatRequest& r, ClientSettings&) {
         r.response_format = JsonSchemaFormat{"n", Json::object({{"type", Json("object")}}), true};
       },
       std::nullopt,
       R"({"max_tokens":8192,"messages":[],"model":"m","stream":true,"output_config":{"format":)"
       R"({"type":"json_schema","schema":{"type":"object","additionalProperties":false}}}})",
       {}},
      {"schemaless json",
       [](ChatRequest& r, ClientSettings&) { r.response_format = JsonFormat{}; },
       std::nullopt,
       R"({"max_tokens":8192,"messages":[],"model":"m","stream":true})",
       {"anthropic structured output requires a schema; schemaless ResponseFormat::Json was ignored"}},
  };
  return cases;
}

TEST(AnthropicBody, Table) {
  for (const auto& c : body_cases()) {
    SCOPED_TRACE(c.name);
    ChatRequest request;
    request.model = "m";
    ClientSettings settings;
    c.setup(request, settings);
    Lines warnings;
    EXPECT_EQ(codec::to_json(build_anthropic_body(request, settings, c.max_output, warnings)), c.body);
    EXPECT_EQ(warnings, c.warnings);
  }
}

TEST(AnthropicBody, ThinkingOnWithoutSupportWarns) {
  ChatRequest request;
  request.thinking.mode = ThinkingMode::On;
  Lines warnings;
  const Json body = build_anthropic_body(request, ClientSettings{}, std::nullopt, warnings);
  EXPECT_EQ(body.find("thinking"), nullptr);
  EXPECT_EQ(warnings, Lines{"thinking requested but the model does not support it"});
}

}  // namespace
}  // namespace vantro::llm::anthropic
