#include "snippet.hpp"

#include <algorithm>
#include <vector>

#include "vantro/common/utf8.hpp"
#include "vantro/store/entry_search.hpp"

namespace vantro::engine::sessions {

namespace {

// The byte offset where each character starts, and the text's size at the end.
std::vector<std::size_t> char_starts(std::string_view text) {
  std::vector<std::size_t> starts;
  starts.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size();) {
    starts.push_back(i);
    char32_t cp = 0;
    i += std::max<std::size_t>(1, common::decode_utf8(text, i, cp));
  }
  starts.push_back(text.size());
  return starts;
}

// The character of `text` at which `folded_chars` characters of its lower-cased form are reached.
std::size_t original_position(const std::vector<std::size_t>& starts, std::string_view text, std::size_t folded_chars) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
    if (seen >= folded_chars) return i;
    seen += common::char_count(store::fold_for_search(text.substr(starts[i], starts[i + 1] - starts[i])));
  }
  return starts.size() - 1;
}

}  // namespace

std::string snippet_of(std::string_view text, std::string_view folded, std::size_t match_byte,
                       std::size_t query_chars) {
  const auto starts = char_starts(text);
  const std::size_t n = starts.size() - 1;
  const std::size_t before = common::char_count(folded.substr(0, match_byte));
  const std::size_t m = common::char_count(folded) == n ? before : original_position(starts, text, before);
  const std::size_t ctx = query_chars >= kSnippetChars ? 0 : (kSnippetChars - query_chars) / 2;
  const std::size_t start = m > ctx ? m - ctx : 0;
  const std::size_t end = m + query_chars + ctx;
  const std::size_t stop = std::min(end, n);
  std::string out;
  if (start > 0) out += "…";
  if (start < stop) out += text.substr(starts[start], starts[stop] - starts[start]);
  if (end < n) out += "…";
  return out;
}

}  // namespace vantro::engine::sessions
