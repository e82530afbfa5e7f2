#include <fmt/format.h>

#include "vantro/common/escape.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/session_tools/worktree.hpp"

namespace vantro::session_tools {

std::optional<std::string> validate_worktree_name(std::string_view name) {
  if (name.empty()) return "a worktree name cannot be empty";
  if (common::char_count(name) > kMaxWorktreeName) {
    return fmt::format("a worktree name may be at most {} characters", kMaxWorktreeName);
  }
  if (name.front() == '/' || name.back() == '/') return "a worktree name cannot start or end with `/`";
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view segment = name.substr(start, end - start);
    if (segment == "." || segment == "..") return "`.` and `..` are not usable as name segments";
    if (segment.empty()) return "a worktree name cannot contain an empty path segment";
    for (char c : segment) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                c == '-';
      if (!ok) {
        return common::quote_escaped(segment) +
               " is not usable: each segment may contain only letters, digits, dots, underscores and dashes";
      }
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::string describe_pending_work(const tool_api::PendingWork& work) {
  std::string out;
  if (work.uncommitted_files > 0) {
    out = fmt::format("{} uncommitted file{}", work.uncommitted_files, work.uncommitted_files == 1 ? "" : "s");
  }
  if (work.unmerged_commits > 0) {
    if (!out.empty()) out += " and ";
    out += fmt::format("{} unmerged commit{}", work.unmerged_commits, work.unmerged_commits == 1 ? "" : "s");
  }
  return out;
}

}  // namespace vantro::session_tools
