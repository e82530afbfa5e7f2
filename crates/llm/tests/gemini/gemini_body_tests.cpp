// The Gemini request body: one table of requests and their exact bodies and warnings (generation
// settings, thinking levels and budgets with the output-limit cap, turns, signatures, images).

#include "../chat/chat_support.hpp"
#include "vantro/llm/gemini/body.hpp"

namespace vantro::llm::gemini {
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
  config::ThinkingCapability thinking;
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

ChatRequest with_params(ChatRequest r, std::string_view params) {
  const Json parsed = parse(params);
  for (const auto& [key, value] : parsed.as_object()) r.params[std::string(key.view())] = value;
  return r;
}

transcript::ContentPart call(std::string id, std::string name, std::string args,
                             std::optional<Json> raw = std::nullopt) {
  return transcript::ToolCallPart{
      {transcript::ToolCall{std::move(id), std::move(name), std::move(args), std::move(raw)}}};
}

transcript::ContentPart result(std::string name, std::string content, bool is_error = false) {
  return transcript::ToolResultPart{"c1", std::move(name), std::move(content), {}, is_error};
}

const config::ThinkingCapability kBudgetModel{true, true, {}, true};
const config::ThinkingCapability kLevelModel{true, true, {Effort::Low, Effort::Medium, Effort::Max}, false};
const config::ThinkingCapability kNoThinking{};

std::vector<BodyCase> body_cases() {
  std::vector<BodyCase> cases;
  cases.push_back({"empty request", {}, kNoThinking, std::nullopt, R"({"contents":[]})", {}});
  cases.push_back({"params then the model's limit",
                   with_params({}, R"({"temperature":0.2})"),
                   kNoThinking,
                   8192,
                   R"({"generationConfig":{"temperature":0.2,"maxOutputTokens":8192},"contents":[]})",
                   {}});
  cases.push_back({"a maxOutputTokens parameter wins",
                   with_params({}, R"({"maxOutputTokens":100})"),
                   kNoThinking,
                   8192,
                   R"({"generationConfig":{"maxOutputTokens":100},"contents":[]})",
                   {}});
  cases.push_back({"a thinkingConfig parameter keeps its place, the builder's value",
                   with_params(thinking(ThinkingMode::On, Effort::Low), R"({"thinkingConfig":{"thinkingBudget":5}})"),
                   kBudgetModel,
                   std::nullopt,
                   R"({"generationConfig":{"thinkingConfig":{"includeThoughts":true,"thinkingBudget":4096}},)"
                   R"("contents":[]})",
                   {}});
  cases.push_back({"a requested budget has no floor",
                   thinking(ThinkingMode::On, Effort::High, 100),
                   kBudgetModel,
                   std::nullopt,
                   R"({"generationConfig":{"thinkingConfig":{"includeThoughts":true,"thinkingBudget":100}},)"
                   R"("contents":[]})",
                   {}});
  cases.push_back({"neither budget nor effort",
                   thinking(ThinkingMode::On),
                   kBudgetModel,
                   std::nullopt,
                   R"({"generationConfig":{"thinkingConfig":{"includeThoughts":true}},"contents":[]})",
                   {}});
  cases.push_back({"an effort budget is capped below the model's limit",
                   thinking(ThinkingMode::On, Effort::Max),
                   kBudgetModel,
                   8192,
                   R"({"generationConfig":{"maxOutputTokens":8192,"thinkingConfig":{"includeThoughts":true,)"
                   R"("thinkingBudget":7168}},"contents":[]})",
                   {"thinking budget 65536 capped at 7168 to stay within the model's output limit of 8192"}});
  cases.push_back({"the cap follows a maxOutputTokens parameter",
                   with_params(thinking(ThinkingMode::On, std::nullopt, 50000), R"({"maxOutputTokens":20000})"),
                   kBudgetModel,
                   65536,
                   R"({"generationConfig":{"maxOutputTokens":20000,"thinkingConfig":{"includeThoughts":true,)"
                   R"("thinkingBudget":18976}},"contents":[]})",
                   {"thinking budget 50000 capped at 18976 to stay within the model's output limit of 20000"}});
  const std::pair<std::optional<Effort>, std::string> levels[] = {{Effort::High, R"(,"thinkingLevel":"medium")"},
                                                                  {Effort::Minimal, R"(,"thinkingLevel":"low")"},
                                                                  {Effort::Max, R"(,"thinkingLevel":"max")"},
                                                                  {std::nullopt, ""}};
  for (const auto& [effort, level] : levels) {
    cases.push_back({"level model, requested " + std::string(effort ? config::to_string(*effort) : "nothing"),
                     thinking(ThinkingMode::On, effort, 9999),
                     kLevelModel,
                     std::nullopt,
                     R"({"generationConfig":{"thinkingConfig":{"includeThoughts":true)" + level + "}},\"contents\":[]}",
                     {}});
  }
  const std::string floored = "thinking cannot be fully disabled on this model; floored to the lowest tier";
  cases.push_back({"off where it can be",
                   thinking(ThinkingMode::Off),
                   kBudgetModel,
                   std::nullopt,
                   R"({"generationConfig":{"thinkingConfig":{"thinkingBudget":0,"includeThoughts":false}},)"
                   R"("contents":[]})",
                   {}});
  cases.push_back({"off floored to the lowest level",
                   thinking(ThinkingMode::Off),
                   {true, false, {Effort::High, Effort::Medium}, false},
                   std::nullopt,
                   R"({"generationConfig":{"thinkingConfig":{"thinkingLevel":"medium","includeThoughts":false}},)"
                   R"("contents":[]})",
                   {floored}});
  cases.push_back({"off floored to budget 1",
                   thinking(ThinkingMode::Off),
                   {true, false, {}, true},
                   std::nullopt,
                   R"({"generationConfig":{"thinkingConfig":{"thinkingBudget":1,"includeThoughts":false}},)"
                   R"("contents":[]})",
                   {floored}});
  cases.push_back({"off on a model without thinking",
                   thinking(ThinkingMode::Off),
                   kNoThinking,
                   std::nullopt,
                   R"({"contents":[]})",
                   {}});
  cases.push_back({"on on a model without thinking",
                   thinking(ThinkingMode::On),
                   kNoThinking,
                   std::nullopt,
                   R"({"contents":[]})",
                   {"thinking requested but the model does not support it"}});

  ChatRequest schema;
  schema.response_format = JsonSchemaFormat{"answer", parse(R"({"type":"object","additionalProperties":true})"), true};
  cases.push_back({"json schema answer",
                   schema,
                   kNoThinking,
                   std::nullopt,
                   R"({"generationConfig":{"responseMimeType":"application/json","responseSchema":)"
                   R"({"type":"object","additionalProperties":true}},"contents":[]})",
                   {}});

  ChatRequest system;
  system.system = {{"a", false}, {"", true}, {"b", false}};
  cases.push_back({"system blocks joined",
                   system,
                   kNoThinking,
                   std::nullopt,
                   R"({"systemInstruction":{"parts":[{"text":"a\n\n\n\nb"}]},"contents":[]})",
                   {}});

  ChatRequest turns;
  turns.messages = {user({text("q")}), model({text("t"), call("c1", "read", R"({"path":"a"})")}),
                    user({result("read", "body")}), user({text("more"), result("read", "bad", true)}),
                    model({result("read", "stray")})};
  cases.push_back({"turns merge, function responses first",
                   turns,
                   kNoThinking,
                   std::nullopt,
                   R"({"contents":[{"role":"user","parts":[{"text":"q"}]},{"role":"model","parts":[{"text":"t"},)"
                   R"({"functionCall":{"name":"read","args":{"path":"a"}}}]},{"role":"user","parts":[)"
                   R"({"functionResponse":{"name":"read","response":{"result":"body"}}},)"
                   R"({"functionResponse":{"name":"read","response":{"error":"bad"}}},{"text":"more"}]}]})",
                   {}});

  ChatRequest signatures;
  signatures.messages = {model({reasoning("r", parse(R"({"thoughtSignature":"s1"})")),
                                transcript::TextPart{"", parse(R"({"thoughtSignature":"s2"})")},
                                call("c1", "f", "", parse(R"({"thoughtSignature":"s3"})")), call("c2", "g", "[1]"),
                                call("c3", "h", "{}", parse(R"({"thoughtSignature":5})")),
                                reasoning("foreign", parse(R"({"carrier":"reasoning_content","value":"foreign"})"))})};
  const std::string foreign = "dropped a replay value of another dialect (not a gemini thought signature)";
  cases.push_back(
      {"signatures replayed, others dropped",
       signatures,
       kNoThinking,
       std::nullopt,
       R"({"contents":[{"role":"model","parts":[{"text":"r","thought":true,"thoughtSignature":"s1"},)"
       R"({"text":"","thoughtSignature":"s2"},{"functionCall":{"name":"f","args":{}},"thoughtSignature":"s3"},)"
       R"({"functionCall":{"name":"g","args":{}}},{"functionCall":{"name":"h","args":{}}},)"
       R"({"text":"foreign","thought":true}]}]})",
       {"tool call g (c2) has arguments that are not a JSON object; replayed as {}", foreign, foreign}});

  ChatRequest images;
  images.messages = {
      user({text("see"), transcript::ImagePart{"image/png", transcript::image_source::Base64{"iVBORw0KGgoAAAAN"}},
            transcript::ImagePart{"image/png", transcript::image_source::Base64{"R0lGODlhAQ=="}}})};
  cases.push_back({"image parts",
                   images,
                   kNoThinking,
                   std::nullopt,
                   R"({"contents":[{"role":"user","parts":[{"text":"see"},{"inlineData":{"mimeType":"image/png",)"
                   R"("data":"iVBORw0KGgoAAAAN"}},{"text":"[image omitted: inconsistent image metadata]"}]}]})",
                   {"image dropped: payload is image/gif, metadata declares image/png"}});

  ChatRequest tools;
  tools.tools = {{"now", "", parse(R"({"type":"object","properties":{}})")},
                 {"read", "Reads", parse(R"({"type":"object","properties":{"path":{"type":"string"}}})")}};
  cases.push_back({"tool declarations",
                   tools,
                   kNoThinking,
                   std::nullopt,
                   R"({"contents":[],"tools":[{"functionDeclarations":[{"name":"now","description":""},)"
                   R"({"name":"read","description":"Reads","parameters":{"type":"object","properties":)"
                   R"({"path":{"type":"string"}}}}]}]})",
                   {}});
  return cases;
}

TEST(GeminiBody, TableOfRequestsGivesExactBodiesAndWarnings) {
  for (const auto& c : body_cases()) {
    SCOPED_TRACE(c.name);
    ClientSettings settings;
    settings.thinking = c.thinking;
    settings.vision = true;
    Lines warnings;
    EXPECT_EQ(codec::to_json(build_gemini_body(c.request, settings, c.max_output, warnings)), c.body);
    EXPECT_EQ(warnings, c.warnings);
  }
}

}  // namespace
}  // namespace vantro::llm::gemini
