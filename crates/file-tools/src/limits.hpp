#pragma once
// The file tools' limits in one place: how much one call may read, list, match or compare, so that a
// call on a huge tree or file ends with a note instead of exhausting memory or the model's context.

#include <cstddef>
#include <cstdint>

namespace vantro::file_tools {

// read_file: the file is read whole to count its lines; beyond this it would exhaust memory instead.
inline constexpr std::uint64_t kMaxReadBytes = 256u << 20;
// read_file: lines shown by one call; the note names the offset that continues.
inline constexpr std::uint64_t kMaxLinesPerRead = 2000;
// list_dir: the deepest tree and the most entries a caller may ask for.
inline constexpr std::uint64_t kMaxListDepth = 10;
inline constexpr std::uint64_t kMaxListEntries = 2000;
// grep: the most matches and context lines a caller may ask for.
inline constexpr std::uint64_t kMaxGrepMatches = 2000;
inline constexpr std::uint64_t kMaxGrepContextLines = 20;
// Final links followed before a path walk gives up, as the kernel does after its own limit.
inline constexpr int kMaxLinkHops = 8;
// Folders a tree walk (listing, copy, removal) descends below its root; each level holds a descriptor.
inline constexpr int kMaxTreeDepth = 256;
// An edit's diff: past this many cells of the line table the diff is not computed line by line.
inline constexpr std::size_t kMaxLcsCells = 4'000'000;

}  // namespace vantro::file_tools
