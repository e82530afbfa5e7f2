#pragma once
// What the three distribution operations share: the discreteness of a kind and the first worked step.

#include <string>

#include "vantro/calculator/inference.hpp"

namespace vantro::calculator {

bool is_discrete(const DistributionSpec& spec);
// {"step": 1, "action": "Name the distribution", "distribution": label, "latex": "X \sim " + LaTeX label}.
codec::JsonDocument name_distribution_step(const DistributionSpec& spec);
// 2^64, the first count no 64-bit integer holds.
inline constexpr double kTwoTo64 = 18446744073709551616.0;
inline constexpr std::string_view kNonFiniteProbability = "the distribution produced a non-finite probability";

}  // namespace vantro::calculator
