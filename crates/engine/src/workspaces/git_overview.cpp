// Reading Git state through libgit2: the status summary, the overview (branches, upstream distance,
// worktrees, changes, recent commits) and one commit's detail.
#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "vantro/checkpoint/facts.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/store/timestamp.hpp"
#include "workspaces/git_library.hpp"
#include "workspaces/git_ops.hpp"
#include "workspaces/git_status.hpp"

namespace vantro::engine::workspaces {
namespace {

using transcript::ApiError;

std::uint32_t saturate(std::uint64_t n) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

std::optional<std::string> utf8_or_none(const char* text) {
  if (text == nullptr || common::first_invalid_utf8(text)) return std::nullopt;
  return std::string(text);
}

std::string oid_text(const git_oid* oid) {
  char buf[GIT_OID_HEXSZ + 1] = {};
  git_oid_tostr(buf, sizeof buf, oid);
  return buf;
}

api::GitCommitSummary commit_summary(git_commit* commit, bool ahead) {
  api::GitCommitSummary out;
  out.sha = oid_text(git_commit_id(commit));
  out.subject = utf8_or_none(git_commit_summary(commit)).value_or("(no subject)");
  const git_signature* author = git_commit_author(commit);
  out.author = utf8_or_none(author ? author->name : nullptr).value_or("unknown");
  const auto seconds = std::chrono::seconds(git_commit_time(commit));
  out.committed_at = codec::Timestamp{seconds.count(), 0};
  out.ahead = ahead;
  return out;
}

void list_branches(git_repository* repo, api::WorkspaceGitOverview& out) {
  git_branch_iterator* raw = nullptr;
  if (git_branch_iterator_new(&raw, repo, GIT_BRANCH_ALL) != 0) return;
  GitBranchIterator it(raw);
  git_reference* ref = nullptr;
  git_branch_t type{};
  while (git_branch_next(&ref, &type, it.get()) == 0) {
    GitReference owned(ref);
    const char* name = nullptr;
    if (git_branch_name(&name, owned.get()) != 0) continue;
    auto text = utf8_or_none(name);
    if (!text) continue;
    (type == GIT_BRANCH_LOCAL ? out.local_branches : out.remote_branches).push_back(std::move(*text));
  }
  std::sort(out.local_branches.begin(), out.local_branches.end());
  std::sort(out.remote_branches.begin(), out.remote_branches.end());
}

struct Heads {
  std::optional<git_oid> head;
  std::optional<git_oid> upstream;
};

// The branch's upstream from its "remote" and "merge" settings, as git resolves them with the default
// fetch refspec. libgit2's own lookup goes through the remote and leaves regular-expression match data
// behind on every call.
std::optional<GitReference> lookup_upstream(git_repository* repo, git_reference* head) {
  const char* branch = nullptr;
  if (git_branch_name(&branch, head) != 0) return std::nullopt;
  git_config* config_raw = nullptr;
  if (git_repository_config_snapshot(&config_raw, repo) != 0) return std::nullopt;
  GitConfig config(config_raw);
  std::string key = "branch.";
  key += branch;
  const std::size_t section = key.size();
  const char* remote = nullptr;
  const char* merge = nullptr;
  if (git_config_get_string(&remote, config.get(), key.append(".remote").c_str()) != 0) return std::nullopt;
  key.resize(section);
  if (git_config_get_string(&merge, config.get(), key.append(".merge").c_str()) != 0) return std::nullopt;
  const std::string_view merged(merge);
  std::string ref;
  if (std::string_view(remote) == ".") {
    ref = merged;
  } else {
    constexpr std::string_view kHeads = "refs/heads/";
    if (!merged.starts_with(kHeads)) return std::nullopt;
    ref = "refs/remotes/";
    ref += remote;
    ref += '/';
    ref += merged.substr(kHeads.size());
  }
  git_reference* found = nullptr;
  if (git_reference_lookup(&found, repo, ref.c_str()) != 0) return std::nullopt;
  return GitReference(found);
}

Heads read_upstream(git_repository* repo, api::WorkspaceGitOverview& out) {
  Heads heads;
  git_reference* raw = nullptr;
  if (git_repository_head(&raw, repo) != 0) return heads;
  GitReference head(raw);
  if (const git_oid* target = git_reference_target(head.get())) heads.head = *target;
  if (!git_reference_is_branch(head.get())) return heads;
  auto found = lookup_upstream(repo, head.get());
  if (!found) return heads;
  GitReference upstream = std::move(*found);
  const char* name = nullptr;
  if (git_branch_name(&name, upstream.get()) == 0) out.upstream = utf8_or_none(name);
  if (const git_oid* target = git_reference_target(upstream.get())) heads.upstream = *target;
  if (heads.head && heads.upstream) {
    std::size_t ahead = 0, behind = 0;
    if (git_graph_ahead_behind(&ahead, &behind, repo, &*heads.head, &*heads.upstream) == 0) {
      out.ahead = saturate(ahead);
      out.behind = saturate(behind);
    }
  }
  return heads;
}

std::vector<api::GitWorktree> list_worktrees(git_repository* repo, const std::string& root,
                                             const std::optional<std::string>& branch) {
  std::vector<api::GitWorktree> list;
  const char* workdir = git_repository_workdir(repo);
  list.push_back({.path = workdir ? common::utf8_lossy(workdir) : root, .branch = branch, .main = true});
  git_strarray names{};
  if (git_worktree_list(&names, repo) != 0) return list;
  for (std::size_t i = 0; i < names.count; ++i) {
    if (!utf8_or_none(names.strings[i])) continue;
    git_worktree* raw = nullptr;
    if (git_worktree_lookup(&raw, repo, names.strings[i]) != 0) continue;
    GitWorktree worktree(raw);
    const char* path = git_worktree_path(worktree.get());
    api::GitWorktree entry{.path = common::utf8_lossy(path ? path : "")};
    git_repository* wt_raw = nullptr;
    if (path != nullptr && git_repository_open(&wt_raw, path) == 0) {
      GitRepo wt(wt_raw);
      git_reference* head_raw = nullptr;
      if (git_repository_head(&head_raw, wt.get()) == 0) {
        GitReference head(head_raw);
        entry.branch = utf8_or_none(git_reference_shorthand(head.get()));
      }
    }
    list.push_back(std::move(entry));
  }
  git_strarray_dispose(&names);
  return list;
}

Result<std::vector<api::GitFileChange>> list_changes(git_repository* repo) {
  git_status_options opts;
  git_status_options_init(&opts, GIT_STATUS_OPTIONS_VERSION);
  opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS |
               GIT_STATUS_OPT_RENAMES_HEAD_TO_INDEX | GIT_STATUS_OPT_RENAMES_INDEX_TO_WORKDIR;
  git_status_list* raw = nullptr;
  if (git_status_list_new(&raw, repo, &opts) != 0) return Fail(ApiError::internal(git_library_text()));
  GitStatusList status(raw);
  const unsigned staged_bits = GIT_STATUS_INDEX_NEW | GIT_STATUS_INDEX_MODIFIED | GIT_STATUS_INDEX_DELETED |
                               GIT_STATUS_INDEX_RENAMED | GIT_STATUS_INDEX_TYPECHANGE;
  std::vector<api::GitFileChange> list;
  for (std::size_t i = 0, n = git_status_list_entrycount(status.get()); i < n; ++i) {
    const git_status_entry* e = git_status_byindex(status.get(), i);
    const git_diff_delta* delta = e->head_to_index ? e->head_to_index : e->index_to_workdir;
    if (delta == nullptr) continue;
    auto path = utf8_or_none(delta->old_file.path);
    auto kind = git_change_kind(static_cast<unsigned>(e->status));
    if (!path || !kind) continue;
    list.push_back(
        {.path = std::move(*path), .change = *kind, .staged = (static_cast<unsigned>(e->status) & staged_bits) != 0});
  }
  return list;
}

Result<std::vector<api::GitCommitSummary>> list_commits(git_repository* repo, const Heads& heads, std::uint32_t limit) {
  std::vector<api::GitCommitSummary> list;
  if (!heads.head) return list;
  git_revwalk* raw = nullptr;
  if (git_revwalk_new(&raw, repo) != 0) return Fail(ApiError::internal(git_library_text()));
  GitRevwalk walk(raw);
  if (git_revwalk_push(walk.get(), &*heads.head) != 0 || git_revwalk_sorting(walk.get(), GIT_SORT_TIME) != 0)
    return Fail(ApiError::internal(git_library_text()));
  for (std::uint32_t taken = 0; taken < limit;) {
    git_oid oid{};
    const int step = git_revwalk_next(&oid, walk.get());
    if (step == GIT_ITEROVER) break;
    if (step != 0) continue;
    ++taken;
    git_commit* commit_raw = nullptr;
    if (git_commit_lookup(&commit_raw, repo, &oid) != 0) continue;
    GitCommit commit(commit_raw);
    const bool ahead = heads.upstream && !git_oid_equal(&oid, &*heads.upstream) &&
                       git_graph_descendant_of(repo, &oid, &*heads.upstream) == 1;
    list.push_back(commit_summary(commit.get(), ahead));
  }
  return list;
}

}  // namespace

api::WorkspaceGitInfo read_git_info(const std::filesystem::path& root) {
  api::WorkspaceGitInfo info;
  const auto facts = checkpoint::git_repo_facts(root);
  info.is_git = facts.found;
  if (!facts.found) return info;
  info.repo_root = checkpoint::git_workdir(root);
  if (facts.branch) info.branch = *facts.branch;
  else if (facts.head) info.detached_head = *facts.head;
  const checkpoint::StatusCounts counts = checkpoint::git_status_counts(root);
  info.staged = saturate(counts.staged);
  info.unstaged = saturate(counts.unstaged);
  info.untracked = saturate(counts.untracked);
  return info;
}

Result<api::WorkspaceGitOverview> build_git_overview(const std::filesystem::path& root, std::uint32_t limit) {
  api::WorkspaceGitOverview out;
  out.info = read_git_info(root);
  if (!out.info.is_git) return out;
  auto repo = discover_repository(root.string());
  if (!repo) return Fail(ApiError::internal("打开 Git 仓库失败：" + git_library_text()));
  list_branches(repo.get(), out);
  const Heads heads = read_upstream(repo.get(), out);
  out.worktrees = list_worktrees(repo.get(), root.string(), out.info.branch);
  auto changes = list_changes(repo.get());
  if (!changes) return Fail(std::move(changes.error()));
  out.changes = std::move(*changes);
  auto commits = list_commits(repo.get(), heads, limit);
  if (!commits) return Fail(std::move(commits.error()));
  out.commits = std::move(*commits);
  return out;
}

Result<api::WorkspaceGitCommitDetail> build_commit_detail(const std::filesystem::path& root, std::string_view sha) {
  auto repo = discover_repository(root.string());
  if (!repo)
    return Fail(ApiError::invalid_argument("git_repository_invalid", "这不是 Git 仓库：" + git_library_text()));
  const std::string rev(sha);
  git_object* obj_raw = nullptr;
  if (git_revparse_single(&obj_raw, repo.get(), rev.c_str()) != 0)
    return Fail(ApiError::invalid_argument("git_commit_not_found", "找不到 commit " + rev + "：" + git_library_text()));
  GitObject obj(obj_raw);
  git_object* peeled_raw = nullptr;
  if (git_object_peel(&peeled_raw, obj.get(), GIT_OBJECT_COMMIT) != 0)
    return Fail(ApiError::invalid_argument("git_object_not_commit", rev + " 不是 commit：" + git_library_text()));
  GitCommit commit(reinterpret_cast<git_commit*>(peeled_raw));
  git_tree* tree_raw = nullptr;
  if (git_commit_tree(&tree_raw, commit.get()) != 0)
    return Fail(ApiError::internal("读取 commit tree 失败：" + git_library_text()));
  GitTree tree(tree_raw);
  GitTree parent_tree;
  git_commit* parent_raw = nullptr;
  if (git_commit_parentcount(commit.get()) > 0 && git_commit_parent(&parent_raw, commit.get(), 0) == 0) {
    GitCommit parent(parent_raw);
    git_tree* pt = nullptr;
    if (git_commit_tree(&pt, parent.get()) == 0) parent_tree.reset(pt);
  }
  git_diff_options opts;
  git_diff_options_init(&opts, GIT_DIFF_OPTIONS_VERSION);
  opts.flags = GIT_DIFF_INCLUDE_TYPECHANGE | GIT_DIFF_RECURSE_UNTRACKED_DIRS;
  git_diff* diff_raw = nullptr;
  if (git_diff_tree_to_tree(&diff_raw, repo.get(), parent_tree.get(), tree.get(), &opts) != 0)
    return Fail(ApiError::internal("计算 commit diff 失败：" + git_library_text()));
  GitDiff diff(diff_raw);

  api::WorkspaceGitCommitDetail out;
  for (std::size_t i = 0, n = git_diff_num_deltas(diff.get()); i < n; ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
    api::GitChangeKind change = api::GitChangeKind::modified;
    if (delta->status == GIT_DELTA_ADDED) change = api::GitChangeKind::added;
    else if (delta->status == GIT_DELTA_DELETED) change = api::GitChangeKind::deleted;
    else if (delta->status == GIT_DELTA_RENAMED) change = api::GitChangeKind::renamed;
    const char* path = delta->status == GIT_DELTA_DELETED ? delta->old_file.path : delta->new_file.path;
    std::size_t additions = 0, deletions = 0;
    git_patch* patch_raw = nullptr;
    if (git_patch_from_diff(&patch_raw, diff.get(), i) == 0 && patch_raw != nullptr) {
      GitPatch patch(patch_raw);
      std::size_t context = 0;
      if (git_patch_line_stats(&context, &additions, &deletions, patch.get()) != 0) additions = deletions = 0;
    }
    out.files.push_back({.path = path ? common::utf8_lossy(path) : std::string("(unknown)"),
                         .change = change,
                         .additions = saturate(additions),
                         .deletions = saturate(deletions)});
  }
  git_diff_stats* stats_raw = nullptr;
  if (git_diff_get_stats(&stats_raw, diff.get()) != 0)
    return Fail(ApiError::internal("读取 diff 统计失败：" + git_library_text()));
  GitDiffStats stats(stats_raw);
  out.additions = saturate(git_diff_stats_insertions(stats.get()));
  out.deletions = saturate(git_diff_stats_deletions(stats.get()));
  out.summary = commit_summary(commit.get(), false);
  out.message = utf8_or_none(git_commit_message(commit.get())).value_or("");
  for (unsigned i = 0, n = git_commit_parentcount(commit.get()); i < n; ++i)
    out.parents.push_back(oid_text(git_commit_parent_id(commit.get(), i)));
  return out;
}

}  // namespace vantro::engine::workspaces
