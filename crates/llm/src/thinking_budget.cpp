#include "vantro/llm/thinking_budget.hpp"

#include <fmt/format.h>

#include <array>

#include "vantro/telemetry/logging.hpp"

namespace vantro::llm {

std::uint32_t effort_budget(config::Effort effort) noexcept {
  static constexpr std::array<std::uint32_t, 6> kBudgets = {1024, 4096, 16384, 32768, 49152, 65536};
  const auto i = static_cast<std::size_t>(effort);
  return i < kBudgets.size() ? kBudgets[i] : kBudgets.back();
}

std::uint64_t cap_thinking_budget(std::uint64_t budget, std::optional<std::uint64_t> max_output_tokens,
                                  std::vector<std::string>& warnings) {
  if (!max_output_tokens) return budget;
  const std::uint64_t limit = *max_output_tokens;
  const std::uint64_t cap = limit >= 2 * kAnswerFloor ? limit - kAnswerFloor : limit / 2;
  if (budget <= cap) return budget;
  std::string note = fmt::format("thinking budget {} capped to {} to leave room for the answer within the model's "
                                 "output limit of {}",
                                 budget, cap, limit);
  telemetry::log(telemetry::Level::warn, "vantro::llm::thinking", note, {});
  warnings.push_back(std::move(note));
  return cap;
}

}  // namespace vantro::llm
