#pragma once
// The output limit a native body sends for one call, shared by the body builders so that the call's
// cap means the same in every dialect.

#include <algorithm>
#include <cstdint>
#include <optional>

#include "vantro/llm/request.hpp"
#include "vantro/llm/thinking_budget.hpp"

namespace vantro::llm {

// The call's own cap, never above the model's limit; the model's limit when the call sets none.
inline std::optional<std::uint64_t> call_output_limit(const ChatRequest& request,
                                                      std::optional<std::uint64_t> model_limit) {
  if (!request.max_output_tokens) return model_limit;
  return model_limit ? std::min(*model_limit, *request.max_output_tokens) : *request.max_output_tokens;
}

// The limit of a body that always sends one (Anthropic, Bedrock): without a call's cap, `output_limit` over
// the parameter, the model's limit and the thinking budget; with one, the cap as given, unless a thinking
// budget needs the room (the vendor refuses a limit that leaves the answer none).
inline std::uint64_t sent_output_limit(const ChatRequest& request, const Json* param,
                                       std::optional<std::uint64_t> model_limit, std::optional<std::uint64_t> budget) {
  if (!request.max_output_tokens) return output_limit(param, model_limit, budget);
  const auto limit = call_output_limit(request, model_limit);
  return budget ? output_limit(nullptr, limit, budget) : *limit;
}

}  // namespace vantro::llm
