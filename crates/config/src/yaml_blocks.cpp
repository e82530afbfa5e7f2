#include "yaml_blocks.hpp"

#include <vector>

namespace vantro::config::detail {
namespace {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = nl == std::string_view::npos ? text : text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
  }
  return lines;
}

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

bool is_blank(std::string_view line) {
  for (char c : line) {
    if (!is_white(c)) return false;
  }
  return true;
}

bool is_comment(std::string_view line) {
  for (char c : line) {
    if (is_white(c)) continue;
    return c == '#';
  }
  return false;
}

bool is_header(std::string_view line, std::string_view key) {
  if (!line.starts_with(key)) return false;
  auto rest = line.substr(key.size());
  return rest == ":" || rest.starts_with(": ");
}

}  // namespace

std::string replace_top_level_block(std::string_view text, std::string_view key,
                                    const std::optional<std::string>& serialized) {
  auto lines = split_lines(text);
  std::size_t header = 0;
  while (header < lines.size() && !is_header(lines[header], key)) ++header;

  if (header == lines.size()) {
    if (!serialized) return std::string(text);
    std::string out(text);
    if (!out.empty()) {
      if (!out.ends_with('\n')) out += '\n';
      if (!out.ends_with("\n\n")) out += '\n';
    }
    return out + *serialized;
  }

  std::size_t end = header + 1;
  while (end < lines.size()) {
    auto line = lines[end];
    if (line.empty() || is_white(line[0]) || is_comment(line)) {
      ++end;
    } else {
      break;
    }
  }
  // Trailing blank and comment lines belong to whatever follows.
  while (end > header + 1 && (is_blank(lines[end - 1]) || is_comment(lines[end - 1]))) --end;

  std::vector<std::string_view> result(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(header));
  if (serialized) {
    for (auto line : split_lines(*serialized)) result.push_back(line);
  }
  result.insert(result.end(), lines.begin() + static_cast<std::ptrdiff_t>(end), lines.end());
  std::string out;
  for (auto line : result) {
    out.append(line);
    out += '\n';
  }
  return out;
}

}  // namespace vantro::config::detail
