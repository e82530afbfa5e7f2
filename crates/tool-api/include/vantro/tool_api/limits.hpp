#pragma once
// The shared tool layer's limits in one place.

#include <cstddef>
#include <cstdint>

namespace vantro::tool_api {

// Rows a sort without a limit may hold: all of them stay in memory until the end, so past this the
// caller is told to add a limit (which keeps only the top rows) or drop the sort.
inline constexpr std::size_t kMaxUnlimitedSortRows = 1'000'000;
// Bytes the rows held for a sort may take, with a limit or without: a limit bounds the count of rows
// kept, not their width.
inline constexpr std::uint64_t kMaxSortBytes = 256ULL << 20;
// An attached file's name, in characters; the rest is cut.
inline constexpr std::size_t kMaxFileNameChars = 240;
// The one-line summary of a tool's description, in characters.
inline constexpr std::size_t kMaxSummaryChars = 200;

}  // namespace vantro::tool_api
