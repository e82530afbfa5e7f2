#pragma once
// The code search's limits in one place: what one file or pattern may cost before it is skipped.

#include <cstddef>
#include <cstdint>

namespace vantro::code_grep {

// A longer line makes the file unreadable rather than exhausting memory.
inline constexpr std::size_t kMaxLineBytes = 64u << 20;
// Memory RE2 may give one compiled pattern; a pattern past it fails to compile instead.
inline constexpr std::int64_t kMaxProgramBytes = 100ll << 20;
// Threads that search files while the walk goes on; more only contend for the disk and the merge.
inline constexpr std::size_t kMaxSearchThreads = 12;
// Outlines skip files bigger than this, and minified ones: a line over kMaxHeadLineBytes among the
// first kHeadLines. A parse of either costs much and names little.
inline constexpr std::uintmax_t kMaxOutlineBytes = 1'000'000;
inline constexpr std::size_t kMaxHeadLineBytes = 5000;
inline constexpr std::size_t kHeadLines = 10;

}  // namespace vantro::code_grep
