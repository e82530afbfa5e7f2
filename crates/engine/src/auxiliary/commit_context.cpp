// The change summary of a repository that a commit message is written from: its changed paths by libgit2's
// status, and each path's diff as `git diff` prints it (an untracked text file shown as a new one).

#include <git2.h>

#include <algorithm>

#include <fmt/format.h>

#include "vantro/common/utf8.hpp"
#include "vantro/engine/auxiliary_service.hpp"
#include "workspaces/git_ops.hpp"

namespace vantro::engine {
namespace {

namespace fs = std::filesystem;
using transcript::ApiError;

constexpr std::size_t kMaxContextChars = 80'000;

struct Repository {
  git_repository* repo = nullptr;
  ~Repository() { git_repository_free(repo); }
};
struct StatusList {
  git_status_list* list = nullptr;
  ~StatusList() { git_status_list_free(list); }
};

std::string library_text() {
  const git_error* error = git_error_last();
  return error && error->message ? error->message : "unknown libgit2 error";
}

struct Change {
  std::string path;
  std::string_view kind;  // the display name
  bool staged = false;
  bool conflicted = false;
};

// The first rule that matches; none for entries that are only ignored or unreadable.
std::optional<std::string_view> kind_of(unsigned int s) {
  if (s & GIT_STATUS_CONFLICTED) return "Conflicted";
  if (s & GIT_STATUS_WT_NEW) return "Untracked";
  if (s & GIT_STATUS_INDEX_NEW) return "Added";
  if (s & (GIT_STATUS_INDEX_DELETED | GIT_STATUS_WT_DELETED)) return "Deleted";
  if (s & (GIT_STATUS_INDEX_RENAMED | GIT_STATUS_WT_RENAMED)) return "Renamed";
  if (s & (GIT_STATUS_INDEX_MODIFIED | GIT_STATUS_INDEX_TYPECHANGE | GIT_STATUS_WT_MODIFIED | GIT_STATUS_WT_TYPECHANGE))
    return "Modified";
  return std::nullopt;
}

Reply<std::vector<Change>> read_changes(git_repository* repo) {
  git_status_options options;
  git_status_options_init(&options, GIT_STATUS_OPTIONS_VERSION);
  options.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  options.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS |
                  GIT_STATUS_OPT_RENAMES_HEAD_TO_INDEX | GIT_STATUS_OPT_RENAMES_INDEX_TO_WORKDIR;
  StatusList status;
  if (git_status_list_new(&status.list, repo, &options) != 0)
    return std::unexpected(ApiError::internal(library_text()));
  std::vector<Change> out;
  const auto staged_bits = GIT_STATUS_INDEX_NEW | GIT_STATUS_INDEX_MODIFIED | GIT_STATUS_INDEX_DELETED |
                           GIT_STATUS_INDEX_RENAMED | GIT_STATUS_INDEX_TYPECHANGE;
  for (std::size_t i = 0, n = git_status_list_entrycount(status.list); i < n; ++i) {
    const auto* entry = git_status_byindex(status.list, i);
    const auto* delta = entry->head_to_index ? entry->head_to_index : entry->index_to_workdir;
    auto kind = kind_of(entry->status);
    if (!delta || !delta->old_file.path || !kind) continue;
    out.push_back({delta->old_file.path, *kind, (entry->status & staged_bits) != 0,
                   (entry->status & GIT_STATUS_CONFLICTED) != 0});
  }
  return out;
}

}  // namespace

Reply<std::string> commit_message_context(const fs::path& root) {
  // Counted by libgit2; the library stays set up for the life of the program.
  [[maybe_unused]] static const int initialised = git_libgit2_init();
  Repository repository;
  if (git_repository_open_ext(&repository.repo, root.c_str(), GIT_REPOSITORY_OPEN_CROSS_FS, nullptr) != 0 ||
      git_repository_is_bare(repository.repo))
    return std::unexpected(ApiError::invalid_argument("git_repository_invalid", "这不是 Git 仓库"));
  auto changes = read_changes(repository.repo);
  if (!changes) return std::unexpected(std::move(changes.error()));
  if (changes->empty())
    return std::unexpected(ApiError::invalid_argument("git_nothing_to_commit", "工作区没有可提交的变更"));
  if (std::ranges::any_of(*changes, &Change::conflicted))
    return std::unexpected(ApiError::conflict("git_conflicts_unresolved", "存在未解决的 Git 冲突，不能生成提交信息"));
  const fs::path workdir = git_repository_workdir(repository.repo);
  std::string text = "Changed files:\n";
  for (const auto& change : *changes)
    text += fmt::format("- {}: {}{}\n", change.kind, change.path, change.staged ? " (staged)" : "");
  text += "\nDiffs:\n";
  for (const auto& change : *changes) {
    if (common::char_count(text) >= kMaxContextChars) {
      text += "\n[remaining diffs omitted]\n";
      break;
    }
    // The workspace's own diff: an untracked file is read beneath the work tree, so a link in it never
    // brings a file from outside into what the model is sent.
    auto diff = workspaces::git_diff_file(workdir, change.path);
    if (!diff) return std::unexpected(std::move(diff.error()));
    text += "\n" + diff->unified;
  }
  if (common::char_count(text) > kMaxContextChars)
    text = common::first_chars(text, kMaxContextChars) + "\n[diff truncated]\n";
  return text;
}

}  // namespace vantro::engine
