#pragma once
// Token budgets of the vendors that take thinking as a budget (Anthropic, Bedrock), and the output
// limit that must leave room for it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vantro/llm/json.hpp"
#include "vantro/llm/request.hpp"

namespace vantro::llm {

inline constexpr std::uint64_t kMinThinkingBudget = 1024;  // also the room left for the answer
inline constexpr std::uint64_t kDefaultOutputLimit = 8192;

// The request's budget (at least 1024) when it names one; otherwise by effort: minimal 1024,
// low 4096, medium 16384, high 32768, xhigh 49152, max 65536, none 8192.
std::uint64_t thinking_budget(const ThinkingIntent& intent);

// A budget that, with the answer's 1024 tokens, would pass the model's output limit is cut to the
// limit minus 1024 (never below 1024), with a warning naming both.
std::uint64_t cap_thinking_budget(std::uint64_t budget, std::optional<std::uint64_t> max_output_tokens,
                                  std::vector<std::string>& warnings);

// The output limit to send: the value already in the body when it is a non-negative integer, else
// the model's limit, else 8192; raised to 1024 plus the thinking budget (when thinking is on).
std::uint64_t output_limit(const Json* body_value, std::optional<std::uint64_t> max_output_tokens,
                           std::optional<std::uint64_t> budget);

}  // namespace vantro::llm
