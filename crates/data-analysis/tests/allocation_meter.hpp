#pragma once
// Counts the bytes the program holds through operator new, and the most it held since the last reset, so
// that a test can hold a call to its memory budget. Past a hard ceiling an allocation fails, so that a
// reader that would fill gigabytes fails its test instead of the machine.

#include <cstdint>

namespace vantro::data_analysis::testing {

std::uint64_t live_bytes();
std::uint64_t peak_bytes();
// The peak starts again from what is held now.
void reset_peak();

inline constexpr std::uint64_t kAllocationCeiling = 2ULL << 30;

}  // namespace vantro::data_analysis::testing
