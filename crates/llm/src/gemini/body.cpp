// The Gemini request body: generation settings, thinking, merged turns and thought signatures.

#include "vantro/llm/gemini/body.hpp"

#include <algorithm>

#include "vantro/llm/chat/thinking.hpp"
#include "vantro/llm/images.hpp"
#include "vantro/llm/schema.hpp"
#include "vantro/llm/thinking_budget.hpp"
#include "vantro/llm/tool_args.hpp"
#include "../output_cap.hpp"

namespace vantro::llm::gemini {
namespace {

using chat::ThinkingAction;

constexpr std::string_view kForeignReplay =
    "dropped a replay value of another dialect (not a gemini thought signature)";

struct Turn {
  std::string role;
  std::vector<Json> parts;
};

void push_content(std::vector<Turn>& turns, std::string_view role, std::vector<Json> parts) {
  if (parts.empty()) return;
  if (!turns.empty() && turns.back().role == role) {
    for (auto& part : parts) turns.back().parts.push_back(std::move(part));
    return;
  }
  turns.push_back(Turn{std::string(role), std::move(parts)});
}

Json content_json(Turn& turn) {
  Json parts = Json::array();
  for (auto& part : turn.parts) parts.push_back(std::move(part));
  return Json::object({{"role", Json(turn.role)}, {"parts", std::move(parts)}});
}

// Adds the thought signature a replay value carries as the part's last key; any other replay value
// came from another dialect and cannot go to this one.
void add_signature(Json& part, const std::optional<Json>& raw, std::vector<std::string>& warnings) {
  if (!raw) return;
  const Json* signature = raw->is_object() ? raw->find("thoughtSignature") : nullptr;
  if (signature && signature->is_string()) {
    part.insert_or_assign("thoughtSignature", *signature);
  } else {
    warnings.emplace_back(kForeignReplay);
  }
}

std::optional<Json> user_part(const transcript::ContentPart& part, const ClientSettings& settings,
                              std::vector<std::string>& warnings) {
  if (const auto* text = std::get_if<transcript::TextPart>(&part)) return Json::object({{"text", Json(text->text)}});
  const auto* image = std::get_if<transcript::ImagePart>(&part);
  if (!image) return std::nullopt;
  auto prepared = prepare_image(*image, settings.vision, warnings);
  if (auto* placeholder = std::get_if<std::string>(&prepared)) return Json::object({{"text", Json(*placeholder)}});
  auto& ready = std::get<PreparedImage>(prepared);
  return Json::object({{"inlineData", Json::object({{"mimeType", Json(std::move(ready.media_type))},
                                                    {"data", Json(std::move(ready.data))}})}});
}

Json function_response(const transcript::ToolResultPart& result) {
  Json response = Json::object({{result.is_error ? "error" : "result", Json(result.content)}});
  return Json::object(
      {{"functionResponse", Json::object({{"name", Json(result.name)}, {"response", std::move(response)}})}});
}

// Function responses first, then the message's text and images.
std::vector<Json> user_parts(const transcript::ChatMessage& message, const ClientSettings& settings,
                             std::vector<std::string>& warnings) {
  std::vector<Json> parts;
  for (const auto& part : message.parts)
    if (const auto* result = std::get_if<transcript::ToolResultPart>(&part))
      parts.push_back(function_response(*result));
  for (const auto& part : message.parts)
    if (auto converted = user_part(part, settings, warnings)) parts.push_back(std::move(*converted));
  return parts;
}

// The call's arguments as the object Gemini takes; anything else is replayed as {} with a warning.
Json call_args(const transcript::ToolCall& call, std::vector<std::string>& warnings) {
  Json args = replay_tool_arguments(call, warnings);
  if (args.is_object()) return args;
  warnings.push_back("tool call " + call.name + " (" + call.id + ") has arguments that are not a JSON object; " +
                     "replayed as {}");
  return Json::object();
}

std::vector<Json> model_parts(const transcript::ChatMessage& message, std::vector<std::string>& warnings) {
  std::vector<Json> parts;
  for (const auto& part : message.parts) {
    if (const auto* reasoning = std::get_if<transcript::ReasoningPart>(&part)) {
      Json out = Json::object({{"text", Json(reasoning->text)}, {"thought", Json(true)}});
      add_signature(out, reasoning->raw, warnings);
      parts.push_back(std::move(out));
    } else if (const auto* text = std::get_if<transcript::TextPart>(&part)) {
      Json out = Json::object({{"text", Json(text->text)}});
      add_signature(out, text->raw, warnings);
      parts.push_back(std::move(out));
    } else if (const auto* calls = std::get_if<transcript::ToolCallPart>(&part)) {
      for (const auto& call : calls->calls) {
        Json function = Json::object({{"name", Json(call.name)}, {"args", call_args(call, warnings)}});
        Json out = Json::object({{"functionCall", std::move(function)}});
        add_signature(out, call.raw, warnings);
        parts.push_back(std::move(out));
      }
    }
  }
  return parts;
}

std::string joined_system(const ChatRequest& request) {
  std::string text;
  for (std::size_t i = 0; i < request.system.size(); ++i) {
    if (i > 0) text += "\n\n";
    text += request.system[i].text;
  }
  return text;
}

// The limit the body sends: a whole-number "maxOutputTokens" parameter, else the model's.
std::optional<std::uint64_t> sent_limit(const Json& generation, std::optional<std::uint64_t> model_limit) {
  const Json* value = generation.find("maxOutputTokens");
  if (value && value->is_unsigned()) return value->as_unsigned();
  return model_limit;
}

Json generation_config(const ChatRequest& request, const ClientSettings& settings,
                       std::optional<std::uint64_t> max_output_tokens, std::vector<std::string>& warnings) {
  Json generation = Json::object();
  for (const auto& [key, value] : request.params) generation.insert_or_assign(key, value);
  const auto limit = call_output_limit(request, max_output_tokens);
  if (limit && (request.max_output_tokens || !generation.find("maxOutputTokens"))) {
    generation.insert_or_assign("maxOutputTokens", *limit);
  }
  auto thinking = gemini_thinking_config(request.thinking, settings.thinking, sent_limit(generation, limit), warnings);
  if (thinking) generation.insert_or_assign("thinkingConfig", std::move(*thinking));
  if (request.response_format) {
    generation.insert_or_assign("responseMimeType", Json("application/json"));
    if (const auto* schema = std::get_if<JsonSchemaFormat>(&*request.response_format)) {
      generation.insert_or_assign("responseSchema", schema->schema);
    }
  }
  return generation;
}

}  // namespace

std::optional<Json> gemini_thinking_config(const ThinkingIntent& intent, const config::ThinkingCapability& capability,
                                           std::optional<std::uint64_t> max_output_tokens,
                                           std::vector<std::string>& warnings) {
  const ThinkingAction action = chat::decide_thinking(intent, capability, warnings);
  const auto& efforts = capability.efforts;
  switch (action) {
    case ThinkingAction::Omit: return std::nullopt;
    case ThinkingAction::Disable: return Json::object({{"thinkingBudget", Json(0)}, {"includeThoughts", Json(false)}});
    case ThinkingAction::Floor: {
      if (efforts.empty()) return Json::object({{"thinkingBudget", Json(1)}, {"includeThoughts", Json(false)}});
      const config::Effort lowest = *std::min_element(efforts.begin(), efforts.end());
      return Json::object({{"thinkingLevel", Json(config::to_string(lowest))}, {"includeThoughts", Json(false)}});
    }
    case ThinkingAction::Enable: break;
  }
  Json out = Json::object({{"includeThoughts", Json(true)}});
  if (!efforts.empty()) {
    if (intent.effort) {
      out.insert_or_assign("thinkingLevel", Json(config::to_string(chat::floor_effort(*intent.effort, efforts))));
    }
    return out;
  }
  if (!capability.budget) return out;
  // A requested budget goes as it is (no floor); an effort by its table.
  std::optional<std::uint64_t> budget;
  if (intent.budget_tokens) {
    budget = *intent.budget_tokens;
  } else if (intent.effort) {
    budget = thinking_budget(ThinkingIntent{intent.mode, intent.effort, std::nullopt});
  }
  if (budget) out.insert_or_assign("thinkingBudget", cap_thinking_budget(*budget, max_output_tokens, warnings));
  return out;
}

Json gemini_tool_declaration(const ProviderTool& tool) {
  Json declaration = Json::object({{"name", Json(tool.name)}, {"description", Json(tool.description)}});
  if (auto parameters = gemini_schema(tool.parameters)) {
    declaration.insert_or_assign("parameters", std::move(*parameters));
  }
  return declaration;
}

Json build_gemini_body(const ChatRequest& request, const ClientSettings& settings,
                       std::optional<std::uint64_t> max_output_tokens, std::vector<std::string>& warnings) {
  Json body = Json::object();
  Json generation = generation_config(request, settings, max_output_tokens, warnings);
  if (!generation.as_object().empty()) body.insert_or_assign("generationConfig", std::move(generation));
  if (!request.system.empty()) {
    Json text = Json::object({{"text", Json(joined_system(request))}});
    Json parts = Json::array();
    parts.push_back(std::move(text));
    body.insert_or_assign("systemInstruction", Json::object({{"parts", std::move(parts)}}));
  }
  std::vector<Turn> turns;
  for (const auto& message : request.messages) {
    if (message.speaker == transcript::Speaker::Model) {
      push_content(turns, "model", model_parts(message, warnings));
    } else {
      push_content(turns, "user", user_parts(message, settings, warnings));
    }
  }
  Json contents = Json::array();
  for (auto& turn : turns) contents.push_back(content_json(turn));
  body.insert_or_assign("contents", std::move(contents));
  if (!request.tools.empty()) {
    Json declarations = Json::array();
    for (const auto& tool : request.tools) declarations.push_back(gemini_tool_declaration(tool));
    Json tools = Json::array();
    tools.push_back(Json::object({{"functionDeclarations", std::move(declarations)}}));
    body.insert_or_assign("tools", std::move(tools));
  }
  return body;
}

}  // namespace vantro::llm::gemini
