#include "vantro/file_tools/ignore_flags.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "vantro/common/word_table.hpp"

namespace vantro::file_tools {

IgnoreFlags ignore_flags(const std::filesystem::path& start, bool respect_ignores) {
  if (!respect_ignores) return {false, false};
  for (std::filesystem::path dir = start;; dir = dir.parent_path()) {
    struct stat st {};
    if (::stat((dir / ".gitignore").c_str(), &st) == 0) return {true, false};
    if (!dir.has_relative_path() || dir.parent_path() == dir) return {true, true};
  }
}

std::vector<std::string> skipped_dir_names(IgnoreFlags flags) {
  std::vector<std::string> names{".git"};
  if (flags.respect_ignores) {
    names.insert(names.end(), DEFAULT_IGNORED_DIRS.begin(), DEFAULT_IGNORED_DIRS.end());
    if (flags.skip_build_outputs) names.insert(names.end(), BUILD_OUTPUT_DIRS.begin(), BUILD_OUTPUT_DIRS.end());
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

bool keep_walk_entry(IgnoreFlags flags, const code_grep::WalkEntry& entry) {
  if (entry.kind == code_grep::EntryKind::dir) {
    if (entry.name == ".git") return false;
    if (!flags.respect_ignores) return true;
    if (common::in_table(DEFAULT_IGNORED_DIRS, entry.name)) return false;
    return !(flags.skip_build_outputs && common::in_table(BUILD_OUTPUT_DIRS, entry.name));
  }
  return !(flags.respect_ignores && common::in_table(JUNK_FILE_NAMES, entry.name));
}

code_grep::WalkOptions glob_walker(IgnoreFlags flags, const std::filesystem::path&) {
  code_grep::WalkOptions options;
  options.skip_hidden = flags.respect_ignores;
  options.ignore_files = flags.respect_ignores;
  options.git_ignores = flags.respect_ignores;
  options.parent_ignores = flags.respect_ignores;
  options.require_git = false;
  return options;
}

}  // namespace vantro::file_tools
