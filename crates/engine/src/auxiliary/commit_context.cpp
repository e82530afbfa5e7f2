// The change summary of a repository that a commit message is written from: its changed paths by libgit2's
// status, and each path's diff as `git diff` prints it (an untracked text file shown as a new one).

#include <git2.h>

#include <algorithm>

#include <fmt/format.h>

#include "vantro/common/atomic_file.hpp"
#include "vantro/common/child_process.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/engine/auxiliary_service.hpp"
#include "vantro/policy_core/text.hpp"

namespace vantro::engine {
namespace {

namespace fs = std::filesystem;
using transcript::ApiError;

constexpr std::size_t kMaxContextChars = 80'000;
constexpr auto kGitDiffLimit = std::chrono::seconds(30);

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

// An untracked file as a diff that adds it whole.
Reply<std::string> new_file_diff(const fs::path& file, const std::string& path) {
  auto read = common::read_file_if_exists(file);
  if (!read) return std::unexpected(ApiError::internal("读取未跟踪文件失败：" + read.error().message()));
  // Gone between the status and now: nothing to show.
  if (!*read) return std::string();
  const std::string& bytes = **read;
  if (common::first_invalid_utf8(bytes)) return std::string("Binary file (untracked)\n");
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < bytes.size();) {
    auto end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    auto line = std::string_view(bytes).substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  auto out = fmt::format("diff --git a/{0} b/{0}\nnew file mode 100644\n--- /dev/null\n+++ b/{0}\n@@ -0,0 +1,{1} @@\n",
                         path, lines.size());
  for (auto line : lines) {
    out += '+';
    out += line;
    out += '\n';
  }
  return out;
}

Reply<std::string> file_diff(const fs::path& root, const std::string& path) {
  common::SpawnOptions git;
  git.program = "git";
  git.args = {"-C", root.string(), "diff", "--no-ext-diff", "--binary", "HEAD", "--", path};
  auto run = common::run_process(git, {.timeout = kGitDiffLimit});
  if (!run) return std::unexpected(ApiError::internal("git diff 失败：" + run.error().message()));
  const bool exited_ok = run->end == common::RunEnd::Exited && run->status.success();
  if (exited_ok && !run->out.bytes.empty()) return std::move(run->out.bytes);
  std::error_code ec;
  if (fs::is_regular_file(root / path, ec)) return new_file_diff(root / path, path);
  if (!exited_ok)
    return std::unexpected(
        ApiError::internal("git diff 失败：" + std::string(common::trim_unicode_white_space(run->err.bytes))));
  return std::string();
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
    auto diff = file_diff(workdir, change.path);
    if (!diff) return std::unexpected(std::move(diff.error()));
    text += "\n" + *diff;
  }
  if (common::char_count(text) > kMaxContextChars)
    text = policy_core::first_chars(text, kMaxContextChars) + "\n[diff truncated]\n";
  return text;
}

}  // namespace vantro::engine
