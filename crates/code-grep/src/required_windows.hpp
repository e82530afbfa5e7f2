#pragma once
// Runs of byte classes that every match of a pattern contains, read from the pattern's text: for a pattern
// whose required strings are too short or too many for the literal prefilter (character classes, a
// repetition between two letters), a pair of rare classes at a known distance still singles out the few
// lines worth handing to the automaton. Only a plain subset of the syntax is read (literals, escaped
// punctuation, \d \w \s, ASCII classes, groups, repetitions, alternation, anchors); anything else gives no
// windows, which is always safe.

#include <bitset>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace vantro::code_grep::detail {

// One byte position of a window: the bytes a match may hold there.
using ByteSet = std::bitset<256>;
using Window = std::vector<ByteSet>;

// The estimated share of source-text bytes that fall in `set`.
double byte_share(const ByteSet& set);
// Whether the vector probe can test the set (a few ranges of bytes).
bool probeable(const ByteSet& set);
// Two positions of the window whose sets together are rarest (equal for a window of one), and their
// estimated chance at a position of text; a chance of 1 when no position is probeable.
struct ProbePair {
  std::size_t first = 0;
  std::size_t second = 0;
  double chance = 1;
};
ProbePair rarest_pair(const Window& window);

// One window per branch of the pattern's top-level alternation, every match holding at least one of them
// (for a pattern without "|", one window). Nothing when some branch has none, past a few branches, or for a
// long pattern.
std::optional<std::vector<Window>> required_windows(std::string_view pattern, bool case_sensitive);

}  // namespace vantro::code_grep::detail
