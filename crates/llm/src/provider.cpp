#include "vantro/llm/provider.hpp"

#include <array>

namespace vantro::llm {

std::string_view provider_kind_name(ProviderKind kind) noexcept {
  static constexpr std::array<std::string_view, 12> kNames = {
      "OpenAiGeneric", "OpenAiChat", "OpenAiResponses", "DeepSeek",  "Glm",    "DashScope",
      "QwenLocal",     "OpenRouter", "Fireworks",       "Anthropic", "Gemini", "Bedrock"};
  const auto i = static_cast<std::size_t>(kind);
  return i < kNames.size() ? kNames[i] : "OpenAiGeneric";
}

}  // namespace vantro::llm
