// The line searcher's fast paths against the automaton alone: the input is a pattern, a NUL byte and a
// text. The lines found through the prefilters, and their columns, must be those of the same pattern with a
// "(?s)" prefix, which changes nothing within a line but turns every fast path off.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../../crates/code-grep/src/line_matcher.hpp"

namespace fuzz {

using vantro::code_grep::detail::LineMatcher;

using Found = std::vector<std::pair<std::size_t, std::size_t>>;

// Line starts and columns, found as the file search finds them: the first candidate of the rest, then its line.
Found through_candidates(const LineMatcher& m, std::string_view text) {
  Found out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t hit = m.find_candidate(text.substr(pos));
    if (hit == std::string_view::npos) break;
    std::size_t at = pos + hit;
    std::size_t nl = at > pos ? text.rfind('\n', at - 1) : std::string_view::npos;
    std::size_t start = nl == std::string_view::npos || nl < pos ? pos : nl + 1;
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (auto column = m.match_line(text.substr(start, end - start))) out.emplace_back(start, *column);
    pos = end + 1;
  }
  return out;
}

Found line_by_line(const LineMatcher& m, std::string_view text) {
  Found out;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (auto column = m.match_line(text.substr(start, end - start))) out.emplace_back(start, *column);
    start = end + 1;
  }
  return out;
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t cut = input.find('\0');
  if (cut == std::string_view::npos || size < 2) return 0;
  bool sensitive = (data[0] & 1) != 0;
  std::string_view pattern = input.substr(1, cut - 1), text = input.substr(cut + 1);
  auto fast = fuzz::LineMatcher::compile(pattern, sensitive);
  auto plain = fuzz::LineMatcher::compile("(?s)" + std::string(pattern), sensitive);
  if (!fast || !plain) return 0;
  if (fuzz::through_candidates(*fast, text) != fuzz::line_by_line(*plain, text)) std::abort();
  return 0;
}
