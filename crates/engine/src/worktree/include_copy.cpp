// Carrying the ignored files that `.worktreeinclude` selects into a new worktree, within a budget of files
// and bytes. A path's decision is the pattern set's for the path itself, else for its nearest folder that
// has one, so a negated sub-folder stays out of a selected folder.
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <system_error>

#include "vantro/code_grep/ignore.hpp"
#include "vantro/common/atomic_file.hpp"
#include "vantro/common/beneath.hpp"
#include "workspaces/git_library.hpp"
#include "worktree/tree_copy.hpp"
#include "worktree/worktree_git.hpp"

namespace vantro::engine::worktree {

namespace fs = std::filesystem;
using namespace workspaces;

namespace {

constexpr std::string_view kIncludeFile = ".worktreeinclude";
constexpr std::uint32_t kMaxFiles = 500;
constexpr std::uint64_t kMaxBytes = 64ULL * 1024 * 1024;

struct CopyBudget {
  std::uint32_t files_left = kMaxFiles;
  std::uint64_t bytes_left = kMaxBytes;
  bool exhausted = false;
};

struct Matcher {
  code_grep::IgnoreRules rules;
  std::vector<std::string> folder_prefixes;

  // True when selected, false when deselected or undecided.
  bool selects(std::string relative, bool is_dir) const {
    for (;;) {
      switch (rules.judge(relative, is_dir)) {
        case code_grep::IgnoreVerdict::ignore: return true;
        case code_grep::IgnoreVerdict::whitelist: return false;
        case code_grep::IgnoreVerdict::none: break;
      }
      const auto slash = relative.rfind('/');
      if (slash == std::string::npos) return false;
      relative.resize(slash);
      is_dir = true;
    }
  }
  bool leads_into(const std::string& folder) const {
    for (const auto& prefix : folder_prefixes)
      if (prefix.starts_with(folder + "/")) return true;
    return false;
  }
};

Matcher read_matcher(std::string_view text) {
  Matcher out{code_grep::IgnoreRules::parse(text), {}};
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    while (line.starts_with('!')) line.remove_prefix(1);
    while (line.starts_with('/')) line.remove_prefix(1);
    if (auto slash = line.find('/'); slash != std::string_view::npos)
      out.folder_prefixes.emplace_back(line.substr(0, slash + 1));
  }
  return out;
}

std::function<void(const std::string&)>& include_copy_hook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

// One file of the folder `source_dir` to the same place in the worktree, never over anything that exists;
// the budget changes only when it was copied.
bool copy_included_file(const Trees& trees, int source_dir, const std::string& rel, CopyBudget& budget) {
  if (budget.exhausted) return false;
  if (target_taken(trees.worktree.get(), rel)) return false;
  auto source = open_source(source_dir, name_of(rel));
  if (!source) return false;
  const auto size = static_cast<std::uint64_t>(source->st.st_size);
  if (budget.files_left == 0 || size > budget.bytes_left) {
    budget.exhausted = true;
    return false;
  }
  if (const auto& hook = include_copy_hook()) hook(rel);
  auto copied = copy_to_worktree(trees, *source, rel);
  if (!copied) return false;
  budget.files_left -= 1;
  budget.bytes_left -= std::min(*copied, budget.bytes_left);
  return true;
}

bool is_folder(const dirent& entry, int dir) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  struct stat st {};
  return ::fstatat(dir, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// The files below the held folder `folder` (at `relative` in both checkouts) that the matcher selects.
std::uint32_t copy_included_dir(const Trees& trees, int folder, const std::string& relative, const Matcher& matcher,
                                CopyBudget& budget) {
  const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(listed >= 0 ? ::fdopendir(listed) : nullptr, &::closedir);
  if (dir == nullptr) {
    if (listed >= 0) ::close(listed);
    return 0;
  }
  std::uint32_t copied = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (budget.exhausted) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = relative + "/" + std::string(name);
    if (is_folder(*entry, folder)) {
      // O_NOFOLLOW: a folder swapped for a link since it was listed is not entered.
      common::UniqueFd child(::openat(folder, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (child.valid()) copied += copy_included_dir(trees, child.get(), path, matcher, budget);
    } else if (matcher.selects(path, false) && copy_included_file(trees, folder, path, budget)) {
      ++copied;
    }
  }
  return copied;
}

// The ignored entries of the main checkout, folders once each with a trailing "/".
std::expected<std::vector<std::string>, std::string> ignored_entries(const fs::path& main_root) {
  ensure_libgit2();
  git_repository* opened = nullptr;
  if (git_repository_open(&opened, main_root.c_str()) != 0) return std::unexpected(git_library_text());
  GitRepo repo(opened);
  git_status_options options;
  git_status_options_init(&options, GIT_STATUS_OPTIONS_VERSION);
  options.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_INCLUDE_IGNORED;
  git_status_list* list = nullptr;
  if (git_status_list_new(&list, repo.get(), &options) != 0) return std::unexpected(git_library_text());
  GitStatusList owner(list);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < git_status_list_entrycount(list); ++i) {
    const git_status_entry* entry = git_status_byindex(list, i);
    if (entry == nullptr || (entry->status & GIT_STATUS_IGNORED) == 0 || entry->index_to_workdir == nullptr) continue;
    if (const char* path = entry->index_to_workdir->old_file.path) out.emplace_back(path);
  }
  return out;
}

}  // namespace

void set_include_copy_hook(std::function<void(const std::string&)> hook) { include_copy_hook() = std::move(hook); }

std::vector<std::string> copy_worktreeinclude(const fs::path& main_root, const fs::path& worktree) {
  auto held = open_trees(main_root, worktree);
  if (!held) return {};
  const Trees& trees = *held;
  // Read only when it is a file of the checkout itself, not a link to one elsewhere.
  auto text = common::read_file_at_if_exists(trees.main.get(), kIncludeFile, main_root / kIncludeFile);
  if (!text || !*text) return {};
  const Matcher matcher = read_matcher(**text);
  auto entries = ignored_entries(main_root);
  if (!entries) return {fmt::format("Could not list ignored files: {}", entries.error())};
  CopyBudget budget;
  std::uint32_t copied = 0;
  for (std::string path : *entries) {
    if (budget.exhausted) break;
    const bool is_dir = path.ends_with('/');
    while (path.ends_with('/')) path.pop_back();
    if (path.empty() || path == ".git") continue;
    if (!is_dir) {
      if (!matcher.selects(path, false)) continue;
      auto folder = common::open_beneath(trees.main.get(), parent_of(path));
      if (folder && copy_included_file(trees, folder->get(), path, budget)) ++copied;
      continue;
    }
    // A selected folder is walked whole; an unselected one only when a pattern lies inside it.
    if (!matcher.selects(path, true) && !matcher.leads_into(path)) continue;
    if (auto folder = common::open_beneath(trees.main.get(), path))
      copied += copy_included_dir(trees, folder->get(), path, matcher, budget);
  }
  std::vector<std::string> notes;
  if (copied > 0)
    notes.push_back(fmt::format("Carried over {} gitignored file(s) selected by {}.", copied, kIncludeFile));
  if (budget.exhausted)
    notes.push_back(
        fmt::format("Stopped at the {} limit ({} files / {}MB) — some files were not copied. Narrow the "
                    "patterns, or symlink large directories yourself.",
                    kIncludeFile, kMaxFiles, kMaxBytes / (1024 * 1024)));
  return notes;
}

}  // namespace vantro::engine::worktree
