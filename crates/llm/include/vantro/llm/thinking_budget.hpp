#pragma once
// Thinking budgets of the native dialects: the tokens of an effort level, and the cap that keeps a
// budget from eating the model's whole output limit.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vantro/config/model_records.hpp"

namespace vantro::llm {

// Output tokens kept free for the answer after the thinking budget.
inline constexpr std::uint64_t kAnswerFloor = 1024;

// minimal 1024, low 4096, medium 16384, high 32768, xhigh 49152, max 65536.
std::uint32_t effort_budget(config::Effort effort) noexcept;

// The budget, cut so that it leaves the answer floor free within `max_output_tokens` (half of the
// limit when the limit is smaller than twice the floor). A cut appends a warning to the call's
// warnings and logs it; without a known limit the budget is returned unchanged.
std::uint64_t cap_thinking_budget(std::uint64_t budget, std::optional<std::uint64_t> max_output_tokens,
                                  std::vector<std::string>& warnings);

}  // namespace vantro::llm
