// The Responses body as exact JSON text: reasoning settings, "store": false, instructions, input
// items with encrypted reasoning and function-call item ids, tools and formats.

#include <gtest/gtest.h>

#include "native_support.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/llm/responses/body.hpp"

namespace vantro::llm::responses {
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

ClientSettings thinking_model(std::vector<Effort> efforts, bool can_disable = true) {
  ClientSettings s;
  s.thinking = config::ThinkingCapability{true, can_disable, std::move(efforts), false};
  return s;
}

const std::string kReasoningTail =
    R"(,"model":"m","stream":true,"store":false,"include":["reasoning.encrypted_content"]})";

const std::vector<BodyCase>& body_cases() {
  static const std::vector<BodyCase> cases = {
      {"empty request",
       [](ChatRequest&, ClientSettings&) {},
       std::nullopt,
       R"({"input":[],"model":"m","stream":true,"store":false})",
       {}},
      {"params store replaced in place, max_output_tokens kept",
       [](ChatRequest& r, ClientSettings&) {
         r.params["temperature"] = Json(0.2);
         r.params["store"] = Json(true);
         r.params["max_output_tokens"] = Json(100);
       },
       8000,
       R"({"max_output_tokens":100,"store":false,"temperature":0.2,"input":[],"model":"m","stream":true})",
       {}},
      {"client maximum when params have none",
       [](ChatRequest&, ClientSettings&) {},
       8000,
       R"({"input":[],"model":"m","stream":true,"store":false,"max_output_tokens":8000})",
       {}},
      {"effort floored to a listed level",
       [](ChatRequest& r, ClientSettings& s) {
         s = thinking_model({Effort::Low, Effort::Medium});
         r.thinking = {ThinkingMode::On, Effort::High, std::nullopt};
       },
       std::nullopt,
       R"({"reasoning":{"effort":"medium","summary":"auto"},"input":[])" + kReasoningTail,
       {}},
      {"effort below every level takes the least",
       [](ChatRequest& r, ClientSettings& s) {
         s = thinking_model({Effort::Low, Effort::High});
         r.thinking = {ThinkingMode::On, Effort::Minimal, std::nullopt};
       },
       std::nullopt,
       R"({"reasoning":{"effort":"low","summary":"auto"},"input":[])" + kReasoningTail,
       {}},
      {"no requested effort: summary alone",
       [](ChatRequest& r, ClientSettings& s) {
         s = thinking_model({Effort::Low});
         r.thinking.mode = ThinkingMode::On;
       },
       std::nullopt,
       R"({"reasoning":{"summary":"auto"},"input":[])" + kReasoningTail,
       {}},
      {"off on a model that cannot disable",
       [](ChatRequest& r, ClientSettings& s) {
         s = thinking_model({Effort::Low, Effort::Medium, Effort::High}, false);
         r.thinking.mode = ThinkingMode::Off;
       },
       std::nullopt,
       R"({"reasoning":{"effort":"low","summary":"auto"},"input":[])" + kReasoningTail,
       {"thinking cannot be fully disabled on this model; floored to 'minimal'"}},
      {"off with no levels listed",
       [](ChatRequest& r, ClientSettings& s) {
         s = thinking_model({});
         r.thinking.mode = ThinkingMode::Off;
       },
       std::nullopt,
       R"({"reasoning":{"effort":"minimal","summary":"auto"},"input":[])" + kReasoningTail,
       {}},
      {"thinking on without support",
       [](ChatRequest& r, ClientSettings&) { r.thinking.mode = ThinkingMode::On; },
       std::nullopt,
       R"({"input":[],"model":"m","stream":true,"store":false})",
       {"thinking requested but the model does not support it"}},
      {"instructions, cache key, tools and a schema format",
       [](ChatRequest& r, ClientSettings&) {
         r.system = {{"A", true}, {"B", false}};
         r.cache.prompt_key = "k1";
         r.tools.push_back({"read", "reads", Json::object({{"type", Json("object")}})});
         r.response_format = JsonSchemaFormat{"out", Json::object({{"type", Json("object")}}), true};
       },
       std::nullopt,
       R"({"prompt_cache_key":"k1","instructions":"A\n\nB","input":[],"model":"m","stream":true,"store":false,)"
       R"("tools":[{"type":"function","name":"read","description":"reads","parameters":{"type":"object"}}],)"
       R"("text":{"format":{"type":"json_schema","name":"out","schema":{"type":"object"},"strict":true}}})",
       {}},
      {"replay: encrypted reasoning, text, call with item id; results first",
       [](ChatRequest& r, ClientSettings&) {
         r.response_format = JsonFormat{};
         r.messages.push_back(user({text("go"), reasoning("x", std::nullopt)}));
         r.messages.push_back(model(
             {reasoning("r", Json::object({{"id", Json("rs_1")}, {"encrypted_content", Json("E+/=")}})), text("T"),
              call_part({{"C", "N", R"({"a":1})", Json::object({{"itemId", Json("fc_1")}})},
                         {"C2", "N", "{", Json::object({{"itemId", Json(5)}})}})}));
         r.messages.push_back(user({result("C", "one"), text("more"), result("C2", "two")}));
       },
       std::nullopt,
       R"({"input":[{"type":"message","role":"user","content":[{"type":"input_text","text":"go"}]},)"
       R"({"type":"reasoning","summary":[],"id":"rs_1","encrypted_content":"E+/="},)"
       R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":"T"}]},)"
       R"({"type":"function_call","call_id":"C","name":"N","arguments":"{\"a\":1}","id":"fc_1"},)"
       R"({"type":"function_call","call_id":"C2","name":"N","arguments":"{}"},)"
       R"({"type":"function_call_output","call_id":"C","output":"one"},)"
       R"({"type":"function_call_output","call_id":"C2","output":"two"},)"
       R"({"type":"message","role":"user","content":[{"type":"input_text","text":"more"}]}],)"
       R"("model":"m","stream":true,"store":false,"text":{"format":{"type":"json_object"}}})",
       {"tool call N (C2) has arguments that are not JSON (EOF while parsing an object at line 1 column 1); "
        "replayed as {}"}},
      {"foreign or incomplete reasoning values are dropped with a warning",
       [](ChatRequest& r, ClientSettings& s) {
         s.vision = false;
         r.messages.push_back(user({transcript::ImagePart{"image/png", transcript::image_source::Base64{"x"}}}));
         r.messages.push_back(
             model({reasoning("a", Json("text")), reasoning("b", Json::object({{"id", Json("rs")}})),
                    reasoning("c", Json::object({{"type", Json("thinking")}, {"signature", Json("S")}})), text("")}));
       },
       std::nullopt,
       R"({"input":[{"type":"message","role":"user","content":[{"type":"input_text","text":)"
       R"("[image omitted: this model cannot read images — tell the user to switch models]"}]}],)"
       R"("model":"m","stream":true,"store":false})",
       {"image dropped: the target model declares no vision capability", "dropped unrecognised reasoning raw",
        "dropped a reasoning item without encrypted_content (store:false cannot replay by id)",
        "dropped a reasoning item without encrypted_content (store:false cannot replay by id)"}},
  };
  return cases;
}

TEST(ResponsesBody, Table) {
  for (const auto& c : body_cases()) {
    SCOPED_TRACE(c.name);
    ChatRequest request;
    request.model = "m";
    ClientSettings settings;
    c.setup(request, settings);
    Lines warnings;
    EXPECT_EQ(codec::to_json(build_responses_body(request, settings, c.max_output, warnings)), c.body);
    EXPECT_EQ(warnings, c.warnings);
  }
}

}  // namespace
}  // namespace vantro::llm::responses
