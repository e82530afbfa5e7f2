// The table of chat kinds: thinking writer, own steps, replay rules, response-format writer,
// reasoning source, usage table, replay carrier and think-tag rule of each.

#include "vantro/llm/chat/dialect.hpp"

#include <array>

#include "vantro/llm/chat/body.hpp"
#include "vantro/llm/chat/thinking.hpp"

namespace vantro::llm::chat {
namespace {

constexpr std::string_view kReasoningContent = "reasoning_content";

const std::array<ChatDialect, 8> kDialects = {{
    {ProviderKind::OpenAiGeneric, &generic_effort_params, &generic_extra_body, true, false, &chat_response_format,
     ReasoningSource::Configured, &UsageDefaults::chat_general, std::nullopt, ThinkTagRule::Configured},
    {ProviderKind::OpenAiChat, &openai_chat_thinking_params, &openai_chat_own_steps, false, false,
     &chat_response_format, ReasoningSource::None, &UsageDefaults::chat_general, std::nullopt, ThinkTagRule::Off},
    {ProviderKind::DeepSeek, &thinking_type_params, nullptr, true, true, &deepseek_response_format,
     ReasoningSource::ReasoningContent, &UsageDefaults::chat_deepseek, kReasoningContent, ThinkTagRule::Off},
    {ProviderKind::Glm, &thinking_type_params, nullptr, true, false, &chat_response_format,
     ReasoningSource::ReasoningContent, &UsageDefaults::chat_general, kReasoningContent, ThinkTagRule::Off},
    {ProviderKind::DashScope, &dashscope_thinking_params, nullptr, true, false, &chat_response_format,
     ReasoningSource::ReasoningContent, &UsageDefaults::chat_general, kReasoningContent, ThinkTagRule::Off},
    {ProviderKind::QwenLocal, &qwen_local_thinking_params, nullptr, true, false, &chat_response_format,
     ReasoningSource::ReasoningContent, &UsageDefaults::chat_general, kReasoningContent, ThinkTagRule::Always},
    {ProviderKind::OpenRouter, &openrouter_reasoning_params, &openrouter_usage_include, true, false,
     &chat_response_format, ReasoningSource::Details, &UsageDefaults::chat_openrouter, "reasoning", ThinkTagRule::Off},
    {ProviderKind::Fireworks, &fireworks_thinking_params, nullptr, true, false, &chat_response_format,
     ReasoningSource::ReasoningContent, &UsageDefaults::chat_general, kReasoningContent, ThinkTagRule::Off},
}};

}  // namespace

std::optional<std::string> ChatDialect::stream_carrier(const DialectData& data) const {
  if (reasoning == ReasoningSource::Configured) return data.reasoning_carrier;
  if (carrier) return std::string(*carrier);
  return std::nullopt;
}

bool ChatDialect::splits_think_tags(const DialectData& data) const {
  return think_tags == ThinkTagRule::Always || (think_tags == ThinkTagRule::Configured && data.think_tags);
}

const ChatDialect* chat_dialect(ProviderKind kind) noexcept {
  for (const auto& dialect : kDialects)
    if (dialect.kind == kind) return &dialect;
  return nullptr;
}

}  // namespace vantro::llm::chat
