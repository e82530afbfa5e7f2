// The Responses request body: reasoning settings, instructions, input items, tools and format.

#include "vantro/llm/responses/body.hpp"

#include <algorithm>

#include "vantro/llm/chat/thinking.hpp"
#include "vantro/llm/images.hpp"
#include "vantro/llm/tool_args.hpp"
#include "../output_cap.hpp"

namespace vantro::llm::responses {
namespace {

Json reasoning_object(const ChatRequest& request, const config::ThinkingCapability& capability,
                      std::vector<std::string>& warnings) {
  Json reasoning = Json::object();
  const auto& efforts = capability.efforts;
  if (request.thinking.mode == ThinkingMode::On && request.thinking.effort && !efforts.empty()) {
    reasoning.insert_or_assign("effort", config::to_string(chat::floor_effort(*request.thinking.effort, efforts)));
  } else if (request.thinking.mode == ThinkingMode::Off) {
    if (!capability.can_disable)
      warnings.emplace_back("thinking cannot be fully disabled on this model; floored to 'minimal'");
    const config::Effort least = efforts.empty() ? config::Effort::Minimal : *std::ranges::min_element(efforts);
    reasoning.insert_or_assign("effort", config::to_string(least));
  }
  reasoning.insert_or_assign("summary", "auto");
  return reasoning;
}

Json message_item(std::string_view role, Json content) {
  return Json::object({{"type", Json("message")}, {"role", Json(role)}, {"content", std::move(content)}});
}

std::optional<Json> reasoning_item(const transcript::ReasoningPart& reasoning, std::vector<std::string>& warnings) {
  if (!reasoning.raw) return std::nullopt;
  if (!reasoning.raw->is_object()) {
    warnings.emplace_back("dropped unrecognised reasoning raw");
    return std::nullopt;
  }
  if (!reasoning.raw->find("encrypted_content")) {
    warnings.emplace_back("dropped a reasoning item without encrypted_content (store:false cannot replay by id)");
    return std::nullopt;
  }
  Json item = Json::object({{"type", Json("reasoning")}, {"summary", Json::array()}});
  for (const auto& [key, value] : reasoning.raw->as_object()) item.insert_or_assign(key, value);
  return item;
}

Json function_call_item(const transcript::ToolCall& call, std::vector<std::string>& warnings) {
  Json item = Json::object({{"type", Json("function_call")},
                            {"call_id", Json(call.id)},
                            {"name", Json(call.name)},
                            {"arguments", Json(replay_tool_arguments_text(call, warnings))}});
  if (call.raw && call.raw->is_object()) {
    if (const Json* id = call.raw->find("itemId"); id && id->is_string()) item.insert_or_assign("id", *id);
  }
  return item;
}

void add_model_items(Json& input, const transcript::ChatMessage& message, std::vector<std::string>& warnings) {
  for (const auto& part : message.parts) {
    if (const auto* text = std::get_if<transcript::TextPart>(&part)) {
      if (text->text.empty()) continue;
      Json content = Json::array();
      content.push_back(Json::object({{"type", Json("output_text")}, {"text", Json(text->text)}}));
      input.push_back(message_item("assistant", std::move(content)));
    } else if (const auto* reasoning = std::get_if<transcript::ReasoningPart>(&part)) {
      if (auto item = reasoning_item(*reasoning, warnings)) input.push_back(std::move(*item));
    } else if (const auto* calls = std::get_if<transcript::ToolCallPart>(&part)) {
      for (const auto& call : calls->calls) input.push_back(function_call_item(call, warnings));
    }
  }
}

// A user message's tool results answer the calls before it, so their outputs come first.
void add_user_items(Json& input, const transcript::ChatMessage& message, const ClientSettings& settings,
                    std::vector<std::string>& warnings) {
  Json content = Json::array();
  for (const auto& part : message.parts) {
    if (const auto* result = std::get_if<transcript::ToolResultPart>(&part)) {
      input.push_back(Json::object({{"type", Json("function_call_output")},
                                    {"call_id", Json(result->call_id)},
                                    {"output", Json(result->content)}}));
    } else if (auto entry = responses_input_part(part, settings.vision, warnings)) {
      content.push_back(std::move(*entry));
    }
  }
  if (!content.as_array().empty()) input.push_back(message_item("user", std::move(content)));
}

Json text_format(const ResponseFormat& format) {
  if (const auto* schema = std::get_if<JsonSchemaFormat>(&format)) {
    return Json::object({{"type", Json("json_schema")},
                         {"name", Json(schema->name)},
                         {"schema", schema->schema},
                         {"strict", Json(schema->strict)}});
  }
  return Json::object({{"type", Json("json_object")}});
}

}  // namespace

Json responses_tools_json(std::span<const ProviderTool> tools) {
  Json out = Json::array();
  for (const auto& tool : tools) {
    out.push_back(Json::object({{"type", Json("function")},
                                {"name", Json(tool.name)},
                                {"description", Json(tool.description)},
                                {"parameters", tool.parameters}}));
  }
  return out;
}

std::optional<Json> responses_input_part(const transcript::ContentPart& part, std::optional<bool> vision,
                                         std::vector<std::string>& warnings) {
  auto input_text = [](std::string_view text) {
    return Json::object({{"type", Json("input_text")}, {"text", Json(text)}});
  };
  if (const auto* text = std::get_if<transcript::TextPart>(&part)) return input_text(text->text);
  const auto* image = std::get_if<transcript::ImagePart>(&part);
  if (!image) return std::nullopt;
  auto prepared = prepare_image(*image, vision, warnings);
  if (const auto* replacement = std::get_if<std::string>(&prepared)) return input_text(*replacement);
  const auto& ok = std::get<PreparedImage>(prepared);
  return Json::object(
      {{"type", Json("input_image")}, {"image_url", Json("data:" + ok.media_type + ";base64," + ok.data)}});
}

Json build_responses_body(const ChatRequest& request, const ClientSettings& settings,
                          std::optional<std::uint64_t> max_output_tokens, std::vector<std::string>& warnings) {
  Json body = Json::object();
  for (const auto& [key, value] : request.params) body.insert_or_assign(key, value);
  const bool thinks = settings.thinking.supported;
  if (thinks) {
    body.insert_or_assign("reasoning", reasoning_object(request, settings.thinking, warnings));
  } else if (request.thinking.mode == ThinkingMode::On) {
    warnings.emplace_back("thinking requested but the model does not support it");
  }
  if (request.cache.prompt_key) body.insert_or_assign("prompt_cache_key", *request.cache.prompt_key);
  if (!request.system.empty()) {
    std::string instructions;
    for (std::size_t i = 0; i < request.system.size(); ++i) {
      if (i > 0) instructions += "\n\n";
      instructions += request.system[i].text;
    }
    body.insert_or_assign("instructions", std::move(instructions));
  }
  Json input = Json::array();
  for (const auto& message : request.messages) {
    if (message.speaker == transcript::Speaker::Model) {
      add_model_items(input, message, warnings);
    } else {
      add_user_items(input, message, settings, warnings);
    }
  }
  body.insert_or_assign("input", std::move(input));
  body.insert_or_assign("model", request.model);
  body.insert_or_assign("stream", true);
  body.insert_or_assign("store", false);
  if (thinks) {
    Json include = Json::array();
    include.push_back(Json("reasoning.encrypted_content"));
    body.insert_or_assign("include", std::move(include));
  }
  const auto limit = call_output_limit(request, max_output_tokens);
  if (limit && (request.max_output_tokens || !body.find("max_output_tokens")))
    body.insert_or_assign("max_output_tokens", *limit);
  if (!request.tools.empty()) body.insert_or_assign("tools", responses_tools_json(request.tools));
  if (request.response_format)
    body.insert_or_assign("text", Json::object({{"format", text_format(*request.response_format)}}));
  return body;
}

}  // namespace vantro::llm::responses
