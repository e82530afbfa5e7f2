// unified_edit_diff: common head and tail trimmed, an LCS over the rest (or a whole replacement when that
// rest is too large to compare pairwise), then hunks with three lines of context.
#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "limits.hpp"
#include "vantro/file_tools/edit_matching.hpp"

namespace vantro::file_tools {
namespace {

constexpr std::size_t kContext = 3;

enum class Op { keep, remove, add };

struct Step {
  Op op;
  std::size_t old_index;
  std::size_t new_index;
};

// Lines with their terminators, so the last line's missing "\n" stays visible.
std::vector<std::string_view> split_keep(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

std::vector<Step> middle_steps(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b,
                               std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1) {
  std::size_t n = a1 - a0, m = b1 - b0;
  std::vector<Step> steps;
  if (n * m > kMaxLcsCells) {
    for (std::size_t i = a0; i < a1; ++i) steps.push_back({Op::remove, i, b0});
    for (std::size_t j = b0; j < b1; ++j) steps.push_back({Op::add, a1, j});
    return steps;
  }
  std::vector<std::uint32_t> lcs((n + 1) * (m + 1), 0);
  auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return lcs[i * (m + 1) + j]; };
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t j = m; j-- > 0;) {
      at(i, j) = a[a0 + i] == b[b0 + j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
    }
  }
  std::size_t i = 0, j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && a[a0 + i] == b[b0 + j]) {
      steps.push_back({Op::keep, a0 + i++, b0 + j++});
    } else if (i < n && (j == m || at(i + 1, j) >= at(i, j + 1))) {
      steps.push_back({Op::remove, a0 + i++, b0 + j});
    } else {
      steps.push_back({Op::add, a0 + i, b0 + j++});
    }
  }
  return steps;
}

std::string range_text(std::size_t start, std::size_t count) {
  // A hunk that holds no line of a side names the line before it.
  if (count == 0) return fmt::format("{},0", start);
  if (count == 1) return fmt::format("{}", start + 1);
  return fmt::format("{},{}", start + 1, count);
}

void append_line(std::string& out, char mark, std::string_view line) {
  out += mark;
  out += line;
  if (!line.ends_with('\n')) out += "\n\\ No newline at end of file\n";
}

}  // namespace

std::string unified_edit_diff(std::string_view old_text, std::string_view new_text, std::string_view path,
                              std::size_t first_line) {
  auto a = split_keep(old_text);
  auto b = split_keep(new_text);
  std::size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  std::size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;

  std::vector<Step> steps;
  for (std::size_t i = 0; i < head; ++i) steps.push_back({Op::keep, i, i});
  auto middle = middle_steps(a, b, head, a.size() - tail, head, b.size() - tail);
  steps.insert(steps.end(), middle.begin(), middle.end());
  for (std::size_t k = tail; k > 0; --k) steps.push_back({Op::keep, a.size() - k, b.size() - k});

  std::string out = fmt::format("--- a/{}\n+++ b/{}\n", path, path);
  std::size_t s = 0;
  while (s < steps.size()) {
    while (s < steps.size() && steps[s].op == Op::keep) ++s;
    if (s == steps.size()) break;
    std::size_t begin = s >= kContext ? s - kContext : 0;
    // Extend the hunk while the next change is within twice the context.
    std::size_t end = s;
    while (true) {
      while (end < steps.size() && steps[end].op != Op::keep) ++end;
      std::size_t gap = end;
      while (gap < steps.size() && steps[gap].op == Op::keep && gap - end < 2 * kContext + 1) ++gap;
      if (gap < steps.size() && steps[gap].op != Op::keep && gap - end <= 2 * kContext) {
        end = gap;
        continue;
      }
      end = std::min(steps.size(), end + kContext);
      break;
    }
    std::size_t old_count = 0, new_count = 0;
    for (std::size_t k = begin; k < end; ++k) {
      old_count += steps[k].op != Op::add;
      new_count += steps[k].op != Op::remove;
    }
    out += fmt::format("@@ -{} +{} @@\n", range_text(first_line + steps[begin].old_index, old_count),
                       range_text(first_line + steps[begin].new_index, new_count));
    for (std::size_t k = begin; k < end; ++k) {
      switch (steps[k].op) {
        case Op::keep: append_line(out, ' ', a[steps[k].old_index]); break;
        case Op::remove: append_line(out, '-', a[steps[k].old_index]); break;
        case Op::add: append_line(out, '+', b[steps[k].new_index]); break;
      }
    }
    s = end;
  }
  return out;
}

}  // namespace vantro::file_tools
