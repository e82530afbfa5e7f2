#include "vantro/file_tools/line_counts.hpp"

#include <algorithm>
#include <vector>

namespace vantro::file_tools {
namespace {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace

LineCounts count_changed_lines(std::optional<std::string_view> old_text, std::string_view new_text) {
  auto before = old_text ? split_lines(*old_text) : std::vector<std::string_view>{};
  auto after = split_lines(new_text);
  std::size_t shorter = std::min(before.size(), after.size());
  std::size_t prefix = 0;
  while (prefix < shorter && before[prefix] == after[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (suffix < shorter - prefix && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) ++suffix;
  return {static_cast<std::uint32_t>(after.size() - prefix - suffix),
          static_cast<std::uint32_t>(before.size() - prefix - suffix)};
}

}  // namespace vantro::file_tools
