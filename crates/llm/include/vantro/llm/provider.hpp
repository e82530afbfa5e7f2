#pragma once
// The one interface through which the engine calls a language model.

#include <cstdint>
#include <expected>
#include <memory>
#include <stop_token>
#include <string_view>

#include "vantro/llm/error.hpp"
#include "vantro/llm/events.hpp"
#include "vantro/llm/request.hpp"

namespace vantro::llm {

enum class ProviderKind : std::uint8_t {
  OpenAiGeneric,
  OpenAiChat,
  OpenAiResponses,
  DeepSeek,
  Glm,
  DashScope,
  QwenLocal,
  OpenRouter,
  Fireworks,
  Anthropic,
  Gemini,
  Bedrock,
};
std::string_view provider_kind_name(ProviderKind kind) noexcept;  // "OpenAiGeneric", ...

class ModelProvider {
 public:
  virtual ~ModelProvider() = default;
  // Sends the request and returns the answer's stream once it has started, or the failure that
  // prevented it. Blocks the calling thread for the connection phase; `stop` cancels the call,
  // the later body reads included. Providers are shared and keep no per-call state.
  [[nodiscard]] virtual std::expected<ProviderStreamPtr, LlmError> stream(ChatRequest request,
                                                                          std::stop_token stop = {}) = 0;
};
using ModelProviderPtr = std::shared_ptr<ModelProvider>;

}  // namespace vantro::llm
