// The output limit around a thinking budget at the edges of the range.
#include <gtest/gtest.h>

#include <limits>

#include "vantro/llm/thinking_budget.hpp"

namespace vantro::llm {
namespace {

TEST(OutputLimit, ABudgetAtTheTopSaturatesInsteadOfWrapping) {
  constexpr auto kTop = std::numeric_limits<std::uint64_t>::max();
  const Json body_max(std::uint64_t{100});
  struct Case {
    const Json* body;
    std::optional<std::uint64_t> budget;
    std::uint64_t limit;
  } cases[] = {
      {nullptr, kTop, kTop},
      {nullptr, kTop - kMinThinkingBudget, kTop},
      {nullptr, kTop - kMinThinkingBudget - 1, kTop - 1},
      {&body_max, kTop, kTop},
      {&body_max, 4096, 5120},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(*c.budget);
    EXPECT_EQ(output_limit(c.body, std::nullopt, c.budget), c.limit);
  }
}

}  // namespace
}  // namespace vantro::llm
