#include "vantro/llm/events.hpp"

#include <array>

namespace vantro::llm {

StopReason stop_reason_from_text(std::string_view text) noexcept {
  if (text == "stop" || text == "STOP" || text == "end_turn") return StopReason::Stop;
  if (text == "tool_calls" || text == "tool_use" || text == "function_call") return StopReason::ToolCalls;
  if (text == "length" || text == "max_tokens" || text == "MAX_TOKENS") return StopReason::Length;
  if (text == "content_filter" || text == "refusal" || text == "SAFETY") return StopReason::ContentFilter;
  return StopReason::Other;
}

std::string_view stop_reason_name(StopReason reason) noexcept {
  static constexpr std::array<std::string_view, 5> kNames = {"Stop", "ToolCalls", "Length", "ContentFilter", "Other"};
  const auto i = static_cast<std::size_t>(reason);
  return i < kNames.size() ? kNames[i] : "Other";
}

std::string_view block_kind_name(BlockKind kind) noexcept {
  switch (kind) {
    case BlockKind::Reasoning: return "reasoning";
    case BlockKind::Text: return "text";
    case BlockKind::ToolCall: return "tool_call";
  }
  return "text";
}

std::vector<ProviderEvent> usage_events(std::vector<ProviderEvent> events) {
  std::erase_if(events, [](const ProviderEvent& event) { return !std::holds_alternative<Usage>(event); });
  return events;
}

}  // namespace vantro::llm
