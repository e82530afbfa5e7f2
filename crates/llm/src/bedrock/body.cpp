// The Bedrock Converse body: inference settings, thinking, system, alternating messages, tools
// and cache points.

#include "vantro/llm/bedrock/body.hpp"

#include <algorithm>

#include "vantro/llm/images.hpp"
#include "vantro/llm/thinking_budget.hpp"
#include "vantro/llm/tool_args.hpp"
#include "../output_cap.hpp"
#include "vantro/llm/tool_ids.hpp"

namespace vantro::llm::bedrock {
namespace {

struct Assembled {
  std::vector<Json> content;
  std::string role;
  std::size_t tool_result_end = 0;  // toolResult blocks at the head of the content
};

Json cache_point(bool one_hour) {
  Json point = Json::object({{"type", Json("default")}});
  if (one_hour) point.insert_or_assign("ttl", Json("1h"));
  return Json::object({{"cachePoint", std::move(point)}});
}

void push_message(std::vector<Assembled>& messages, std::string_view role, std::vector<Json> blocks, bool tool_result) {
  if (blocks.empty()) return;
  if (messages.empty() || messages.back().role != role) {
    messages.push_back(Assembled{std::move(blocks), std::string(role), tool_result ? 1U : 0U});
    return;
  }
  Assembled& last = messages.back();
  if (!tool_result) {
    for (auto& block : blocks) last.content.push_back(std::move(block));
    return;
  }
  for (auto& block : blocks) {
    last.content.insert(last.content.begin() + static_cast<std::ptrdiff_t>(last.tool_result_end), std::move(block));
    ++last.tool_result_end;
  }
}

std::string image_format(std::string_view media_type) {
  const std::size_t slash = media_type.rfind('/');
  std::string format(slash == std::string_view::npos ? media_type : media_type.substr(slash + 1));
  return format == "jpg" ? "jpeg" : format;
}

std::optional<Json> user_block(const transcript::ContentPart& part, const ClientSettings& settings,
                               std::vector<std::string>& warnings) {
  if (const auto* text = std::get_if<transcript::TextPart>(&part)) return Json::object({{"text", Json(text->text)}});
  const auto* image = std::get_if<transcript::ImagePart>(&part);
  if (!image) return std::nullopt;
  auto prepared = prepare_image(*image, settings.vision, warnings);
  if (auto* placeholder = std::get_if<std::string>(&prepared)) return Json::object({{"text", Json(*placeholder)}});
  auto& ready = std::get<PreparedImage>(prepared);
  Json source = Json::object({{"bytes", Json(std::move(ready.data))}});
  return Json::object(
      {{"image", Json::object({{"format", Json(image_format(ready.media_type))}, {"source", std::move(source)}})}});
}

Json tool_result_block(const transcript::ToolResultPart& result, const ToolUseIds& ids) {
  Json text = Json::array();
  text.push_back(Json::object({{"text", Json(result.content)}}));
  return Json::object({{"toolResult", Json::object({{"toolUseId", Json(ids(result.call_id))},
                                                    {"content", std::move(text)},
                                                    {"status", Json(result.is_error ? "error" : "success")}})}});
}

void add_user_message(std::vector<Assembled>& messages, const transcript::ChatMessage& message, const ToolUseIds& ids,
                      const ClientSettings& settings, std::vector<std::string>& warnings) {
  for (const auto& part : message.parts) {
    if (const auto* result = std::get_if<transcript::ToolResultPart>(&part)) {
      std::vector<Json> block;
      block.push_back(tool_result_block(*result, ids));
      push_message(messages, "user", std::move(block), true);
    }
  }
  std::vector<Json> blocks;
  for (const auto& part : message.parts)
    if (auto block = user_block(part, settings, warnings)) blocks.push_back(std::move(*block));
  push_message(messages, "user", std::move(blocks), false);
}

// Only a replayed Bedrock reasoning block can go back; other replay values came from another dialect.
void add_reasoning(std::vector<Json>& blocks, const transcript::ReasoningPart& reasoning,
                   std::vector<std::string>& warnings) {
  if (!reasoning.raw) return;
  if (reasoning.raw->is_object() && reasoning.raw->find("reasoningContent")) {
    blocks.push_back(*reasoning.raw);
  } else {
    warnings.emplace_back("dropped unrecognised reasoning raw");
  }
}

void add_model_message(std::vector<Assembled>& messages, const transcript::ChatMessage& message, const ToolUseIds& ids,
                       std::vector<std::string>& warnings) {
  std::vector<Json> blocks;
  for (const auto& part : message.parts) {
    if (const auto* text = std::get_if<transcript::TextPart>(&part)) {
      if (text->raw) warnings.emplace_back("dropped unrecognised text raw");
      if (!text->text.empty()) blocks.push_back(Json::object({{"text", Json(text->text)}}));
    } else if (const auto* reasoning = std::get_if<transcript::ReasoningPart>(&part)) {
      add_reasoning(blocks, *reasoning, warnings);
    } else if (const auto* calls = std::get_if<transcript::ToolCallPart>(&part)) {
      for (const auto& call : calls->calls) {
        if (call.raw) warnings.emplace_back("dropped unrecognised tool call raw");
        blocks.push_back(Json::object({{"toolUse", Json::object({{"toolUseId", Json(ids(call.id))},
                                                                 {"name", Json(call.name)},
                                                                 {"input", replay_tool_arguments(call, warnings)}})}}));
      }
    }
  }
  push_message(messages, "assistant", std::move(blocks), false);
}

std::optional<Json> thinking_object(const ChatRequest& request, const ClientSettings& settings,
                                    std::optional<std::uint64_t> max_output_tokens,
                                    std::vector<std::string>& warnings) {
  const ThinkingIntent& intent = request.thinking;
  if (intent.mode == ThinkingMode::Default) return std::nullopt;
  if (!settings.thinking.supported) {
    if (intent.mode == ThinkingMode::On) warnings.emplace_back("thinking requested but the model does not support it");
    return std::nullopt;
  }
  if (intent.mode == ThinkingMode::Off) return Json::object({{"type", Json("disabled")}});
  const std::uint64_t budget = cap_thinking_budget(thinking_budget(intent), max_output_tokens, warnings);
  return Json::object({{"type", Json("enabled")}, {"budget_tokens", Json(budget)}});
}

// The params, then "maxTokens": at least the thinking budget plus the answer floor, never raised
// past the model's limit.
Json inference_config(const ChatRequest& request, const std::optional<Json>& thinking,
                      std::optional<std::uint64_t> max_output_tokens) {
  Json config = Json::object();
  for (const auto& [key, value] : request.params) config.insert_or_assign(key, value);
  std::optional<std::uint64_t> budget;
  if (const Json* value = thinking ? thinking->find("budget_tokens") : nullptr; value && value->is_unsigned()) {
    budget = value->as_unsigned();
  }
  config.insert_or_assign("maxTokens", sent_output_limit(request, config.find("maxTokens"), max_output_tokens, budget));
  return config;
}

Json tool_config(const ChatRequest& request, bool one_hour) {
  Json tools = Json::array();
  for (const auto& tool : request.tools) {
    Json schema = Json::object({{"json", tool.parameters}});
    tools.push_back(Json::object({{"toolSpec", Json::object({{"name", Json(tool.name)},
                                                             {"description", Json(tool.description)},
                                                             {"inputSchema", std::move(schema)}})}}));
  }
  if (request.cache.tools) tools.push_back(cache_point(one_hour));
  return Json::object({{"tools", std::move(tools)}});
}

Json system_blocks(const ChatRequest& request, bool one_hour) {
  Json system = Json::array();
  bool marked = request.cache.system;
  for (const auto& part : request.system) {
    system.push_back(Json::object({{"text", Json(part.text)}}));
    marked = marked || part.stable;
  }
  if (marked) system.push_back(cache_point(one_hour));
  return system;
}

Json messages_json(std::vector<Assembled>& assembled, const ChatRequest& request, bool one_hour) {
  if (request.cache.messages == CacheMessages::LatestUser) {
    for (auto it = assembled.rbegin(); it != assembled.rend(); ++it) {
      if (it->role != "user") continue;
      it->content.push_back(cache_point(one_hour));
      break;
    }
  }
  Json messages = Json::array();
  for (auto& message : assembled) {
    Json content = Json::array();
    for (auto& block : message.content) content.push_back(std::move(block));
    messages.push_back(Json::object({{"role", Json(message.role)}, {"content", std::move(content)}}));
  }
  return messages;
}

}  // namespace

Json build_bedrock_body(const ChatRequest& request, const ClientSettings& settings,
                        std::optional<std::uint64_t> max_output_tokens, std::vector<std::string>& warnings) {
  const bool one_hour = request.cache.ttl_seconds && *request.cache.ttl_seconds >= 3600;
  std::optional<Json> thinking = thinking_object(request, settings, max_output_tokens, warnings);
  Json body = Json::object();
  body.insert_or_assign("inferenceConfig", inference_config(request, thinking, max_output_tokens));
  if (thinking) body.insert_or_assign("additionalModelRequestFields", Json::object({{"thinking", *thinking}}));
  if (!request.system.empty()) body.insert_or_assign("system", system_blocks(request, one_hour));
  const ToolUseIds ids(request);
  std::vector<Assembled> assembled;
  for (const auto& message : request.messages) {
    if (message.speaker == transcript::Speaker::Model) {
      add_model_message(assembled, message, ids, warnings);
    } else {
      add_user_message(assembled, message, ids, settings, warnings);
    }
  }
  body.insert_or_assign("messages", messages_json(assembled, request, one_hour));
  if (!request.tools.empty()) body.insert_or_assign("toolConfig", tool_config(request, one_hour));
  if (request.response_format) {
    warnings.emplace_back("bedrock converse has no structured-output field; response_format was ignored");
  }
  return body;
}

}  // namespace vantro::llm::bedrock
