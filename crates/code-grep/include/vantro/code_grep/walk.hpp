#pragma once
// The gitignore-aware directory walk of the search tools: depth first, entries in the order the file system
// lists them, symbolic links never followed. The entries are visited on the calling thread; folders may be
// listed ahead on others.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <system_error>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "vantro/code_grep/glob.hpp"

namespace vantro::code_grep {

enum class EntryKind { file, dir, symlink, other };

struct FileTime {
  std::int64_t seconds = 0;
  std::int64_t nanos = 0;
};

struct WalkEntry {
  // The root joined with the components below it.
  std::string_view path;
  // The path below the root ("" for the root itself), "/" between components.
  std::string_view relative;
  // The last component (the whole path for the root).
  std::string_view name;
  EntryKind kind;
  std::size_t depth;
  // For the entries that WalkVisitor::timed picked: their modification time (links not followed; 0 when it
  // cannot be read).
  bool timed = false;
  FileTime modified{};
};

struct WalkOptions {
  // Entries whose name begins with "." are left out (a hidden directory is not entered).
  bool skip_hidden = true;
  // ".ignore" files of the tree.
  bool ignore_files = true;
  // ".gitignore" files of the tree and above the root, the repository's info/exclude and the user's global
  // excludes file.
  bool git_ignores = true;
  // Git's ignore files count only at or below a folder holding ".git" or ".jj".
  bool require_git = true;
  // Ignore files of the folders above the root.
  bool parent_ignores = true;
  // The search's include glob (gitignore syntax, "!" to exclude): a file it matches is kept even where an
  // ignore file or the hidden rule would leave it out; with a plain glob, a file it does not match is left
  // out. Folders are never judged by it.
  const GlobMatcher* include = nullptr;
  bool include_negated = false;
  // Threads that list folders, the calling thread included. Above 1, `keep` is called on the others too,
  // ahead of the visits, and must be safe to call concurrently.
  std::size_t threads = 1;
  // The root folder already held open (O_PATH will do), walked instead of whatever `root` names by now;
  // `root` then only spells the entries' paths. -1: the root is opened by its path.
  int root_fd = -1;
};

// A walk's thread count: the CPUs the calling thread may use, at most `most` and at least 1.
[[nodiscard]] std::size_t walk_threads(std::size_t most);

enum class WalkStep { next, stop };

// Called for every entry that the rules keep, the root first. For a folder, returning false from `keep`
// leaves it unentered; `visit` then sees the kept entries.
struct WalkVisitor {
  std::function<bool(const WalkEntry&)> keep;
  std::function<WalkStep(const WalkEntry&)> visit;
  // Called after `keep` on the kept entries, on the same thread: those it picks have their modification time
  // read there, in the folder held open for the listing, rather than one by one later.
  std::function<bool(const WalkEntry&)> timed;
};

// Walks `root`. Folders and ignore files that cannot be read are skipped without a trace. Fails only when
// the root's own metadata cannot be read (the error of stat, links followed).
[[nodiscard]] std::expected<void, std::error_code> walk_tree(const std::filesystem::path& root,
                                                             const WalkOptions& options, const WalkVisitor& visitor);

}  // namespace vantro::code_grep
