#pragma once
// The pattern of one search in the two forms the line searcher uses: a per-line expression, and a
// multi-line one that finds the first matching line of a whole block in one pass. The block form is
// compiled with RE2's never-newline rule, so no match spans a line break and a line matches in the block
// exactly when it matches alone; patterns with \A or \z, whose meaning differs there, go line by line.
// Before either, a block is searched for the literal strings that RE2's prefilter finds every match to
// contain, so the automaton only runs on the lines that hold one; failing those, for runs of byte classes that
// every match holds.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace vantro::code_grep::detail {

class FoldedFinder;
class WindowFinder;

class LineMatcher {
 public:
  [[nodiscard]] static std::expected<LineMatcher, std::string> compile(std::string_view pattern, bool case_sensitive);
  LineMatcher(LineMatcher&&) noexcept;
  LineMatcher& operator=(LineMatcher&&) noexcept;
  ~LineMatcher();

  // Offset in `block` (whole lines) of a position on the first line that may match, or npos. Every line
  // before that position is known not to match.
  std::size_t find_candidate(std::string_view block) const;
  // Byte offset of the first match in `line` (without its "\n"), or nothing.
  std::optional<std::size_t> match_line(std::string_view line) const;

 private:
  LineMatcher() = default;
  std::unique_ptr<re2::RE2> line_;
  std::unique_ptr<re2::RE2> block_;
  // Set when the pattern is a plain case-sensitive literal or an alternation of a few: a substring search
  // beats any automaton there, and the leftmost of the literals found is where the match starts.
  std::vector<std::string> literals_;
  std::unique_ptr<FoldedFinder> literal_finder_;
  // Finds the lower-case strings of which every matching line holds one, letters in either case; null when
  // the pattern has none worth looking for.
  std::unique_ptr<FoldedFinder> atoms_;
  // Some atom holds a letter whose case fold includes a character outside ASCII (k: the Kelvin sign, s: the
  // long s): a block holding those characters is searched without the atoms.
  bool atoms_miss_folds_ = false;
  // Without atoms: runs of classes that every match holds, when they are rare enough to look for.
  std::unique_ptr<WindowFinder> windows_;
};

}  // namespace vantro::code_grep::detail
