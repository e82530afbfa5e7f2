#pragma once
// The command analysers' limits in one place. Past each, the analysis gives up with an Opaque note (or
// a parse error), which asks the user instead of guessing: a bound never lets a command through.

#include <cstddef>

namespace vantro::policy_core {

// Four times what Linux passes as one argument (128 KiB), so beyond any command a shell is given with -c;
// analysis cost is linear below it, and a line at the limit is judged in well under a second.
inline constexpr std::size_t kMaxCommandBytes = std::size_t{512} << 10;
// Nested texts (bash -c, eval, $(...), a PowerShell -Command) are analysed down to this depth.
inline constexpr unsigned kMaxNestingDepth = 8;
// Subshells nested deeper than this are a parse error: the parser recurses once per level.
inline constexpr int kMaxSubshellDepth = 64;
// pushd entries tracked; past these a push is only counted, so a popd of one leaves the folder untracked.
inline constexpr std::size_t kMaxDirStackDepth = 256;
// Commands that call, start and if chain within one cmd statement: the nesting bound of cmd.
inline constexpr unsigned kMaxCommandChain = 64;
// Paths longer than this (PATH_MAX) are left unresolved: zone unresolved, or sensitive by name.
inline constexpr std::size_t kMaxResolvedPathBytes = 4096;
// Wrappers in one chain (sudo env nice ... cmd); a longer chain is not followed, so that each privileged
// wrapper's record, which holds the words after it, keeps the analysis linear.
inline constexpr unsigned kMaxWrapperChain = 16;
// Folders remembered as fetched or as filled from an archive; past this, the whole tree is.
inline constexpr std::size_t kMaxFileEvents = 64;
// Glob expansion reads at most this many folder entries and makes at most this many names per line;
// past either, the words stay dynamic.
inline constexpr std::size_t kMaxGlobEntries = 65536;
inline constexpr std::size_t kMaxGlobNames = 1024;
// An archive is read for its members before extraction up to these bounds; past them the extraction asks.
inline constexpr std::size_t kMaxArchiveBytes = std::size_t{256} << 20;
inline constexpr std::size_t kMaxArchiveUnpackedBytes = std::size_t{256} << 20;
inline constexpr std::size_t kMaxArchiveMembers = 20000;
// The start of a text an Opaque note quotes.
inline constexpr std::size_t kMaxSnippetChars = 80;

}  // namespace vantro::policy_core
