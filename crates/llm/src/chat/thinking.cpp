// Thinking decision, effort flooring and the thinking writers of the chat kinds.

#include "vantro/llm/chat/thinking.hpp"

#include <algorithm>
#include <array>

namespace vantro::llm::chat {
namespace {

using config::Effort;
using config::ThinkingCapability;

constexpr std::string_view kNotSupported = "thinking requested but the model does not support it";
constexpr std::string_view kFloored = "thinking cannot be fully disabled on this model; floored to the lowest tier";

bool enabling(ThinkingAction action) { return action == ThinkingAction::Enable || action == ThinkingAction::Floor; }

Json effort_json(Effort effort) { return Json(config::to_string(effort)); }

// The floored effort, when the model lists levels and the request names one.
std::optional<Effort> floored(const ThinkingIntent& intent, const ThinkingCapability& capability) {
  if (capability.efforts.empty() || !intent.effort) return std::nullopt;
  return floor_effort(*intent.effort, capability.efforts);
}

// Copies a configured thinking_on/off object; any other value starts empty with a warning.
Json start_object(const std::optional<config::JsonValue>& value, std::vector<std::string>& warnings) {
  if (!value) return Json::object();
  if (!value->is_object()) {
    warnings.emplace_back("generic dialect thinking_on/off must be a JSON object; ignored");
    return Json::object();
  }
  return *value;
}

}  // namespace

ThinkingAction decide_thinking(const ThinkingIntent& intent, const ThinkingCapability& capability,
                               std::vector<std::string>& warnings) {
  switch (intent.mode) {
    case ThinkingMode::Default: return ThinkingAction::Omit;
    case ThinkingMode::On:
      if (capability.supported) return ThinkingAction::Enable;
      warnings.emplace_back(kNotSupported);
      return ThinkingAction::Omit;
    case ThinkingMode::Off:
      if (!capability.supported) return ThinkingAction::Omit;
      if (capability.can_disable) return ThinkingAction::Disable;
      warnings.emplace_back(kFloored);
      return ThinkingAction::Floor;
  }
  return ThinkingAction::Omit;
}

Effort floor_effort(Effort requested, std::span<const Effort> efforts) {
  if (std::find(efforts.begin(), efforts.end(), requested) != efforts.end()) return requested;
  std::optional<Effort> below;
  for (Effort e : efforts)
    if (e < requested && (!below || e > *below)) below = e;
  if (below) return *below;
  return *std::min_element(efforts.begin(), efforts.end());
}

Json thinking_type_params(const DialectData&, const ThinkingIntent& intent, const ThinkingCapability& capability,
                          std::vector<std::string>& warnings) {
  const ThinkingAction action = decide_thinking(intent, capability, warnings);
  Json out = Json::object();
  if (action == ThinkingAction::Omit) return out;
  out.insert_or_assign("thinking", Json::object({{"type", Json(enabling(action) ? "enabled" : "disabled")}}));
  return out;
}

Json dashscope_thinking_params(const DialectData&, const ThinkingIntent& intent, const ThinkingCapability& capability,
                               std::vector<std::string>& warnings) {
  const ThinkingAction action = decide_thinking(intent, capability, warnings);
  Json out = Json::object();
  if (action == ThinkingAction::Omit) return out;
  out.insert_or_assign("enable_thinking", enabling(action));
  if (!enabling(action) || !capability.budget) return out;
  // The budget table is indexed by the requested level itself, not a floored one.
  static constexpr std::array<std::uint32_t, 6> kBudgets = {1024, 4096, 16384, 32768, 49152, 65536};
  if (intent.budget_tokens) {
    out.insert_or_assign("thinking_budget", *intent.budget_tokens);
  } else if (intent.effort) {
    out.insert_or_assign("thinking_budget", kBudgets[static_cast<std::size_t>(*intent.effort)]);
  }
  return out;
}

Json qwen_local_thinking_params(const DialectData&, const ThinkingIntent& intent, const ThinkingCapability& capability,
                                std::vector<std::string>& warnings) {
  const ThinkingAction action = decide_thinking(intent, capability, warnings);
  Json out = Json::object();
  if (action == ThinkingAction::Omit) return out;
  out.insert_or_assign("chat_template_kwargs", Json::object({{"enable_thinking", Json(enabling(action))}}));
  return out;
}

Json fireworks_thinking_params(const DialectData&, const ThinkingIntent& intent, const ThinkingCapability& capability,
                               std::vector<std::string>& warnings) {
  const ThinkingAction action = decide_thinking(intent, capability, warnings);
  Json out = Json::object();
  if (!enabling(action)) return out;
  if (auto effort = floored(intent, capability)) out.insert_or_assign("reasoning_effort", effort_json(*effort));
  return out;
}

Json openai_chat_thinking_params(const DialectData&, const ThinkingIntent& intent, const ThinkingCapability& capability,
                                 std::vector<std::string>& warnings) {
  const ThinkingAction action = decide_thinking(intent, capability, warnings);
  Json out = Json::object();
  if (action == ThinkingAction::Omit) return out;
  if (action == ThinkingAction::Enable) {
    if (auto effort = floored(intent, capability)) out.insert_or_assign("reasoning_effort", effort_json(*effort));
    return out;
  }
  // Off, or off asked of a model that cannot: the lowest level it takes.
  const auto& efforts = capability.efforts;
  out.insert_or_assign("reasoning_effort", efforts.empty()
                                               ? Json("minimal")
                                               : effort_json(*std::min_element(efforts.begin(), efforts.end())));
  return out;
}

Json openrouter_reasoning_params(const DialectData&, const ThinkingIntent& intent, const ThinkingCapability& capability,
                                 std::vector<std::string>& warnings) {
  const ThinkingAction action = decide_thinking(intent, capability, warnings);
  Json out = Json::object();
  if (action == ThinkingAction::Omit) return out;
  Json reasoning = Json::object({{"enabled", Json(enabling(action))}});
  if (enabling(action)) {
    if (auto effort = floored(intent, capability)) reasoning.insert_or_assign("effort", effort_json(*effort));
    if (intent.budget_tokens) reasoning.insert_or_assign("max_tokens", *intent.budget_tokens);
  }
  out.insert_or_assign("reasoning", std::move(reasoning));
  return out;
}

Json generic_effort_params(const DialectData& dialect, const ThinkingIntent& intent,
                           const ThinkingCapability& capability, std::vector<std::string>& warnings) {
  const ThinkingAction action = decide_thinking(intent, capability, warnings);
  if (action == ThinkingAction::Omit) return Json::object();
  if (action == ThinkingAction::Disable) return start_object(dialect.thinking_off, warnings);
  Json out = start_object(dialect.thinking_on, warnings);
  const auto effort = floored(intent, capability);
  if (!effort) return out;
  if (dialect.effort_field) out.insert_or_assign(*dialect.effort_field, effort_json(*effort));
  const auto entry = dialect.effort_map.find(*effort);
  if (entry == dialect.effort_map.end()) return out;
  if (!entry->second.is_object()) {
    warnings.emplace_back("generic dialect effort_map entries must be JSON objects; ignored");
    return out;
  }
  for (const auto& member : entry->second.as_object()) out.insert_or_assign(member.first, member.second);
  return out;
}

}  // namespace vantro::llm::chat
