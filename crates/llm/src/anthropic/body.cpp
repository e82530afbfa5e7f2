// The Anthropic Messages request body: thinking, output limit, system, merged turns, tools, cache
// breakpoints and the output configuration.

#include "vantro/llm/anthropic/body.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "vantro/llm/chat/thinking.hpp"
#include "vantro/llm/images.hpp"
#include "vantro/llm/schema.hpp"
#include "vantro/llm/thinking_budget.hpp"
#include "vantro/llm/tool_args.hpp"
#include "../output_cap.hpp"
#include "vantro/llm/tool_ids.hpp"

namespace vantro::llm::anthropic {
namespace {

// Breakpoints left in this body; requests past the last one are counted, not marked.
struct CacheBudget {
  bool hour = false;
  std::uint32_t remaining = kCacheBreakpoints;
  std::uint32_t dropped = 0;

  void mark(Json& block) {
    if (remaining == 0) {
      ++dropped;
      return;
    }
    --remaining;
    Json control = Json::object({{"type", Json("ephemeral")}});
    if (hour) control.insert_or_assign("ttl", "1h");
    block.insert_or_assign("cache_control", std::move(control));
  }
};

struct Thinking {
  std::optional<Json> object;
  std::optional<config::Effort> effort;
  std::optional<std::uint64_t> budget;
};

Json adaptive() { return Json::object({{"type", Json("adaptive")}, {"display", Json("summarized")}}); }
Json enabled(std::uint64_t budget) {
  return Json::object({{"type", Json("enabled")}, {"budget_tokens", Json(budget)}});
}

Thinking decide(const ChatRequest& request, const ClientSettings& settings,
                std::optional<std::uint64_t> max_output_tokens, std::vector<std::string>& warnings) {
  const auto& capability = settings.thinking;
  const auto mode = request.thinking.mode;
  if (!capability.supported) {
    if (mode == ThinkingMode::On) warnings.emplace_back("thinking requested but the model does not support it");
    return {};
  }
  const bool budget_style = capability.budget && capability.efforts.empty();
  if (mode == ThinkingMode::Default) return {};
  if (mode == ThinkingMode::Off) {
    if (capability.can_disable) return {Json::object({{"type", Json("disabled")}}), std::nullopt, std::nullopt};
    warnings.emplace_back("thinking cannot be fully disabled on this model; floored to the lowest tier");
    if (budget_style) return {enabled(kMinThinkingBudget), std::nullopt, kMinThinkingBudget};
    std::optional<config::Effort> lowest;
    if (!capability.efforts.empty()) lowest = *std::ranges::min_element(capability.efforts);
    return {adaptive(), lowest, std::nullopt};
  }
  if (budget_style) {
    const std::uint64_t budget = cap_thinking_budget(thinking_budget(request.thinking), max_output_tokens, warnings);
    return {enabled(budget), std::nullopt, budget};
  }
  std::optional<config::Effort> effort;
  if (request.thinking.effort && !capability.efforts.empty())
    effort = chat::floor_effort(*request.thinking.effort, capability.efforts);
  return {adaptive(), effort, std::nullopt};
}

// The collected turns, merged as they are added.
class Turns {
 public:
  void add(std::string_view role, Json blocks) {
    if (entries_.empty() || entries_.back().role != role) {
      entries_.push_back({std::string(role), Json::array(), 0});
    }
    for (auto& block : blocks.as_array()) entries_.back().content.push_back(std::move(block));
  }

  // Tool results lead their user turn, in their own order.
  void add_leading_result(Json block) {
    if (entries_.empty() || entries_.back().role != "user") entries_.push_back({"user", Json::array(), 0});
    Entry& entry = entries_.back();
    Json content = Json::array();
    const auto blocks = entry.content.as_array();
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      if (i == entry.leading) content.push_back(block);
      content.push_back(std::move(blocks[i]));
    }
    if (entry.leading >= blocks.size()) content.push_back(std::move(block));
    entry.content = std::move(content);
    ++entry.leading;
  }

  // The last block of the latest user turn asks for a breakpoint, unless it has one.
  void mark_latest_user(CacheBudget& budget) {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
      if (it->role != "user") continue;
      auto blocks = it->content.as_array();
      if (!blocks.empty() && !blocks.back().find("cache_control")) budget.mark(blocks.back());
      return;
    }
  }

  Json to_json() && {
    Json out = Json::array();
    for (auto& entry : entries_)
      out.push_back(Json::object({{"role", Json(entry.role)}, {"content", std::move(entry.content)}}));
    return out;
  }

 private:
  struct Entry {
    std::string role;
    Json content;
    std::size_t leading;
  };
  std::vector<Entry> entries_;
};

Json text_block(std::string_view text) { return Json::object({{"type", Json("text")}, {"text", Json(text)}}); }

void add_model_message(Turns& turns, const transcript::ChatMessage& message, const ToolUseIds& ids,
                       std::vector<std::string>& warnings) {
  Json blocks = Json::array();
  for (const auto& part : message.parts) {
    if (const auto* text = std::get_if<transcript::TextPart>(&part)) {
      if (!text->text.empty()) blocks.push_back(text_block(text->text));
    } else if (const auto* reasoning = std::get_if<transcript::ReasoningPart>(&part)) {
      if (!reasoning->raw) continue;
      if (reasoning->raw->is_object() && reasoning->raw->find("type")) {
        blocks.push_back(*reasoning->raw);
      } else {
        warnings.emplace_back("dropped unrecognised reasoning raw");
      }
    } else if (const auto* calls = std::get_if<transcript::ToolCallPart>(&part)) {
      for (const auto& call : calls->calls) {
        blocks.push_back(Json::object({{"type", Json("tool_use")},
                                       {"id", Json(ids(call.id))},
                                       {"name", Json(call.name)},
                                       {"input", replay_tool_arguments(call, warnings)}}));
      }
    }
  }
  if (!blocks.as_array().empty()) turns.add("assistant", std::move(blocks));
}

void add_user_message(Turns& turns, const transcript::ChatMessage& message, const ClientSettings& settings,
                      const ToolUseIds& ids, std::vector<std::string>& warnings) {
  Json blocks = Json::array();
  bool others = false;
  for (const auto& part : message.parts) {
    if (const auto* result = std::get_if<transcript::ToolResultPart>(&part)) {
      turns.add_leading_result(Json::object({{"type", Json("tool_result")},
                                             {"tool_use_id", Json(ids(result->call_id))},
                                             {"content", Json(result->content)},
                                             {"is_error", Json(result->is_error)}}));
      continue;
    }
    others = true;
    if (auto block = anthropic_user_block(part, settings.vision, warnings)) blocks.push_back(std::move(*block));
  }
  // A message of tool results only adds no user content of its own.
  if (others || message.parts.empty()) turns.add("user", std::move(blocks));
}

Json system_blocks(const ChatRequest& request, CacheBudget& budget) {
  const bool automatic =
      request.cache.system && std::ranges::none_of(request.system, [](const SystemPart& p) { return p.stable; });
  Json blocks = Json::array();
  for (std::size_t i = 0; i < request.system.size(); ++i) {
    Json block = text_block(request.system[i].text);
    if (request.system[i].stable || (automatic && i + 1 == request.system.size())) budget.mark(block);
    blocks.push_back(std::move(block));
  }
  return blocks;
}

Json tools_json(const ChatRequest& request, CacheBudget& budget) {
  Json tools = Json::array();
  for (const auto& tool : request.tools) {
    tools.push_back(Json::object(
        {{"name", Json(tool.name)}, {"description", Json(tool.description)}, {"input_schema", tool.parameters}}));
  }
  if (request.cache.tools && !tools.as_array().empty()) budget.mark(tools.as_array().back());
  return tools;
}

Json output_config(const ChatRequest& request, const Thinking& thinking, std::vector<std::string>& warnings) {
  Json config = Json::object();
  if (thinking.effort) config.insert_or_assign("effort", config::to_string(*thinking.effort));
  if (!request.response_format) return config;
  if (const auto* schema = std::get_if<JsonSchemaFormat>(&*request.response_format)) {
    config.insert_or_assign(
        "format", Json::object({{"type", Json("json_schema")}, {"schema", close_object_schemas(schema->schema)}}));
  } else {
    warnings.emplace_back("anthropic structured output requires a schema; schemaless ResponseFormat::Json was ignored");
  }
  return config;
}

}  // namespace

std::optional<Json> anthropic_user_block(const transcript::ContentPart& part, std::optional<bool> vision,
                                         std::vector<std::string>& warnings) {
  if (const auto* text = std::get_if<transcript::TextPart>(&part)) return text_block(text->text);
  const auto* image = std::get_if<transcript::ImagePart>(&part);
  if (!image) return std::nullopt;
  auto prepared = prepare_image(*image, vision, warnings);
  if (const auto* replacement = std::get_if<std::string>(&prepared)) return text_block(*replacement);
  auto& ok = std::get<PreparedImage>(prepared);
  Json source =
      Json::object({{"type", Json("base64")}, {"media_type", Json(ok.media_type)}, {"data", Json(std::move(ok.data))}});
  return Json::object({{"type", Json("image")}, {"source", std::move(source)}});
}

Json build_anthropic_body(const ChatRequest& request, const ClientSettings& settings,
                          std::optional<std::uint64_t> max_output_tokens, std::vector<std::string>& warnings) {
  Json body = Json::object();
  for (const auto& [key, value] : request.params) body.insert_or_assign(key, value);

  CacheBudget budget;
  budget.hour = request.cache.ttl_seconds && *request.cache.ttl_seconds >= 3600;
  Json tools = tools_json(request, budget);

  const Thinking thinking = decide(request, settings, max_output_tokens, warnings);
  if (thinking.object) body.insert_or_assign("thinking", *thinking.object);
  body.insert_or_assign("max_tokens",
                        sent_output_limit(request, body.find("max_tokens"), max_output_tokens, thinking.budget));
  if (!request.system.empty()) body.insert_or_assign("system", system_blocks(request, budget));

  const ToolUseIds ids(request);
  Turns turns;
  for (const auto& message : request.messages) {
    if (message.speaker == transcript::Speaker::Model) {
      add_model_message(turns, message, ids, warnings);
    } else {
      add_user_message(turns, message, settings, ids, warnings);
    }
  }
  if (request.cache.messages == CacheMessages::LatestUser) turns.mark_latest_user(budget);
  body.insert_or_assign("messages", std::move(turns).to_json());
  body.insert_or_assign("model", request.model);
  body.insert_or_assign("stream", true);
  if (budget.dropped > 0) {
    warnings.push_back(
        fmt::format("dropped {} cache breakpoint(s); anthropic allows at most {}", budget.dropped, kCacheBreakpoints));
  }
  if (!request.tools.empty()) body.insert_or_assign("tools", std::move(tools));
  Json config = output_config(request, thinking, warnings);
  if (!config.as_object().empty()) body.insert_or_assign("output_config", std::move(config));
  return body;
}

}  // namespace vantro::llm::anthropic
