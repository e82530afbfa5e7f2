// Thinking budgets and the output limit around them.

#include "vantro/llm/thinking_budget.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace vantro::llm {

std::uint64_t thinking_budget(const ThinkingIntent& intent) {
  if (intent.budget_tokens) return std::max<std::uint64_t>(*intent.budget_tokens, kMinThinkingBudget);
  if (!intent.effort) return 8192;
  switch (*intent.effort) {
    case config::Effort::Minimal: return 1024;
    case config::Effort::Low: return 4096;
    case config::Effort::Medium: return 16384;
    case config::Effort::High: return 32768;
    case config::Effort::Xhigh: return 49152;
    case config::Effort::Max: return 65536;
  }
  return 8192;
}

std::uint64_t cap_thinking_budget(std::uint64_t budget, std::optional<std::uint64_t> max_output_tokens,
                                  std::vector<std::string>& warnings) {
  if (!max_output_tokens || *max_output_tokens < 2 * kMinThinkingBudget) return budget;
  const std::uint64_t cap = *max_output_tokens - kMinThinkingBudget;
  if (budget <= cap) return budget;
  warnings.push_back(fmt::format("thinking budget {} capped at {} to stay within the model's output limit of {}",
                                 budget, cap, *max_output_tokens));
  return cap;
}

std::uint64_t output_limit(const Json* body_value, std::optional<std::uint64_t> max_output_tokens,
                           std::optional<std::uint64_t> budget) {
  std::uint64_t base = max_output_tokens.value_or(kDefaultOutputLimit);
  if (body_value && body_value->is_unsigned()) {
    base = body_value->as_unsigned();
  } else if (body_value && body_value->is_signed() && body_value->as_signed() >= 0) {
    base = static_cast<std::uint64_t>(body_value->as_signed());
  }
  // A budget near the top of the range saturates rather than wraps to a small limit.
  const std::uint64_t thinking = budget.value_or(0);
  const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t floor = thinking > top - kMinThinkingBudget ? top : kMinThinkingBudget + thinking;
  return std::max(base, floor);
}

}  // namespace vantro::llm
