#pragma once
// The calculator's limits in one place: each keeps a hostile or careless expression from exhausting the
// stack, memory or time; past one the operation fails with a message, or falls back where it can.

#include <cstddef>
#include <cstdint>

namespace vantro::calculator {

// Nesting of an expression: the normaliser recurses once per level.
inline constexpr std::size_t kMaxNestingDepth = 64;
// Derivatives beyond this many nodes are left to finite differences: nested chain rules grow fast.
inline constexpr std::size_t kMaxDerivativeNodes = 20000;
// Nodes one differentiation may copy before it gives up, so a hostile tree cannot exhaust memory.
inline constexpr std::size_t kDerivativeCopyBudget = 400000;
// Terms of one sum or product: each is evaluated.
inline constexpr std::uint64_t kMaxSeriesTerms = 1'000'000;

}  // namespace vantro::calculator
