// The chat-completions request body: params, thinking, the kind's own keys, then the builder's.

#include "vantro/llm/chat/body.hpp"

#include <fmt/format.h>

#include "vantro/llm/tool_args.hpp"

namespace vantro::llm::chat {
namespace {

Json system_message(std::string content) {
  return Json::object({{"role", Json("system")}, {"content", Json(std::move(content))}});
}

Json tool_call_item(const core::ToolCall& call, std::vector<std::string>& warnings) {
  Json function =
      Json::object({{"name", Json(call.name)}, {"arguments", Json(replay_tool_arguments_text(call, warnings))}});
  Json item = Json::object({{"id", Json(call.id)}, {"type", Json("function")}, {"function", std::move(function)}});
  if (call.raw && call.raw->is_object()) {
    for (const auto& member : call.raw->as_object()) {
      // Metadata a native dialect recorded (a Responses item id, a Gemini thought signature) is
      // no chat-completions field; a strict endpoint refuses the whole request over it.
      if (member.first == "itemId" || member.first == "thoughtSignature") {
        warnings.push_back(fmt::format("dropped foreign tool-call metadata \"{}\"", member.first.view()));
        continue;
      }
      item.insert_or_assign(member.first, member.second);
    }
  }
  return item;
}

Json assistant_message(const core::ChatMessage& message, const ChatDialect& dialect,
                       std::vector<std::string>& warnings) {
  Json out = Json::object({{"role", Json("assistant")}, {"content", Json(join_text_parts(message.parts))}});
  if (dialect.replay_reasoning) {
    const std::size_t keys = out.as_object().size();
    for (const auto& part : message.parts) {
      const auto* reasoning = std::get_if<core::ReasoningPart>(&part);
      if (!reasoning || !reasoning->raw) continue;
      if (is_carrier_object(*reasoning->raw)) {
        replay_reasoning_carrier(out, *reasoning->raw);
      } else {
        warnings.emplace_back("dropped unrecognised reasoning raw");
      }
    }
    if (dialect.empty_reasoning_field && out.as_object().size() == keys) out.insert_or_assign("reasoning_content", "");
  }
  Json calls = Json::array();
  for (const auto& part : message.parts) {
    if (const auto* call_part = std::get_if<core::ToolCallPart>(&part)) {
      for (const auto& call : call_part->calls) calls.push_back(tool_call_item(call, warnings));
    }
  }
  if (!calls.as_array().empty()) out.insert_or_assign("tool_calls", std::move(calls));
  return out;
}

// A user message's tool results answer the calls before it, so they go first as "tool" messages;
// the rest of the message, if any, follows as the user message.
void append_user_messages(Json& messages, const core::ChatMessage& message, const ClientSettings& settings,
                          std::vector<std::string>& warnings) {
  std::vector<core::ContentPart> others;
  bool had_results = false;
  for (const auto& part : message.parts) {
    if (const auto* result = std::get_if<core::ToolResultPart>(&part)) {
      messages.push_back(Json::object(
          {{"role", Json("tool")}, {"tool_call_id", Json(result->call_id)}, {"content", Json(result->content)}}));
      had_results = true;
    }
  }
  if (!had_results) {
    messages.push_back(chat_user_message(message.parts, settings.vision, warnings));
    return;
  }
  for (const auto& part : message.parts)
    if (!std::holds_alternative<core::ToolResultPart>(part)) others.push_back(part);
  if (!others.empty()) messages.push_back(chat_user_message(others, settings.vision, warnings));
}

Json chat_messages(const ChatRequest& request, const ChatDialect& dialect, const ClientSettings& settings,
                   std::vector<std::string>& warnings) {
  Json messages = Json::array();
  if (!request.system.empty()) {
    std::string text;
    for (std::size_t i = 0; i < request.system.size(); ++i) {
      if (i > 0) text += "\n\n";
      text += request.system[i].text;
    }
    messages.push_back(system_message(std::move(text)));
  }
  for (const auto& message : request.messages) {
    if (message.speaker == core::Speaker::Model) {
      messages.push_back(assistant_message(message, dialect, warnings));
    } else {
      append_user_messages(messages, message, settings, warnings);
    }
  }
  return messages;
}

}  // namespace

bool is_carrier_object(const Json& raw) {
  if (!raw.is_object()) return false;
  const Json* carrier = raw.find("carrier");
  return carrier && carrier->is_string() && raw.find("value");
}

void replay_reasoning_carrier(Json& message, const Json& raw) {
  if (!is_carrier_object(raw)) return;
  message.insert_or_assign(raw.find("carrier")->as_string(), *raw.find("value"));
}

Json chat_tools_json(std::span<const ProviderTool> tools) {
  Json out = Json::array();
  for (const auto& tool : tools) {
    Json function = Json::object(
        {{"name", Json(tool.name)}, {"description", Json(tool.description)}, {"parameters", tool.parameters}});
    out.push_back(Json::object({{"type", Json("function")}, {"function", std::move(function)}}));
  }
  return out;
}

void openai_chat_own_steps(Json& body, const ChatRequest& request, const DialectData&) {
  if (request.cache.prompt_key) body.insert_or_assign("prompt_cache_key", *request.cache.prompt_key);
  if (!body.find("store")) body.insert_or_assign("store", false);
}

void openrouter_usage_include(Json& body, const ChatRequest&, const DialectData&) {
  body.insert_or_assign("usage", Json::object({{"include", Json(true)}}));
}

void generic_extra_body(Json& body, const ChatRequest&, const DialectData& data) {
  for (const auto& [key, value] : data.extra_body) body.insert_or_assign(key, value);
}

Json build_chat_body(const ChatRequest& request, const ChatDialect& dialect, const DialectData& data,
                     const ClientSettings& settings, std::vector<std::string>& warnings) {
  Json body = Json::object();
  for (const auto& [key, value] : request.params) body.insert_or_assign(key, value);
  Json thinking = dialect.thinking(data, request.thinking, settings.thinking, warnings);
  for (auto& member : thinking.as_object()) body.insert_or_assign(member.first, std::move(member.second));
  if (dialect.own_steps) dialect.own_steps(body, request, data);
  body.insert_or_assign("model", request.model);
  body.insert_or_assign("messages", chat_messages(request, dialect, settings, warnings));
  body.insert_or_assign("stream", true);
  body.insert_or_assign("stream_options", Json::object({{"include_usage", Json(true)}}));
  if (!request.tools.empty()) body.insert_or_assign("tools", chat_tools_json(request.tools));
  if (request.response_format) {
    body.insert_or_assign("response_format", dialect.response_format(*request.response_format, warnings));
  }
  return body;
}

}  // namespace vantro::llm::chat
