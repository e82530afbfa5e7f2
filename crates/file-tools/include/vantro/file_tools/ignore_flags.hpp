#pragma once
// What the search tools leave out by default: three name tables, the test for a governing .gitignore, the
// glob tool's walk set-up with its entry filter, and the folder names the grep tool's search skips. All
// name comparisons are exact byte comparisons of the last path component.

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/code_grep/walk.hpp"

namespace vantro::file_tools {

struct IgnoreFlags {
  // The negation of include_ignored.
  bool respect_ignores = false;
  // Only with respect_ignores, and only when no .gitignore governs the start path.
  bool skip_build_outputs = false;
  friend bool operator==(const IgnoreFlags&, const IgnoreFlags&) = default;
};

inline constexpr std::array<std::string_view, 23> DEFAULT_IGNORED_DIRS{
    ".git",          "node_modules", "bower_components", ".pnpm-store", ".yarn",       ".venv",
    "venv",          "__pycache__",  ".pytest_cache",    ".mypy_cache", ".ruff_cache", ".tox",
    ".nox",          ".gradle",      ".terraform",       ".serverless", ".aws-sam",    ".turbo",
    ".parcel-cache", ".cache",       ".direnv",          ".idea",       ".vscode"};
inline constexpr std::array<std::string_view, 15> BUILD_OUTPUT_DIRS{
    "target", "build", "out",         "bin",      "obj",     "_build", "dist",       "coverage",
    ".next",  ".nuxt", ".svelte-kit", ".angular", ".output", ".build", "DerivedData"};
inline constexpr std::array<std::string_view, 2> JUNK_FILE_NAMES{".DS_Store", "Thumbs.db"};

// (false, false) without touching the disk when ignores are not respected; otherwise build outputs are
// skipped unless a ".gitignore" entry (of any kind) exists in the start path or one of its lexical parents.
IgnoreFlags ignore_flags(const std::filesystem::path& start, bool respect_ignores);

// ".git", plus the default table with respect_ignores and the build-output table with both flags; sorted by
// bytes, without duplicates.
std::vector<std::string> skipped_dir_names(IgnoreFlags flags);

// False drops the entry (a folder with everything below it): ".git" folders always, the tables' folders and
// junk files by the flags.
bool keep_walk_entry(IgnoreFlags flags, const code_grep::WalkEntry& entry);

// The glob tool's walker: the standard filters (hidden entries, .ignore and .gitignore files, those above the
// root, info/exclude, the global excludes file) all on with respect_ignores and all off without it;
// .gitignore files count even outside a repository; links are not followed.
code_grep::WalkOptions glob_walker(IgnoreFlags flags, const std::filesystem::path& root);

}  // namespace vantro::file_tools
